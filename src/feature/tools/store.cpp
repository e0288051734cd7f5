/*
 * Finds tool definitions in YAML files spread over several folders of different priority. Listing
 * is left to the shared catalog, while lookup by id walks the resolved folders itself, trying file
 * names first and file contents second. No definition is kept between calls; the one static object
 * holds the callbacks, and the folders arrive with each request.
 */
#include "feature/tools/store.h"

#include "feature/catalog/folders.h"
#include "infra/codec/record.h"
#include "infra/fs/file_io.h"

namespace feature::tools {
namespace {

constexpr catalog::CatalogKind kTools{"tools", "tool", ".tool.yaml"};
constexpr std::string_view kShortSuffix = ".tool.yml";

// The encode callback stays empty because tools are only read.
const catalog::Catalog<ToolDefinition, ToolSummary>& tools() {
  static const catalog::Catalog<ToolDefinition, ToolSummary> catalog({
      .kind = kTools,
      .candidate =
          [](const fs::path& path) {
            return catalog::file_name_ends_with(path, {kTools.suffix, kShortSuffix});
          },
      .decode = infra::codec::decode_yaml<ToolDefinition>,
      .encode = {},
      .summarize =
          [](const ToolDefinition& t) {
            return ToolSummary{t.id, t.name, t.description, t.category};
          },
  });
  return catalog;
}

// The initializer is positional, so the order of these three must follow the fields of
// CatalogFolders.
catalog::CatalogFolders folders(const ToolStoreParams& params) {
  return {params.workspace_root, params.tools_dir, params.bundled_tools_dir};
}

// The fallback scan of one folder: every regular file, whatever its name.
infra::Result<std::optional<ToolDefinition>> scan_folder(const infra::fs::Place& dir, std::string_view id) {
  // Carries the system's error beside the Result, so that a folder that is gone can be told from
  // one that cannot be read.
  std::error_code cause;
  auto open = catalog::open_catalog_dir(dir, &cause);
  // A folder removed or replaced since the folders were resolved holds no tool.
  if (!open.ok() && infra::fs::is_gone(cause)) return std::optional<ToolDefinition>();
  if (!open.ok()) {
    return infra::AppError::internal("read tools dir " + infra::codec::path_text(dir.path()) + ": " +
                                     open.error().message());
  }
  for (const auto& path : open->files) {
    // A link the folder's reach refuses is no tool file, as an entry that is no regular file.
    CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> text, catalog::read_listed_file(open->folder, path));
    if (!text) continue;
    // Files are decoded in listing order until one matches, so a broken file ahead of the match
    // ends the lookup with its error.
    CORVANE_ASSIGN_OR_RETURN(ToolDefinition tool, catalog::decode_catalog_text<ToolDefinition>(
                                                      path, *text, kTools, infra::codec::decode_yaml<ToolDefinition>));
    if (tool.id == id) return std::optional<ToolDefinition>(std::move(tool));
  }
  // Checked only after the listed files were tried: a match among them wins over an error met
  // while listing.
  if (open->entry_error) return infra::AppError::internal(*open->entry_error);
  return std::optional<ToolDefinition>();
}

}  // namespace

std::vector<infra::fs::Place> resolve_dirs(const ToolStoreParams& params) {
  return tools().dirs(folders(params));
}

std::vector<ToolSummary> list_tools(const ToolStoreParams& params) {
  return tools().list(folders(params));
}

infra::Result<std::optional<ToolDefinition>> get_tool(std::string_view id,
                                                      const ToolStoreParams& params) {
  // The id becomes part of a file name below, so it has to be a valid single segment before any
  // folder is read.
  CORVANE_RETURN_IF_ERROR(infra::validate_id_segment(kTools.word, id));
  const std::vector<infra::fs::Place> dirs = resolve_dirs(params);
  // resolve_dirs puts the lowest priority first, hence the reverse walk.
  for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) {
    // For id "lint" this tries lint.tool.yaml, then lint.tool.yml. A hit is returned on the
    // strength of its file name; only the scan compares the id inside the file.
    for (std::string_view suffix : {kTools.suffix, kShortSuffix}) {
      CORVANE_ASSIGN_OR_RETURN(std::optional<catalog::FoundText> found,
                               catalog::read_named_file({*dir}, std::string(id) + std::string(suffix)));
      if (!found) continue;
      CORVANE_ASSIGN_OR_RETURN(ToolDefinition tool,
                               catalog::decode_catalog_text<ToolDefinition>(
                                   found->path, found->text, kTools, infra::codec::decode_yaml<ToolDefinition>));
      return std::optional<ToolDefinition>(std::move(tool));
    }
    // Runs before any lower folder is tried, so a differently named file in a higher folder beats
    // an exactly named one further down.
    CORVANE_ASSIGN_OR_RETURN(std::optional<ToolDefinition> found, scan_folder(*dir, id));
    if (found) return found;
  }
  return std::optional<ToolDefinition>();
}

}  // namespace feature::tools
