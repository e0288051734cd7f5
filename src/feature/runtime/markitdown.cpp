/*
 * Writes bash launchers that start two bundled Python scripts with a fixed search path and an
 * interpreter that has been seen to import the needed package. ensure_launcher runs the shared
 * steps in order and stops at the first failure, so a launcher file is replaced only after an
 * interpreter has answered. Probe and launcher get their search paths from the same function,
 * which looks at the folders present at that moment; a later change there reaches a launcher only
 * when it is written again. ensure_launchers combines both, requiring the converter and treating
 * the renderer as optional.
 */
#include "feature/runtime/markitdown.h"

#include "feature/runtime/python.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/fs/file_io.h"

namespace feature::runtime::markitdown {
namespace {

namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;
using infra::Status;

using python::holds_markitdown;

// The first candidate that runs `code` with the composed search path.
Result<std::string> find_python_importing(const infra::process::ProcessSupervisor& supervisor,
                                          const fs::path& extension_root,
                                          const fs::path& storage_root, const fs::path& script,
                                          const std::string& code, const char* missing,
                                          std::chrono::milliseconds limit) {
  // The probe gets the search path through its environment, so a package that exists only in the
  // vendor or libs folder counts as importable too.
  const std::string search_path = converter_python_path(extension_root, storage_root, script);
  infra::process::EnvPairs env;
  if (!search_path.empty()) env.emplace_back("PYTHONPATH", search_path);
  const char* const candidates[] = {"python3", "python"};
  // The answer is an index into this list and is used on candidates below, so both must keep the
  // same order. python3 comes first and is preferred when both answer. An empty answer means
  // neither did, which is distinct from a probe error.
  CORVANE_ASSIGN_OR_RETURN(std::optional<std::size_t> found,
                           python::first_answering(supervisor, {{candidates[0], {"-c", code}, env},
                                                    {candidates[1], {"-c", code}, env}},
                                                    limit));
  if (!found) return AppError::invalid_params(missing);
  // This is the bare command name, not a full path, so the shell looks it up on PATH again
  // whenever the launcher runs.
  return std::string(candidates[*found]);
}

Status create_launcher_dir(const fs::path& dir) {
  std::error_code ec;
  // A folder that already exists is no error, so repeated calls pass through here.
  fs::create_directories(dir, ec);
  if (ec) return AppError::internal(ec.message());
  return infra::ok_status();
}

}  // namespace

std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes in bash, so the quoted text is closed, an
      // escaped quote added and the text reopened: it's becomes 'it'\''s'. All other characters
      // are literal there, and an empty value gives '', still one word.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

fs::path launcher_dir(const fs::path& storage_root) { return storage_root / "markitdown-converter"; }
fs::path converter_launcher_path(const fs::path& dir) { return dir / "markitdown-converter"; }
fs::path presentation_renderer_launcher_path(const fs::path& dir) {
  return dir / "presentation-renderer";
}

// Yields none, one or both folders. When both hold markitdown, the vendor folder itself comes
// first, and Python searches its path in order.
std::vector<std::string> vendor_python_path_entries(const fs::path& vendor) {
  std::vector<std::string> entries;
  if (holds_markitdown(vendor)) entries.push_back(vendor.native());
  if (holds_markitdown(vendor / "converter")) entries.push_back((vendor / "converter").native());
  return entries;
}

std::string converter_python_path(const fs::path& extension_root, const fs::path& storage_root,
                                  const fs::path& script) {
  // Order decides which copy of a module wins: the script's own folder, then the vendored
  // packages, then libs under the storage root. A markitdown in libs is therefore used only when
  // no earlier entry provides one.
  std::vector<std::string> entries{script.parent_path().native()};
  for (auto& entry : vendor_python_path_entries(extension_root / "vendor" / "python")) {
    entries.push_back(std::move(entry));
  }
  const fs::path libs = launcher_dir(storage_root) / "libs";
  if (holds_markitdown(libs)) entries.push_back(libs.native());
  std::string joined;
  for (const auto& entry : entries) {
    // Testing the joined text rather than the position avoids a leading colon when the script has
    // no parent folder and the first entry is empty. Entries /a and /b give /a:/b.
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return joined;
}

Result<std::string> find_python_with_markitdown(const infra::process::ProcessSupervisor& supervisor,
                                                const fs::path& extension_root,
                                                const fs::path& storage_root,
                                                const fs::path& script, std::chrono::milliseconds limit) {
  return find_python_importing(supervisor, extension_root, storage_root, script, "import markitdown",
                               kMarkitdownMissing, limit);
}

Result<std::string> find_python_with_pptx(const infra::process::ProcessSupervisor& supervisor,
                                          const fs::path& extension_root,
                                          const fs::path& storage_root, const fs::path& script,
                                          std::chrono::milliseconds limit) {
  // Importing the class, not just the package, also rejects an interpreter whose pptx module does
  // not offer Presentation.
  return find_python_importing(supervisor, extension_root, storage_root, script,
                               "from pptx import Presentation", kPptxMissing, limit);
}

Status write_launcher(const fs::path& launcher, const std::string& python, const fs::path& script,
                      const fs::path& extension_root, const fs::path& storage_root,
                      const fs::path& path_script) {
  // Paths and the interpreter are quoted because they may contain spaces or shell characters. The
  // export replaces an inherited PYTHONPATH instead of extending it. exec puts Python in the
  // shell's place, so its exit status and signals are the launcher's own, and "$@" hands on each
  // argument unsplit.
  const std::string text =
      "#!/usr/bin/env bash\n"
      "set -euo pipefail\n"
      "export PYTHONPATH=" +
      shell_quote(converter_python_path(extension_root, storage_root, path_script)) + "\n" +
      "exec " + shell_quote(python) + " " + shell_quote(script.native()) +
      " \"$@\"\n";
  // Renamed over whatever stands there: a link at the launcher's path is replaced, never
  // written through, so the file it points at keeps its content and mode.
  infra::fs::ReplaceOptions options;
  // The file must be executable to be started directly; keep_mode is off so that the mode of an
  // earlier file at this path does not take precedence.
  options.mode = 0755;
  options.keep_mode = false;
  // The outcome tests true on failure, the reverse of checking ok() on a Result.
  if (auto outcome = infra::fs::replace_file(launcher, text, options)) {
    return AppError::internal(outcome.error.message());
  }
  return infra::ok_status();
}

namespace {

using FindPython = Result<std::string> (*)(const infra::process::ProcessSupervisor&, const fs::path&,
                                           const fs::path&, const fs::path&, std::chrono::milliseconds);

// The steps both launchers share: the folder, the script's presence, the interpreter test run
// with the search path of `test_script`, and the launcher file with the script's own path.
Result<std::string> ensure_launcher(const infra::process::ProcessSupervisor& supervisor,
                                    const fs::path& extension_root, const fs::path& storage_root,
                                    const fs::path& script, const fs::path& test_script,
                                    FindPython find, const fs::path& launcher,
                                    std::chrono::milliseconds limit) {
  CORVANE_RETURN_IF_ERROR(create_launcher_dir(launcher.parent_path()));
  // Checked before the probe, so a missing script is reported with its path and no interpreter is
  // started for nothing. Only the script to be launched is tested; test_script merely supplies a
  // folder for the search path.
  if (!infra::codec::entry_exists(script)) {
    return AppError::invalid_params(infra::codec::path_text(script.filename()) + " not found at " +
                                    infra::codec::path_text(script));
  }
  CORVANE_ASSIGN_OR_RETURN(std::string python, find(supervisor, extension_root, storage_root, test_script, limit));
  // The script is passed twice: once as the file to execute and once as the source of the search
  // path's first entry.
  CORVANE_RETURN_IF_ERROR(
      write_launcher(launcher, python, script, extension_root, storage_root, script));
  return infra::codec::path_text(launcher);
}

}  // namespace

Result<std::string> ensure_markitdown_launcher(const infra::process::ProcessSupervisor& supervisor,
                                               const fs::path& extension_root,
                                               const fs::path& storage_root,
                                               std::chrono::milliseconds limit) {
  const fs::path script = python::bundled_converter_script(extension_root);
  // Using one script for both roles means the interpreter is tested with the search path composed
  // for the launcher.
  return ensure_launcher(supervisor, extension_root, storage_root, script, script, find_python_with_markitdown,
                         converter_launcher_path(launcher_dir(storage_root)), limit);
}

Result<std::string> ensure_presentation_renderer_launcher(const infra::process::ProcessSupervisor& supervisor,
                                                          const fs::path& extension_root,
                                                          const fs::path& storage_root,
                                                          std::chrono::milliseconds limit) {
  // The interpreter is chosen with the converter's search path, the launcher gets its own.
  return ensure_launcher(supervisor, extension_root, storage_root,
                         python::bundled_presentation_renderer_script(extension_root),
                         python::bundled_converter_script(extension_root), find_python_with_pptx,
                         presentation_renderer_launcher_path(launcher_dir(storage_root)), limit);
}

const infra::codec::Record<Launchers>& Launchers::record() {
  namespace codec = infra::codec;
  static const codec::Record<Launchers> r{"Launchers", {
      codec::required("converterPath", &Launchers::converter_path),
      codec::optional("rendererPath", &Launchers::renderer_path, codec::Absent::write_null),
  }};
  return r;
}

infra::Result<Launchers> ensure_launchers(const infra::process::ProcessSupervisor& supervisor,
                                          const std::optional<std::string>& extension_root,
                                          const std::filesystem::path& storage_root,
                                          std::chrono::milliseconds limit) {
  if (!extension_root) return infra::AppError::invalid_params(python::kNoExtensionRoot);
  CORVANE_ASSIGN_OR_RETURN(std::string converter,
                           ensure_markitdown_launcher(supervisor, *extension_root, storage_root, limit));
  // Reached only once the converter launcher is in place. A failure here, such as no interpreter
  // with pptx, does not fail the call: the error is dropped and the renderer path stays empty,
  // written as null. If the probe was what failed, a renderer launcher from an earlier call is
  // left on disk untouched.
  auto renderer = ensure_presentation_renderer_launcher(supervisor, *extension_root, storage_root, limit);
  Launchers out{std::move(converter), std::nullopt};
  if (renderer.ok()) out.renderer_path = std::move(*renderer);
  return out;
}

}  // namespace feature::runtime::markitdown
