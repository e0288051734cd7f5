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

// A probe or import test that has not ended by then is killed: its answer is not known.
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

// One availability check: a program run to see whether it starts and exits with status 0.
struct Probe {
  std::string program;
  std::vector<std::string> args;
  infra::process::EnvPairs env = {};  // added to the inherited environment
};

enum class ProbeAnswer { yes, no, timed_out };

// yes when the probe starts and exits with status 0 within `limit`; timed_out when it passes
// the limit (it is killed with everything it started); no otherwise, a program that is missing
// or cannot run included. Fails with infra::process::kSpawnerGone when the sidecar's side could
// not start it at all: that says nothing of the program.
infra::Result<ProbeAnswer> run_probe(const Probe& probe, std::chrono::milliseconds limit = kProbeTimeout);

// run_probe(...) == yes.
bool exits_cleanly(const std::string& program, const std::vector<std::string>& args,
                   const infra::process::EnvPairs& env = {},
                   std::chrono::milliseconds limit = kProbeTimeout);

// The index of the first probe, in order, that answers yes, else none. A probe that runs out
// of time counts as no, and is logged. Fails as run_probe does.
infra::Result<std::optional<std::size_t>> first_passing(
    const std::vector<Probe>& probes, std::chrono::milliseconds limit = kProbeTimeout);

// As first_passing, but when none answers yes and some ran out of time, the check's outcome is
// not known: InvalidParams "availability check timed out after {N} s: {command line}, ..."
// naming each that did, in order.
infra::Result<std::optional<std::size_t>> first_answering(
    const std::vector<Probe>& probes, std::chrono::milliseconds limit = kProbeTimeout);

// True when the folder holds the MarkItDown package (markitdown/__init__.py).
bool holds_markitdown(const std::filesystem::path& folder);

// `program args... --version`: whether the launch starts.
Probe launch_probe(const std::string& program, const std::vector<std::string>& args);

// "python3", else "python", whichever answers --version (first_passing); else InvalidParams
// kPythonRequired.
infra::Result<std::string> find_python(std::chrono::milliseconds limit = kProbeTimeout);

// The vendor folder, then its "converter" folder when MarkItDown lies there, joined by ":", as
// the paths' bytes.
std::string vendor_python_path(const std::filesystem::path& vendor);

// True when an entry of the vendor folder is named "graphify*.dist-info".
bool has_graphify_dist_info(const std::filesystem::path& vendor);

// The shipped package (flat, installed or nested layout) with an interpreter found on the
// search path, else a graphify program or module installed on the machine, else none; a probe
// that runs out of `limit` counts as one that failed. Fails when graphify is shipped and no
// interpreter answers, and as run_probe does.
infra::Result<std::optional<GraphifyLaunch>> resolve_graphify_launch(
    const std::filesystem::path& extension_root, std::chrono::milliseconds limit = kProbeTimeout);

std::filesystem::path bundled_converter_script(const std::filesystem::path& extension_root);
std::filesystem::path bundled_presentation_renderer_script(
    const std::filesystem::path& extension_root);

}  // namespace feature::runtime::python
