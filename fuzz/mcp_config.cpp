// A user's mcp-servers.yaml as the MCP client lists its servers: any file gives the servers
// sorted by id or one of the two failures that name the file; the list written back with our
// emitter reads again to the same list.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "infra/codec/record.h"
#include "infra/mcp/config.h"

namespace mcp = infra::mcp;
namespace stdfs = std::filesystem;

namespace {

// Set once in LLVMFuzzerInitialize and then shared by every input. Runs reuse one config file
// under it, and write_file truncates, so no bytes of an earlier input remain.
stdfs::path g_workspace;

stdfs::path config_file() { return g_workspace / ".orvikflow" / mcp::kConfigFileName; }

// rfind with position 0 can match only at index 0, so this tests the prefix without scanning the
// rest of the text.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The id becomes the key of the entry, so two servers with one id would collapse into one. The
// caller has already required strictly rising ids, which rules that out.
std::string yaml_of(const std::vector<mcp::McpServerDefinition>& servers) {
  mcp::McpServersFile file;
  for (const auto& d : servers) {
    // The braces fill the entry by position, so this order has to follow the entry type's own.
    file.servers[d.id] = {d.description, d.transport, d.command, d.args, d.url, d.headers};
  }
  return infra::codec::encode_yaml(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const stdfs::path folder = fuzz::temporary_folder("fuzz-mcp-config");
  // An empty data folder of our own, so only the workspace file is read.
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  g_workspace = folder / "ws";
  // write_file opens a stream, which creates no parent folders; without this step the first input
  // would abort there.
  stdfs::create_directories(g_workspace / ".orvikflow");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_file(config_file(), fuzz::as_text(data, size));
  auto listed = mcp::list_mcp_servers(g_workspace);
  const std::string shown = config_file().string();
  if (!listed.ok()) {
    const auto& error = listed.error();
    const bool unreadable = error.kind() == infra::ErrorKind::Internal &&
                            starts_with(error.message(), "read " + shown + ": ");
    const bool invalid = error.kind() == infra::ErrorKind::InvalidParams &&
                         starts_with(error.message(), "invalid mcp-servers.yaml " + shown + ": ");
    if (!unreadable && !invalid) {
      std::fprintf(stderr, "error: %s\n", error.message().c_str());
      fuzz::fail("a failure of another kind or text");
    }
    return 0;
  }
  const auto& servers = *listed;
  // Starting at 1 lets empty and one-element lists pass. The strict comparison refuses equal
  // neighbours too: ids a, b, b fail at i = 2.
  for (std::size_t i = 1; i < servers.size(); ++i) {
    fuzz::require(servers[i - 1].id < servers[i].id, "servers not sorted by id or an id twice");
  }
  for (const auto& server : servers) {
    auto again = infra::codec::decode_json_text<mcp::McpServerDefinition>(infra::codec::encode_json_text(server));
    fuzz::require(again.ok() && infra::codec::encode_json(*again) == infra::codec::encode_json(server),
                  "a definition changed in its JSON round trip");
  }

  std::string written = yaml_of(servers);
  // This replaces the fuzz input on disk; servers still refers to the first listing, held in
  // memory, as the value to compare with.
  fuzz::write_file(config_file(), written);
  auto reread = mcp::list_mcp_servers(g_workspace);
  if (!reread.ok()) {
    std::fprintf(stderr, "written:\n%s\nerror: %s\n", written.c_str(), reread.error().message().c_str());
    fuzz::fail("the written file does not read back");
  }
  if (infra::codec::encode_json(*reread) != infra::codec::encode_json(servers)) {
    std::fprintf(stderr, "written:\n%s\n", written.c_str());
    fuzz::fail("the written file reads as other servers");
  }
  return 0;
}
