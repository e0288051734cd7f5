#pragma once
// How graphify is started, and where the extension's Python scripts lie. Everything is read
// anew from the extension's install root on each call; probes are short child processes.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "infra/process/supervisor.h"
#include "infra/result.h"

namespace feature::runtime::python {

// A probe or import test that has not ended by then is killed and counts as "no".
inline constexpr std::chrono::seconds kProbeTimeout{30};

inline constexpr char kPythonRequired[] = "Python 3.10+ is required for Graphify.";
// What the callers say when the sidecar was started without --extension-root, and when no
// form of graphify can be started.
inline constexpr char kNoExtensionRoot[] = "--extension-root not configured";
inline constexpr char kNoGraphifyRuntime[] = "Graphify runtime not available";

// The program to start, its leading arguments, and what to add to the environment.
struct GraphifyLaunch {
  std::string program;                // "python3", "python" or "graphify"
  std::vector<std::string> args;      // ["-m", "graphify"] or none
  infra::process::EnvPairs env;       // one PYTHONPATH pair or none

  bool operator==(const GraphifyLaunch&) const = default;
};

// True when `program args...`, with `env` added, starts and exits with status 0 within
// `limit`; one that passes it is killed with its process group and counts as false.
bool exits_cleanly(const std::string& program, const std::vector<std::string>& args,
                   const infra::process::EnvPairs& env = {},
                   std::chrono::milliseconds limit = kProbeTimeout);

// True when the folder holds the MarkItDown package (markitdown/__init__.py).
bool holds_markitdown(const std::filesystem::path& folder);

// True when `program args... --version` starts and exits with status 0 within the limit.
bool probe_launch(const std::string& program, const std::vector<std::string>& args);

// "python3", else "python", whichever answers --version; else InvalidParams kPythonRequired.
infra::Result<std::string> find_python();

// The vendor folder, then its "converter" folder when MarkItDown lies there, joined by ":", as
// the paths' bytes.
std::string vendor_python_path(const std::filesystem::path& vendor);

// True when an entry of the vendor folder is named "graphify*.dist-info".
bool has_graphify_dist_info(const std::filesystem::path& vendor);

// The shipped package (flat, installed or nested layout) with an interpreter found on the
// search path, else a graphify program or module installed on the machine, else none. Fails
// only when graphify is shipped and no interpreter answers.
infra::Result<std::optional<GraphifyLaunch>> resolve_graphify_launch(
    const std::filesystem::path& extension_root);

std::filesystem::path bundled_converter_script(const std::filesystem::path& extension_root);
std::filesystem::path bundled_presentation_renderer_script(
    const std::filesystem::path& extension_root);

}  // namespace feature::runtime::python
