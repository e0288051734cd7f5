#pragma once
// McpClient: the sidecar as an MCP client of the outside servers in mcp-servers.yaml. It
// keeps nothing between operations: every operation looks the server up anew, opens a fresh
// session (a child process over stdio, or streamable HTTP), does its one piece of work and
// ends the session, so any number of operations may run at once on the shared instance.
// Every operation blocks the calling work thread until it is done.
//
// A session speaks revision 2025-11-25 and accepts a server answering 2024-11-05, 2025-03-26
// or 2025-06-18 too. While it waits for an answer it ignores notifications, answers a server's
// ping with {} and any other server request with -32601. A stdio server is a child leading a
// process group of its own (its standard error passed through to ours); ending the session
// closes its input, waits up to 2 s and kills the group. An HTTP session is deleted at the end.
//
// A session never waits for good: connecting (with its handshake), the whole tool listing and
// the tool call each end at a deadline. Answers are matched to the pending request as the
// protocol's own client matches them (an id written 1.0 is the id 1); an answer to another
// request, an error for none (id null) and a message that cannot be used (a notification whose
// params are a text, "jsonrpc" other than "2.0") are logged and passed over, so a request ends
// only with its answer, the server's end or its deadline. A tool that ran has its answer read.
//
// The server's credentials (SecretMask: its header values and URL password) are shown as
// "***" in every text that comes from the server or the libraries that reached it (the
// transport masks it all as it arrives), so no error message, tool output or tool name an
// operation hands back holds one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/mcp/client_transport.h"
#include "infra/mcp/config.h"
#include "infra/mcp/protocol_version.h"
#include "infra/result.h"

namespace infra::mcp {

inline constexpr std::chrono::seconds kDefaultToolTimeout{600};
// What mcp.server.test gets as a whole: connecting and the listing.
inline constexpr std::chrono::seconds kServerTestTimeout{30};
// A listing that needs more pages than this is taken for a server that never ends it.
inline constexpr std::size_t kMaxToolPages = 1000;
// The description of a deadline that passed, in "connect mcp {id}: timed out" and
// "mcp client error: timed out".
inline constexpr char kTimedOut[] = "timed out";

// One content item of a tool's result: its text when it is a text item.
struct ToolContent {
  std::optional<std::string> text;  // none for images, audio, resources, ...
};

// The parts of a tool-call result that are read.
struct ToolCallResult {
  std::vector<ToolContent> content;
  std::optional<bool> is_error;
};

// An open session with one server; owned by the one operation that made it. Move-only.
// Failures of a request are "mcp client error: {description}" (map_service_error), but for a
// stdio server that went with the spawner, whose failure is process::kSpawnerGone as it stands.
class McpClientSession {
 public:
  McpClientSession(std::unique_ptr<ClientTransport> transport, std::string server_id);
  McpClientSession(McpClientSession&&) noexcept;
  McpClientSession& operator=(McpClientSession&&) noexcept;
  // Abandons a session that was neither closed nor abandoned.
  ~McpClientSession();

  // The handshake: initialize, the answer's revision checked, then notifications/initialized,
  // all before `deadline`. Fails with the bare description; connect() words it.
  Status initialize(Deadline deadline);

  // Every tool's name in the server's order, following nextCursor to the last page, all pages
  // before `deadline` ("mcp client error: timed out"). A cursor that repeats an earlier one, or
  // a page past kMaxToolPages, ends the listing with an error.
  Result<std::vector<std::string>> list_tools(Deadline deadline);

  // Calls one tool. With a deadline, passing it first fails with "mcp tool call timed out:
  // {tool}" and leaves the session to be abandoned.
  Result<ToolCallResult> call_tool(const std::string& tool, nlohmann::json arguments,
                                   Deadline deadline);

  // Ends the session and waits for it (for stdio, the child's end).
  void close();
  // Gives it up without the grace time.
  void abandon();

 private:
  Result<jsonrpc::Value> request(std::string method, std::optional<jsonrpc::Value> params,
                                 Deadline deadline);
  std::unique_ptr<ClientTransport> transport_;
  std::string server_id_;
  std::int64_t next_id_ = 0;
};

// What a server test found: {"ok": true, "serverId", "toolCount", "tools"}.
struct ServerTestReport {
  bool ok = true;
  std::string server_id;
  std::uint64_t tool_count = 0;
  std::vector<std::string> tools;
  static const codec::Record<ServerTestReport>& record();
};

class McpClient {
 public:
  // Stdio servers start through `supervisor`, which must not be null.
  explicit McpClient(std::shared_ptr<const process::ProcessSupervisor> supervisor);

  // Calls one tool of a configured server and gives its text output. An empty `tool_name`
  // means the server's first tool. An object payload is the arguments; any other value is
  // sent as {"payload": value}. `timeout` bounds each of connecting (with the handshake), the
  // listing and the tool-call request on its own; a huge one means no limit. `cancel` ends the
  // session (and kills a stdio server) while it connects and lists; a tool call already sent
  // runs to its answer or its time-out, so that a tool never runs without its answer being read.
  Result<std::string> call_tool(const std::string& server_id, const std::string& tool_name,
                                const nlohmann::json& payload,
                                const std::optional<std::filesystem::path>& workspace_root,
                                std::chrono::milliseconds timeout, std::stop_token cancel) const;

  // Connects, lists the tools and ends the session, `timeout` bounding connecting and the
  // listing each; `cancel` ends it at once. The names in the server's order.
  Result<std::vector<std::string>> list_tools(
      const std::string& server_id, const std::optional<std::filesystem::path>& workspace_root,
      std::chrono::milliseconds timeout, std::stop_token cancel) const;

  // Connects, lists the tools and ends the session, all within `timeout` (the command's is
  // kServerTestTimeout). `cancel` ends it as above.
  Result<ServerTestReport> test_server(const std::string& server_id,
                                       const std::optional<std::filesystem::path>& workspace_root,
                                       std::chrono::milliseconds timeout,
                                       std::stop_token cancel) const;

 private:
  std::shared_ptr<const process::ProcessSupervisor> supervisor_;
};

// A tool call's time-out from a step's seconds: kDefaultToolTimeout when none; saturates at
// the largest duration (no limit) instead of overflowing.
std::chrono::milliseconds tool_call_timeout(std::optional<std::uint64_t> timeout_sec);

// Opens a session with `definition`: starts the stdio child or prepares the HTTP transport
// (headers checked first, so nothing is sent when one is bad), then runs the handshake before
// `deadline` ("connect mcp {id}: timed out"). `cancel` ends it, and kills the child, at once.
// A stdio child that could not be had or went with the spawner fails it with
// process::kSpawnerGone as it stands.
Result<McpClientSession> connect(const process::ProcessSupervisor& supervisor,
                                 const McpServerDefinition& definition, std::stop_token cancel,
                                 Deadline deadline);

// The text of a tool's result: the text items joined by line feeds. A result flagged as an
// error becomes Internal with that text, or "mcp tool returned error" when it has none.
Result<std::string> extract_tool_output(ToolCallResult result);

// Internal "mcp client error: {description}".
AppError map_service_error(std::string_view description);

// The tool-call arguments for a payload.
nlohmann::json tool_arguments(const nlohmann::json& payload);

// The merged definitions sorted by id, for the host to display. Header values and the
// password of a URL are shown as "***" (header names and the rest of the URL kept): they are
// credentials, and the client itself uses the real values. The configuration's errors pass
// through unchanged.
Result<std::vector<McpServerDefinition>> list_masked_mcp_servers(
    const std::optional<std::filesystem::path>& workspace_root);

}  // namespace infra::mcp
