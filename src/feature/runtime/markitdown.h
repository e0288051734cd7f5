#pragma once
// Launchers for the extension's document converter and presentation renderer: small bash
// scripts that carry the interpreter and the module search path, so their callers need
// neither.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/record_fwd.h"
#include "infra/process/supervisor.h"
#include "infra/result.h"

namespace feature::runtime::markitdown {

inline constexpr char kMarkitdownMissing[] =
    R"(MarkItDown is not available. Install with: pip install "markitdown[pdf,docx,xlsx,pptx]")";
inline constexpr char kPptxMissing[] =
    R"(python-pptx is not available. Install with: pip install "markitdown[pdf,docx,xlsx,pptx]" python-pptx)";

// The value in single quotes, each ' written as '\''.
std::string shell_quote(std::string_view value);

// The folder "markitdown-converter" of the storage root, and the two launchers in it.
std::filesystem::path launcher_dir(const std::filesystem::path& storage_root);
std::filesystem::path converter_launcher_path(const std::filesystem::path& launcher_dir);
std::filesystem::path presentation_renderer_launcher_path(const std::filesystem::path& launcher_dir);

// Search paths here are the paths' own bytes, never a lossy text: a folder name that is not
// UTF-8 must still lead Python to the package.
//
// vendor/python itself and then its "converter" folder, each only when MarkItDown lies in it.
std::vector<std::string> vendor_python_path_entries(const std::filesystem::path& vendor);

// The script's folder, the vendor entries, and the launcher folder's "libs" when it holds
// MarkItDown, joined by ":".
std::string converter_python_path(const std::filesystem::path& extension_root,
                                  const std::filesystem::path& storage_root,
                                  const std::filesystem::path& script);

// "python3", else "python", whichever can import the package with the script's search path;
// else InvalidParams with the install hint, or the time-out of python::first_answering when a
// test ran out of time. The tests, here and below, run through `supervisor`.
infra::Result<std::string> find_python_with_markitdown(const infra::process::ProcessSupervisor& supervisor,
                                                       const std::filesystem::path& extension_root,
                                                       const std::filesystem::path& storage_root,
                                                       const std::filesystem::path& script);
infra::Result<std::string> find_python_with_pptx(const infra::process::ProcessSupervisor& supervisor,
                                                 const std::filesystem::path& extension_root,
                                                 const std::filesystem::path& storage_root,
                                                 const std::filesystem::path& script);

// Writes the four-line launcher that execs `python` on `script` with the search path of
// `path_script`, paths as their bytes, with mode 755: written beside it and renamed over what
// stands there, so a link at that path is replaced, not written through. File-system failures
// are Internal.
infra::Status write_launcher(const std::filesystem::path& launcher, const std::string& python,
                             const std::filesystem::path& script,
                             const std::filesystem::path& extension_root,
                             const std::filesystem::path& storage_root,
                             const std::filesystem::path& path_script);

// Both return the launcher's path as text. `limit` bounds each interpreter's import test.
infra::Result<std::string> ensure_markitdown_launcher(const infra::process::ProcessSupervisor& supervisor,
                                                      const std::filesystem::path& extension_root,
                                                      const std::filesystem::path& storage_root,
                                                      std::chrono::milliseconds limit);
infra::Result<std::string> ensure_presentation_renderer_launcher(
    const infra::process::ProcessSupervisor& supervisor, const std::filesystem::path& extension_root,
    const std::filesystem::path& storage_root, std::chrono::milliseconds limit);

// {"converterPath", "rendererPath": the path or null}
struct Launchers {
  std::string converter_path;
  std::optional<std::string> renderer_path;
  static const infra::codec::Record<Launchers>& record();
};

// runtime.ensureMarkitdown: both launchers under the storage root. InvalidParams
// "--extension-root not configured" without an extension root; the converter's failure fails
// the call, the renderer's leaves its path null.
infra::Result<Launchers> ensure_launchers(const infra::process::ProcessSupervisor& supervisor,
                                          const std::optional<std::string>& extension_root,
                                          const std::filesystem::path& storage_root,
                                          std::chrono::milliseconds limit);

}  // namespace feature::runtime::markitdown
