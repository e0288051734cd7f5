/*
 * Keeps the delegated tasks in a map under one reader-writer lock and lets a single caller at a
 * time finish each of them. Taking a task stamps its entry with a non-zero ticket, which hides it
 * from lookups, listings, claims and further takes. The holder then does its slow work without the
 * lock and either releases the task, making it visible again, or finishes it, which removes it.
 * Both calls must present the ticket that the take returned.
 */
#include "feature/workflow/delegation/mcp_runtime_state.h"

#include <utility>

#include "infra/codec/quoted.h"
#include "infra/codec/time.h"

namespace feature::workflow::delegation {

namespace codec = infra::codec;
namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;
using infra::Status;

namespace {

AppError not_found(std::string_view run_id, std::uint64_t step_index) {
  return AppError::invalid_params("mcp task not found: " +
                                  codec::quoted_value(McpRuntimeState::task_key(run_id, step_index)));
}

}  // namespace

// Run "r1" and step 2 give "r1:2". Only digits follow the last colon, so two different pairs
// cannot share a key even if a run id contains colons.
std::string McpRuntimeState::task_key(std::string_view run_id, std::uint64_t step_index) {
  std::string key(run_id);
  key += ':';
  key += std::to_string(step_index);
  return key;
}

void McpRuntimeState::register_task(McpDelegatedTask task, std::optional<fs::path> runs_dir) {
  std::string key = task_key(task.run_id, task.step_index);
  infra::WriterLock lock(mutex_);
  // Ticket 0 marks the new entry as free, even when it replaces one that was taken. If the old
  // entry held ticket 5, its holder's later release changes nothing and its finish gets "not
  // found", so the new task is left alone.
  tasks_.insert_or_assign(std::move(key), Entry{std::move(task), std::move(runs_dir), 0});
}

std::optional<McpDelegatedTask> McpRuntimeState::get_task(std::string_view run_id,
                                                          std::uint64_t step_index) const {
  // The lock is taken and dropped inside this call; what comes back is a copy, so moving from it
  // below leaves the table untouched.
  std::optional<Registered> registered = get_registered(run_id, step_index);
  if (!registered) return std::nullopt;
  return std::move(registered->task);
}

std::vector<McpDelegatedTask> McpRuntimeState::list_pending() const {
  std::vector<McpDelegatedTask> out;
  for (Registered& registered : list_pending_registered()) out.push_back(std::move(registered.task));
  return out;
}

std::optional<McpRuntimeState::Registered> McpRuntimeState::get_registered(
    std::string_view run_id, std::uint64_t step_index) const {
  std::string key = task_key(run_id, step_index);
  infra::ReaderLock lock(mutex_);
  auto it = tasks_.find(key);
  // A taken task looks the same as a missing one to callers.
  if (it == tasks_.end() || it->second.ticket != 0) return std::nullopt;
  return Registered{it->second.task, it->second.runs_dir};
}

std::vector<McpRuntimeState::Registered> McpRuntimeState::list_pending_registered() const {
  std::vector<Registered> out;
  infra::ReaderLock lock(mutex_);
  for (const auto& [key, entry] : tasks_) {
    if (entry.ticket != 0) continue;
    if (entry.task.status == TaskStatus::Pending || entry.task.status == TaskStatus::Claimed) {
      out.push_back(Registered{entry.task, entry.runs_dir});
    }
  }
  return out;
}

Result<McpDelegatedTask> McpRuntimeState::claim_task(std::string_view run_id,
                                                     std::uint64_t step_index,
                                                     std::string_view claimant) {
  std::string key = task_key(run_id, step_index);
  infra::WriterLock lock(mutex_);
  auto it = tasks_.find(key);
  // A task being completed cannot be claimed, so its holder's copy does not go stale through a
  // claim.
  if (it == tasks_.end() || it->second.ticket != 0) return not_found(run_id, step_index);
  McpDelegatedTask& task = it->second.task;
  if (task.status == TaskStatus::Completed || task.status == TaskStatus::Failed) {
    return AppError::invalid_params("mcp task already finished: " +
                                    std::string(status_name(task.status)));
  }
  // An already claimed task passes the check above, so a second claim succeeds and replaces the
  // first claimant.
  task.status = TaskStatus::Claimed;
  task.claimed_by = std::string(claimant);
  task.updated_at = codec::now_rfc3339();
  return task;
}

Result<McpRuntimeState::Taken> McpRuntimeState::take_task(std::string_view run_id,
                                                          std::uint64_t step_index) {
  std::string key = task_key(run_id, step_index);
  infra::WriterLock lock(mutex_);
  auto it = tasks_.find(key);
  if (it == tasks_.end() || it->second.ticket != 0) return not_found(run_id, step_index);
  // Tickets come from a counter advanced under the writer lock, so a later take of the same task
  // gets a different number. The counter must not hand out 0, which means free.
  it->second.ticket = next_ticket_++;
  return Taken{it->second.task, it->second.runs_dir, it->second.ticket};
}

void McpRuntimeState::release_task(std::string_view run_id, std::uint64_t step_index,
                                   std::uint64_t ticket) {
  std::string key = task_key(run_id, step_index);
  infra::WriterLock lock(mutex_);
  auto it = tasks_.find(key);
  // A stale ticket is ignored silently: the entry may have been replaced, or taken again by
  // someone else, since this caller took it.
  if (it != tasks_.end() && it->second.ticket == ticket) it->second.ticket = 0;
}

Status McpRuntimeState::finish_taken_task(std::string_view run_id, std::uint64_t step_index,
                                          std::uint64_t ticket, TaskStatus status) {
  std::string key = task_key(run_id, step_index);
  infra::WriterLock lock(mutex_);
  auto it = tasks_.find(key);
  // An entry that was replaced while its holder worked no longer carries this ticket and stays in
  // the table.
  if (it == tasks_.end() || it->second.ticket != ticket) return not_found(run_id, step_index);
  // The status change is seen by nobody: the task is hidden until it leaves the table here.
  it->second.task.status = status;
  tasks_.erase(it);
  return infra::ok_status();
}

// Counts taken tasks too, so it can exceed the number that list_pending returns.
std::size_t McpRuntimeState::size() const {
  infra::ReaderLock lock(mutex_);
  return tasks_.size();
}

}  // namespace feature::workflow::delegation
