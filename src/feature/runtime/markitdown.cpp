#include "feature/runtime/markitdown.h"

#include "feature/runtime/python.h"
#include "infra/codec/paths.h"
#include "infra/fs/file_io.h"

namespace feature::runtime::markitdown {
namespace {

namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;
using infra::Status;

using python::holds_markitdown;

// The first candidate that runs `code` with the composed search path.
Result<std::string> find_python_importing(const fs::path& extension_root,
                                          const fs::path& storage_root, const fs::path& script,
                                          const std::string& code, const char* missing) {
  const std::string search_path = converter_python_path(extension_root, storage_root, script);
  infra::process::EnvPairs env;
  if (!search_path.empty()) env.emplace_back("PYTHONPATH", search_path);
  for (const char* candidate : {"python3", "python"}) {
    if (python::exits_cleanly(candidate, {"-c", code}, env)) return std::string(candidate);
  }
  return AppError::invalid_params(missing);
}

Status create_launcher_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return AppError::internal(ec.message());
  return infra::ok_status();
}

}  // namespace

std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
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

std::vector<std::string> vendor_python_path_entries(const fs::path& vendor) {
  std::vector<std::string> entries;
  if (holds_markitdown(vendor)) entries.push_back(infra::codec::path_text(vendor));
  if (holds_markitdown(vendor / "converter")) {
    entries.push_back(infra::codec::path_text(vendor / "converter"));
  }
  return entries;
}

std::string converter_python_path(const fs::path& extension_root, const fs::path& storage_root,
                                  const fs::path& script) {
  std::vector<std::string> entries{infra::codec::path_text(script.parent_path())};
  for (auto& entry : vendor_python_path_entries(extension_root / "vendor" / "python")) {
    entries.push_back(std::move(entry));
  }
  const fs::path libs = launcher_dir(storage_root) / "libs";
  if (holds_markitdown(libs)) entries.push_back(infra::codec::path_text(libs));
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return joined;
}

Result<std::string> find_python_with_markitdown(const fs::path& extension_root,
                                                const fs::path& storage_root,
                                                const fs::path& script) {
  return find_python_importing(extension_root, storage_root, script, "import markitdown",
                               kMarkitdownMissing);
}

Result<std::string> find_python_with_pptx(const fs::path& extension_root,
                                          const fs::path& storage_root, const fs::path& script) {
  return find_python_importing(extension_root, storage_root, script,
                               "from pptx import Presentation", kPptxMissing);
}

Status write_launcher(const fs::path& launcher, const std::string& python, const fs::path& script,
                      const fs::path& extension_root, const fs::path& storage_root,
                      const fs::path& path_script) {
  const std::string text =
      "#!/usr/bin/env bash\n"
      "set -euo pipefail\n"
      "export PYTHONPATH=" +
      shell_quote(converter_python_path(extension_root, storage_root, path_script)) + "\n" +
      "exec " + shell_quote(python) + " " + shell_quote(infra::codec::path_text(script)) +
      " \"$@\"\n";
  std::error_code ec = infra::fs::write_file(launcher, text);
  if (ec) return AppError::internal(ec.message());
  fs::permissions(launcher, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return AppError::internal(ec.message());
  return infra::ok_status();
}

Result<std::string> ensure_markitdown_launcher(const fs::path& extension_root,
                                               const fs::path& storage_root) {
  const fs::path dir = launcher_dir(storage_root);
  CORVANE_RETURN_IF_ERROR(create_launcher_dir(dir));
  const fs::path script = python::bundled_converter_script(extension_root);
  if (!infra::codec::entry_exists(script)) {
    return AppError::invalid_params("convert.py not found at " + infra::codec::path_text(script));
  }
  CORVANE_ASSIGN_OR_RETURN(std::string python,
                           find_python_with_markitdown(extension_root, storage_root, script));
  const fs::path launcher = converter_launcher_path(dir);
  CORVANE_RETURN_IF_ERROR(
      write_launcher(launcher, python, script, extension_root, storage_root, script));
  return infra::codec::path_text(launcher);
}

Result<std::string> ensure_presentation_renderer_launcher(const fs::path& extension_root,
                                                          const fs::path& storage_root) {
  const fs::path dir = launcher_dir(storage_root);
  CORVANE_RETURN_IF_ERROR(create_launcher_dir(dir));
  const fs::path converter = python::bundled_converter_script(extension_root);
  const fs::path renderer = python::bundled_presentation_renderer_script(extension_root);
  if (!infra::codec::entry_exists(renderer)) {
    return AppError::invalid_params("render_pptx.py not found at " +
                                    infra::codec::path_text(renderer));
  }
  // The interpreter is chosen with the converter's search path, the launcher gets its own.
  CORVANE_ASSIGN_OR_RETURN(std::string python,
                           find_python_with_pptx(extension_root, storage_root, converter));
  const fs::path launcher = presentation_renderer_launcher_path(dir);
  CORVANE_RETURN_IF_ERROR(
      write_launcher(launcher, python, renderer, extension_root, storage_root, renderer));
  return infra::codec::path_text(launcher);
}

}  // namespace feature::runtime::markitdown
