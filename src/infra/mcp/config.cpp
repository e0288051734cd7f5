#include "infra/mcp/config.h"

#include <algorithm>
#include <system_error>

#include "infra/bound.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/codec/unicode.h"
#include "infra/fs/inside.h"
#include "infra/local_data.h"
#include "infra/log.h"

namespace infra::mcp {

namespace stdfs = std::filesystem;

namespace {

constexpr char kSkipped[] = "mcp-servers: skip ";

}  // namespace

const codec::Record<McpServerEntry>& McpServerEntry::record() {
  using E = McpServerEntry;
  static const codec::Record<E> r{"McpServerEntry",
                                  {
                                      codec::optional("description", &E::description),
                                      codec::required("transport", &E::transport),
                                      codec::optional("command", &E::command),
                                      codec::defaulted("args", &E::args),
                                      codec::optional("url", &E::url),
                                      // Header values are credentials: a parse error
                                      // names their type, never quotes them.
                                      codec::values_unquoted(codec::defaulted("headers", &E::headers)),
                                  }};
  return r;
}

const codec::Record<McpServersFile>& McpServersFile::record() {
  static const codec::Record<McpServersFile> r{
      "McpServersFile", {codec::required("servers", &McpServersFile::servers)}};
  return r;
}

const codec::Record<McpServerDefinition>& McpServerDefinition::record() {
  using D = McpServerDefinition;
  constexpr auto null = codec::Absent::write_null;
  static const codec::Record<D> r{"McpServerDefinition",
                                  {
                                      codec::required("id", &D::id),
                                      codec::optional("description", &D::description, null),
                                      codec::required("transport", &D::transport),
                                      codec::optional("command", &D::command, null),
                                      codec::defaulted("args", &D::args),
                                      codec::optional("url", &D::url, null),
                                      codec::defaulted("headers", &D::headers),
                                  }};
  return r;
}

std::vector<fs::Place> resolve_config_paths(const std::optional<stdfs::path>& workspace_root) {
  std::vector<fs::Place> paths;
  if (workspace_root) paths.push_back(workspace_place(*workspace_root, kConfigFileName));
  paths.push_back(app_data_dir() / kConfigFileName);
  return paths;
}

Result<std::vector<McpServerDefinition>> list_mcp_servers(
    const std::optional<stdfs::path>& workspace_root) {
  std::map<std::string, McpServerDefinition> by_id;
  for (const fs::Place& place : resolve_config_paths(workspace_root)) {
    const stdfs::path& path = place.path();
    // The workspace's file comes with a cloned repository: it is read only where it stands,
    // inside the workspace; one that leads out of it is passed over as a file that is not
    // there, so the user's own servers are still listed. The user's file is read as given.
    std::error_code ec;
    std::optional<fs::OpenFolder> folder = place.holder().open(ec);
    if (!folder || !folder->holds_file(path.filename().native())) continue;
    const std::string shown = codec::path_text(path);
    std::optional<std::string> text =
        fs::read_inside(*folder, path.filename(), ec, {.max_bytes = kCatalogFileBytes});
    if (!text && ec == fs::kOutsideFolder) {
      log::warn(std::string(kSkipped) + shown + ": " + ec.message());
      continue;
    }
    // Removed or replaced since it was looked at (an editor saving it anew): not there, as a
    // moment later, and the other file's servers still count.
    if (!text && (fs::is_gone(ec) || ec == fs::kNotRegularFile || ec == std::errc::is_a_directory)) continue;
    if (!text) return AppError::internal("read " + shown + ": " + fs::read_error_text(ec, kCatalogFileBytes));
    if (!codec::is_valid_utf8(*text)) {
      return AppError::internal("read " + shown + ": stream did not contain valid UTF-8");
    }
    auto file = codec::decode_yaml<McpServersFile>(*text);
    if (!file.ok()) {
      return AppError::invalid_params("invalid mcp-servers.yaml " + shown + ": " +
                                      file.error().message());
    }
    for (auto& [id, entry] : file->servers) {
      by_id.insert_or_assign(id, McpServerDefinition{id, std::move(entry.description),
                                                     std::move(entry.transport),
                                                     std::move(entry.command), std::move(entry.args),
                                                     std::move(entry.url), std::move(entry.headers)});
    }
  }
  // std::map orders std::string keys byte by byte, which is the order asked for.
  std::vector<McpServerDefinition> out;
  out.reserve(by_id.size());
  for (auto& [id, definition] : by_id) out.push_back(std::move(definition));
  return out;
}

Result<std::optional<McpServerDefinition>> get_mcp_server(
    const std::string& server_id, const std::optional<stdfs::path>& workspace_root) {
  CORVANE_ASSIGN_OR_RETURN(std::vector<McpServerDefinition> servers, list_mcp_servers(workspace_root));
  for (auto& definition : servers) {
    if (definition.id == server_id) return std::optional<McpServerDefinition>(std::move(definition));
  }
  return std::optional<McpServerDefinition>();
}

}  // namespace infra::mcp
