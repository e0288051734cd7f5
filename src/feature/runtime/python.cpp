#include "feature/runtime/python.h"

#include <algorithm>

#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"
#include "infra/fs/folder.h"
#include "infra/stop_link.h"

namespace feature::runtime::python {
namespace {

namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;

fs::path vendor_of(const fs::path& root) { return root / "vendor" / "python"; }

}  // namespace

bool exits_cleanly(const std::string& program, const std::vector<std::string>& args,
                   const infra::process::EnvPairs& env, std::chrono::milliseconds limit) {
  // A probe runs to its end or its limit, whoever asked for it.
  auto ran = infra::process::ProcessSupervisor().run_tracked(program, args, std::nullopt, env,
                                                             infra::process::OutputKeep::tail_only(), limit,
                                                             infra::never_stops());
  return ran.ok() && ran->success;
}

bool holds_markitdown(const fs::path& folder) {
  return infra::codec::entry_exists(folder / "markitdown" / "__init__.py");
}

bool probe_launch(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = args;
  argv.push_back("--version");
  return exits_cleanly(program, argv);
}

Result<std::string> find_python() {
  for (const char* candidate : {"python3", "python"}) {
    if (probe_launch(candidate, {})) return std::string(candidate);
  }
  return AppError::invalid_params(kPythonRequired);
}

std::string vendor_python_path(const fs::path& vendor) {
  std::string path = vendor.native();
  if (holds_markitdown(vendor / "converter")) path += ":" + (vendor / "converter").native();
  return path;
}

bool has_graphify_dist_info(const fs::path& vendor) {
  std::error_code ec;
  auto listing = infra::fs::list_folder(vendor, ec, {.types = infra::fs::EntryTypes::listed});
  if (!listing) return false;
  return std::any_of(listing->entries.begin(), listing->entries.end(), [](const infra::fs::FolderEntry& entry) {
    const std::string name = infra::codec::from_utf8_lossy(entry.name);
    return name.starts_with("graphify") && name.ends_with(".dist-info");
  });
}

Result<std::optional<GraphifyLaunch>> resolve_graphify_launch(const fs::path& extension_root) {
  using Found = std::optional<GraphifyLaunch>;
  const fs::path vendor = vendor_of(extension_root);
  const std::vector<std::string> module_args{"-m", "graphify"};

  if (infra::codec::entry_exists(vendor / "graphify" / "__init__.py") || has_graphify_dist_info(vendor)) {
    CORVANE_ASSIGN_OR_RETURN(std::string python, find_python());
    return Found(GraphifyLaunch{python, module_args, {{"PYTHONPATH", vendor_python_path(vendor)}}});
  }
  if (infra::codec::entry_exists(vendor / "graphify" / "graphify" / "__init__.py")) {
    CORVANE_ASSIGN_OR_RETURN(std::string python, find_python());
    std::string path = (vendor / "graphify").native();
    if (holds_markitdown(vendor / "converter")) path += ":" + (vendor / "converter").native();
    return Found(GraphifyLaunch{python, module_args, {{"PYTHONPATH", path}}});
  }
  if (probe_launch("graphify", {})) return Found(GraphifyLaunch{"graphify", {}, {}});
  if (probe_launch("python3", module_args)) return Found(GraphifyLaunch{"python3", module_args, {}});
  return Found();
}

fs::path bundled_converter_script(const fs::path& extension_root) {
  return extension_root / "tools" / "document-converter" / "convert.py";
}

fs::path bundled_presentation_renderer_script(const fs::path& extension_root) {
  return extension_root / "tools" / "presentation-renderer" / "render_pptx.py";
}

}  // namespace feature::runtime::python
