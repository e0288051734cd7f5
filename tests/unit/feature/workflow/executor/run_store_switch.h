#pragma once
// A run store for engine tests: the real store underneath, whose run upserts and updates can
// be made to fail (reads and deletes pass straight through).

#include <atomic>
#include <memory>
#include <string>

#include "feature/workflow/runs/run_store.h"

namespace engine_testing {

using namespace infra;

class RunStoreSwitch final : public feature::workflow::runs::RunStore {
 public:
  explicit RunStoreSwitch(std::shared_ptr<feature::workflow::runs::RunStore> inner) : inner_(std::move(inner)) {}

  // From now on every run upsert and update fails with Storage "disk full" (or passes again).
  void fail_run_upserts(bool fail) { fail_.store(fail); }
  int run_upserts() const { return upserts_.load(); }
  int run_reads() const { return reads_.load(); }

  Status upsert_run(const feature::workflow::runs::WorkflowRun& run) override {
    ++upserts_;
    if (fail_.load()) return AppError::storage("disk full");
    return inner_->upsert_run(run);
  }
  Result<bool> update_run(const feature::workflow::runs::WorkflowRun& run) override {
    ++upserts_;
    if (fail_.load()) return AppError::storage("disk full");
    return inner_->update_run(run);
  }
  Result<std::optional<feature::workflow::runs::WorkflowRun>> get_run(std::string_view id) override {
    ++reads_;
    return inner_->get_run(id);
  }
  Result<bool> delete_run(std::string_view id) override { return inner_->delete_run(id); }
  Result<std::vector<feature::workflow::runs::WorkflowRun>> list_runs(
      std::optional<std::string_view> workflow_id, std::int64_t limit) override {
    return inner_->list_runs(workflow_id, limit);
  }

 private:
  std::shared_ptr<feature::workflow::runs::RunStore> inner_;
  std::atomic<bool> fail_{false};
  std::atomic<int> upserts_{0};
  std::atomic<int> reads_{0};
};

}  // namespace engine_testing
