// A run folder as workflow.trace reads it back: the same bytes stand in the action log, the
// manifest and a step output. Any folder reads or fails on a complete action line that is not
// JSON; the answer is JSON text; a preview is a beginning of the file; an entry appended to a
// log of complete lines reads back after the old ones.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/runs/run_folder.h"
#include "feature/workflow/runs/trace.h"
#include "fuzz_support.h"
#include "infra/codec/record.h"
#include "infra/codec/unicode.h"

namespace workflow = feature::workflow;
namespace stdfs = std::filesystem;

namespace {

constexpr char kRunId[] = "run-fuzz";
stdfs::path g_runs;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_runs = fuzz::temporary_folder("fuzz-run-trace");
  stdfs::create_directories(workflow::runs::run_dir(g_runs, kRunId) / workflow::runs::kOutputsFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  const stdfs::path folder = workflow::runs::run_dir(g_runs, kRunId);
  fuzz::write_file(folder / workflow::runs::kActionsFile, text);
  fuzz::write_file(folder / workflow::runs::kManifestFile, text);
  fuzz::write_file(folder / workflow::runs::kOutputsFolder / "step-01-agent-a.md", text);

  auto trace = workflow::runs::read_run_trace(g_runs, kRunId);
  if (!trace.ok()) {
    fuzz::require(trace.error().kind() == infra::ErrorKind::Internal &&
                      trace.error().message().rfind("parse actions line: ", 0) == 0,
                  "a failure of another kind or text");
    return 0;
  }
  // The answer goes out as JSON text: every string in it must be UTF-8.
  (void)infra::codec::encode_json_text(*trace);
  for (const auto& output : trace->outputs) {
    const std::string& preview = output.preview;
    const std::string_view ellipsis = "\u2026";
    std::string_view kept = preview;
    if (text.size() > workflow::runs::kTraceLimitBytes) {
      fuzz::require(kept.ends_with(ellipsis), "a cut preview without its ellipsis");
      kept.remove_suffix(ellipsis.size());
      fuzz::require(kept.size() <= workflow::runs::kTraceLimitBytes, "a preview over the limit");
    }
    fuzz::require(text.substr(0, kept.size()) == kept, "a preview that is not a beginning of the file");
  }

  // The log as the engine leaves it between two entries: complete lines of UTF-8 only.
  if ((!text.empty() && !text.ends_with('\n')) || !infra::codec::is_valid_utf8(text)) return 0;
  // The entries stand in the answer as the log's text; compare them as values.
  const auto before = nlohmann::json::parse(trace->actions.text);
  auto status = workflow::runs::append_action_log(g_runs, kRunId, "fuzz_stage", workflow::runs::ActionFields{.status = "logged"});
  fuzz::require(status.ok(), "an append failed");
  auto after = workflow::runs::read_run_trace(g_runs, kRunId);
  if (!after.ok()) {
    std::fprintf(stderr, "error: %s\n", after.error().message().c_str());
    fuzz::fail("a log that read does not read after an append");
  }
  const auto actions = nlohmann::json::parse(after->actions.text);
  fuzz::require(actions.size() == before.size() + 1 && actions.back()["stage"] == "fuzz_stage",
                "the appended entry is not read back last");
  for (std::size_t i = 0; i < before.size(); ++i) {
    fuzz::require(fuzz::same_value(actions[i], before[i]), "an old entry changed after an append");
  }
  return 0;
}
