/*
 * Turns a runs folder, a run id and a step index into a comparable path, a JSON file on disk and a
 * context URI. Registration uses the comparable form as the stored folder, and completion compares
 * a given folder against it.
 */
#include "feature/workflow/delegation/delegated_task_file.h"

#include "feature/workflow/runs/run_folder.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/fs/file_io.h"
#include "infra/mcp/uri_template.h"

namespace feature::workflow::delegation {

namespace codec = infra::codec;
namespace fs = std::filesystem;
using infra::AppError;
using infra::Status;

fs::path comparable_folder(const fs::path& folder) {
  std::error_code error;
  // The error_code overload reports a failure instead of throwing, which lets the next line fall
  // back to a purely lexical form.
  fs::path out = fs::weakly_canonical(folder, error);
  if (error) out = fs::absolute(folder, error).lexically_normal();
  // "a/b/" and "a/b" name one folder.
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

fs::path mcp_task_path(const fs::path& runs_dir, std::string_view run_id) {
  return runs::run_dir(runs_dir, run_id) / "mcp-task.json";
}

Status write_mcp_task(const fs::path& runs_dir, const McpDelegatedTask& task) {
  // Must come before the id is joined into a path, so that a refused id creates no folder.
  CORVANE_RETURN_IF_ERROR(runs::check_run_id(task.run_id));
  const fs::path folder = runs::run_dir(runs_dir, task.run_id);
  std::error_code error;
  // A folder that already exists is no error, so registering a run's next step passes through here
  // too.
  fs::create_directories(folder, error);
  if (error) {
    return AppError::internal("mkdir " + codec::path_text(folder) + ": " + runs::os_error_text(error));
  }
  // The writer replaces what is not UTF-8, so serialising cannot fail.
  const std::string text = codec::encode_pretty_json(task);
  const fs::path path = folder / "mcp-task.json";
  if (auto e = infra::fs::write_file(path, text)) {
    return AppError::internal("write " + codec::path_text(path) + ": " + runs::os_error_text(e));
  }
  return infra::ok_status();
}

std::string context_uri(std::string_view run_id, std::uint64_t step_index) {
  // Values fill the placeholders by position: run "r1" and step 2 give a path ending in
  // runs/r1/steps/2/context.
  static const infra::mcp::UriTemplate kContext(kContextUriTemplate);
  return kContext.expand({run_id, std::to_string(step_index)});
}

}  // namespace feature::workflow::delegation
