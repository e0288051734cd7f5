/*
 * Runs calls against an MCP server from its stored definition: look the definition up, open a
 * transport (a child process or HTTP), shake hands, send requests, then shut the session down.
 * McpClient's methods drive these steps, and a McpClientSession owns the transport in between. The
 * handshake and every call go through request(), which sends one message and reads until its own
 * answer comes. Deadlines are fixed points in time handed down to the transport, and an empty one
 * means no limit. A session is closed after success and abandoned on any other way out.
 */
#include "infra/mcp/client.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>
#include <utility>
#include <variant>

#include "infra/codec/quoted.h"
#include "infra/codec/unicode.h"
#include "infra/http_client/header_field.h"
#include "infra/log.h"
#include "infra/mcp/records.h"
#include "infra/mcp/secret_mask.h"
#include "infra/mcp/value_input.h"
#include "infra/process/spawner.h"
#include "infra/process/supervisor.h"

namespace infra::mcp {
namespace {

using jsonrpc::Value;

constexpr char kClientName[] = "corvane-sidecar";
constexpr char kClientVersion[] = "0.1.0";
constexpr char kNoTools[] = "no tools on mcp server";
constexpr char kToolReturnedError[] = "mcp tool returned error";
constexpr char kTimedOutPrefix[] = "mcp tool call timed out: ";
constexpr char kStopped[] = "stopped before the call";
constexpr char kRepeatedCursor[] = "tools/list repeated the cursor of an earlier page";
constexpr char kTooManyPages[] = "tools/list did not end within 1000 pages";
// How much of a stray answer's id the log shows.
constexpr std::size_t kShownId = 40;

// No deadline never passes; the exact moment of the deadline already counts as passed.
bool passed(Deadline deadline) { return deadline && Clock::now() >= *deadline; }

// An answer for an id that was never sent (or an id of another type, "1" for 1) answers
// nothing the client asked: it is logged and the wait goes on, as the protocol's own client
// does. Its id was masked with the rest of the message.
void log_stray_answer(const std::string& server_id, const Value& got, const Value& pending) {
  // The id is the server's own text and may hold broken UTF-8, on which a plain dump() would
  // throw; `replace` puts a substitute character there.
  std::string shown = got.dump(-1, ' ', false, Value::error_handler_t::replace);
  if (shown.size() > kShownId) shown = std::string(codec::truncate_bytes(shown, kShownId)) + "...";
  log::warn("mcp server answered an id that was not asked; ignored",
            {{"server", server_id}, {"id", shown}, {"waitingFor", pending.dump()}});
}

// Checks every header before a connection is tried; the first bad one fails the whole set. The
// error names the header but leaves out its value, which may be a credential.
Result<std::vector<std::pair<std::string, std::string>>> checked_headers(
    const std::map<std::string, std::string>& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : headers) {
    if (!http_client::is_token(name)) {
      return AppError::invalid_params("invalid header name " + name + ": invalid HTTP header name");
    }
    if (!http_client::is_field_value(value)) {
      return AppError::invalid_params("invalid header value for " + name +
                                      ": failed to parse header value");
    }
    out.emplace_back(name, value);
  }
  return out;
}

AppError connect_failed(const std::string& server_id, std::string_view description) {
  return AppError::internal("connect mcp " + server_id + ": " + std::string(description));
}

// A definition that lacks its command or URL fails with invalid params before anything is started.
// `cancel` is handed to the child or to the HTTP transport, so a stop reaches whichever one was
// opened.
Result<std::unique_ptr<ClientTransport>> open_transport(const process::ProcessSupervisor& supervisor,
                                                        const McpServerDefinition& definition,
                                                        std::stop_token cancel, Deadline deadline) {
  if (definition.transport == "stdio") {
    if (!definition.command) return AppError::invalid_params("stdio server missing command");
    // No time left: a server started now would only be killed again.
    if (passed(deadline)) return connect_failed(definition.id, kTimedOut);
    process::ChildSpec spec{.cancel = std::move(cancel)};
    spec.program = *definition.command;
    spec.args = definition.args;
    spec.in = process::Stdio::pipe;
    spec.out = process::Stdio::pipe;
    // The server's stderr goes where this process's stderr goes, apart from the protocol messages
    // on the stdout pipe.
    spec.err = process::Stdio::inherit;
    auto child = supervisor.start(spec);
    if (!child.ok()) {
      // This error goes up as it is, without the "spawn mcp server" text, as connect() and the
      // session's calls also pass it on.
      if (process::spawner_gone(child.error())) return std::move(child).error();
      return AppError::internal("spawn mcp server " + definition.id + ": " + child.error().message());
    }
    return stdio_transport(std::move(child).value(), definition.id, server_mask(definition));
  }
  if (definition.transport == "http") {
    // The deadline plays no part here: for HTTP the first check of it is in request(), when
    // initialize() sends its message.
    if (!definition.url) return AppError::invalid_params("http server missing url");
    CORVANE_ASSIGN_OR_RETURN(auto headers, checked_headers(definition.headers));
    return http_transport(*definition.url, std::move(headers), definition.id, std::move(cancel),
                          server_mask(definition));
  }
  return AppError::invalid_params("unsupported mcp transport: " + definition.transport);
}

// An unknown id is the caller's mistake and gives invalid params; a failure to read the
// definitions is returned unchanged.
Result<McpServerDefinition> lookup(const std::string& server_id,
                                   const std::optional<std::filesystem::path>& workspace_root) {
  CORVANE_ASSIGN_OR_RETURN(std::optional<McpServerDefinition> found,
                           get_mcp_server(server_id, workspace_root));
  if (!found) return AppError::invalid_params("mcp server not found: " + codec::quoted_value(server_id));
  return std::move(*found);
}

constexpr char kBadToolsPage[] = "invalid tools/list result: ";
constexpr char kBadToolResult[] = "invalid tools/call result: ";

AppError bad_answer(const char* what, std::string_view fault) {
  return AppError::internal(what + std::string(fault));
}

// What each place of a tools/list page that does not read is called.
std::string_view tools_page_fault(std::string_view path) {
  // `path` is where decoding stopped: one inside the array, such as "tools[2].name", is blamed on
  // that tool, anything else on the array itself.
  return path.starts_with("tools[") ? "a tool without a name" : "no tools array";
}

// The names of a tools/list page and its next cursor.
Status read_tools_page(const Value& result, std::vector<std::string>& names,
                       std::optional<std::string>& cursor) {
  // Cleared first, so the cursor that asked for this page cannot survive it: list_tools() takes an
  // empty `cursor` as the end of the listing.
  cursor.reset();
  std::string path;
  auto page = decode_value<ListToolsAnswer>(result, codec::Nulls::as_declared, &path);
  if (!page.ok()) return bad_answer(kBadToolsPage, tools_page_fault(path));
  // Names are added to those of earlier pages, so the server's order holds across the whole
  // listing.
  for (ListedTool& tool : page->tools) names.push_back(std::move(tool.name));
  if (page->next_cursor) {
    // A cursor that is present but has no text was sent as some other JSON type. Taking it as
    // absent would pass off a cut listing as a whole one.
    if (!page->next_cursor->text) return bad_answer(kBadToolsPage, "nextCursor is not a string");
    // An empty cursor ends the listing, as the protocol's own client takes it.
    if (!page->next_cursor->text->empty()) cursor = std::move(page->next_cursor->text);
  }
  return ok_status();
}

// What each place of a tools/call answer that does not read is called.
std::string_view tool_result_fault(std::string_view path) {
  // An empty path means that the answer itself did not decode, not one of its fields. The last
  // return covers what the checks above it leave over, so a new field in CallToolAnswer needs its
  // own case before it.
  if (path.empty()) return "not an object";
  if (path == "content") return "content is not an array";
  if (path.starts_with("content[")) return kTextItemWithoutText;
  return "isError is not a boolean";
}

// The texts are moved out of the answer, which is not copied.
Result<ToolCallResult> read_tool_result(Value result) {
  std::string path;
  // The decoded items point into `result` for their texts, so `result` must stay alive and unmoved
  // until the loop below is done.
  auto answer = decode_value<CallToolAnswer>(result, codec::Nulls::as_declared, &path);
  if (!answer.ok()) return bad_answer(kBadToolResult, tool_result_fault(path));
  ToolCallResult out;
  if (answer->content) {
    out.content.reserve(answer->content->size());
    for (const AnswerContent& item : *answer->content) {
      // An item without text still gives a piece, with `text` unset, so the pieces match the
      // server's items one for one; extract_tool_output() passes over the unset ones.
      ToolContent piece;
      // The nodes are those of `result`, this function's own to take apart.
      if (item.text != nullptr) piece.text = std::move(const_cast<Value*>(item.text)->get_ref<std::string&>());
      out.content.push_back(std::move(piece));
    }
  }
  out.is_error = answer->is_error;
  return out;
}

// Passes a stop on to another source. It holds a bare pointer, so the source must outlive the
// callback: McpClient::call_tool() declares the source first, and it is therefore destroyed last.
struct StopSession {
  std::stop_source* source;
  void operator()() const { source->request_stop(); }
};

// now + timeout, or none (no limit) where that would pass the clock's end.
Deadline deadline_after(std::chrono::milliseconds timeout) {
  const auto now = Clock::now();
  // Compares with the time left on the clock instead of adding first, since now + timeout could
  // overflow. The milliseconds::max() that tool_call_timeout() gives for huge values ends here as
  // no limit on a clock that counts nanoseconds.
  if (timeout > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
    return std::nullopt;
  }
  return now + timeout;
}

}  // namespace

McpClientSession::McpClientSession(std::unique_ptr<ClientTransport> transport, std::string server_id)
    : transport_(std::move(transport)), server_id_(std::move(server_id)) {}
// A moved-from session has a null transport_, so its destructor and close() do nothing and the
// server is shut down once, by the new owner.
McpClientSession::McpClientSession(McpClientSession&&) noexcept = default;
McpClientSession& McpClientSession::operator=(McpClientSession&&) noexcept = default;
// Covers every early return: a session not closed by then is abandoned. After close() there is
// nothing left to do.
McpClientSession::~McpClientSession() { abandon(); }

// The ending for a session whose work succeeded. Dropping the transport makes a second close() or
// a later abandon() harmless, but no request may follow: request() uses transport_ without a
// check.
void McpClientSession::close() {
  if (!transport_) return;
  transport_->close();
  transport_.reset();
}

// The ending for a failed or unfinished session; like close(), it acts once.
void McpClientSession::abandon() {
  if (!transport_) return;
  transport_->abandon();
  transport_.reset();
}

// Sends one request and reads messages until the answer with its id arrives, dealing with whatever
// else comes in between. Requests are not interleaved: an answer to any other id is logged and
// dropped, so a second request must wait until this one has returned.
Result<Value> McpClientSession::request(std::string method, std::optional<Value> params, Deadline deadline) {
  // Past the deadline nothing goes out: over HTTP a request could still slip through.
  if (passed(deadline)) return AppError::internal(kTimedOut);
  // Ids count up and are not reused within a session, so a late answer to an earlier request
  // cannot be taken for this one's.
  const Value id = next_id_++;
  CORVANE_RETURN_IF_ERROR(
      transport_->send(jsonrpc::Request{id, std::move(method), std::move(params)}, deadline));
  // An error for no request (id null) answers nothing asked: the wait goes on, as the protocol's
  // own client's does, but should the server then end, it is why.
  std::optional<AppError> unmatched;
  while (true) {
    // The same deadline serves every round, so a server that keeps sending other messages cannot
    // stretch the wait.
    CORVANE_ASSIGN_OR_RETURN(std::optional<jsonrpc::Message> message, transport_->receive(deadline));
    // No message means the server has ended. An error it sent without an id is then the better
    // explanation than the bare fact that it closed.
    if (!message) return unmatched ? *unmatched : AppError::internal(kServerClosed);
    if (auto* answer = std::get_if<jsonrpc::Result>(&*message)) {
      if (answer->id == id) return std::move(answer->result);
      log_stray_answer(server_id_, answer->id, id);
      continue;
    }
    if (auto* failure = std::get_if<jsonrpc::Error>(&*message)) {
      // Built before the id is looked at, because it serves two cases: the answer to this request,
      // and the reason kept in `unmatched`. A later error without an id replaces an earlier one.
      AppError answered = AppError::internal("server answered error " + std::to_string(failure->error.code) +
                                             ": " + failure->error.message);
      if (failure->id == id) return answered;
      if (failure->id.is_null()) {
        log::warn("mcp server answered an error for no request; ignored",
                  {{"server", server_id_}, {"code", failure->error.code}, {"waitingFor", id.dump()}});
        unmatched = std::move(answered);
      } else {
        log_stray_answer(server_id_, failure->id, id);
      }
      continue;
    }
    // The client offers nothing, so of a server's requests only ping gets a real answer.
    if (auto* asked = std::get_if<jsonrpc::Request>(&*message)) {
      // Any other method is refused rather than passed over, so a server that waits for a reply
      // before it goes on is not left hanging. The reply carries the server's id, which is
      // unrelated to this client's own.
      jsonrpc::Message reply = asked->method == "ping"
                                   ? jsonrpc::result(asked->id, Value::object())
                                   : jsonrpc::error(asked->id, jsonrpc::kMethodNotFound, "Method not found");
      // A reply that cannot be sent fails the request in progress too.
      CORVANE_RETURN_IF_ERROR(transport_->send(reply, deadline));
    }
    // Notifications are not waited for.
  }
}

// Must be the session's first exchange; connect() runs it before it hands the session out. The
// server is ready for other requests only after the closing notification.
Status McpClientSession::initialize(Deadline deadline) {
  const InitializeParams params{std::string(kLatestProtocolVersion), {}, {kClientName, kClientVersion}};
  CORVANE_ASSIGN_OR_RETURN(Value result, request("initialize", to_value(params), deadline));
  auto answer = decode_value<InitializeAnswer>(result, codec::Nulls::as_declared);
  if (!answer.ok()) return AppError::internal("initialize answer without a protocol version");
  const std::string& agreed = answer->protocol_version;
  // The server may answer with another version than the one offered; any supported one is
  // accepted.
  if (!is_supported_protocol_version(agreed)) {
    return AppError::internal("unsupported protocol version " + agreed);
  }
  // Set before the notification goes out, so the transport knows the agreed version from that
  // message on.
  transport_->set_protocol_version(agreed);
  return transport_->send(jsonrpc::Notification{"notifications/initialized", std::nullopt}, deadline);
}

// Asks page by page until one comes without a cursor. A failure on any page fails the whole
// listing; names gathered so far are not returned.
Result<std::vector<std::string>> McpClientSession::list_tools(Deadline deadline) {
  std::vector<std::string> names;
  std::optional<std::string> cursor;
  // A server that hands out the same cursor again would be asked for ever.
  std::unordered_set<std::string> cursors;
  for (std::size_t pages = 1;; ++pages) {
    std::optional<Value> params;
    // The first request has no params at all; each later one carries the cursor of the page before
    // it.
    if (cursor) params = to_value(ListToolsParams{*cursor});
    auto page = request("tools/list", std::move(params), deadline);
    if (!page.ok() && process::spawner_gone(page.error())) return std::move(page).error();
    // Once the deadline has passed, whatever error came back is told as the time-out, since the
    // transport's own text may only describe a side effect of it.
    if (!page.ok()) return map_service_error(passed(deadline) ? kTimedOut : page.error().message());
    if (Status read = read_tools_page(*page, names, cursor); !read.ok()) {
      return map_service_error(read.error().message());
    }
    // The end is tested before both limits, so a listing whose last page is number kMaxToolPages
    // still succeeds. It fails only if that page names yet another cursor.
    if (!cursor) return names;
    // insert() reports false for a cursor seen on any earlier page, so a longer loop such as a, b,
    // a is caught on the third page as well.
    if (!cursors.insert(*cursor).second) return map_service_error(kRepeatedCursor);
    if (pages == kMaxToolPages) return map_service_error(kTooManyPages);
  }
}

// A result marked as an error by the tool is still a success here, as the exchange itself worked;
// extract_tool_output() turns it into a failure.
Result<ToolCallResult> McpClientSession::call_tool(const std::string& tool, nlohmann::json arguments,
                                                   Deadline deadline) {
  const auto timed_out = [&] { return AppError::internal(kTimedOutPrefix + tool); };
  // Checked here as well as in request(), so that a call with no time left fails with the tool's
  // name before its arguments are converted.
  if (passed(deadline)) return timed_out();
  auto answer = request("tools/call", to_value(CallToolParams{tool, std::move(arguments)}), deadline);
  if (!answer.ok()) {
    // The order matters: a lost spawner is reported as such even after the deadline, then the
    // time-out, and only then the error's own text.
    if (process::spawner_gone(answer.error())) return std::move(answer).error();
    if (passed(deadline)) return timed_out();
    return map_service_error(answer.error().message());
  }
  auto result = read_tool_result(std::move(*answer));
  if (!result.ok()) return map_service_error(result.error().message());
  return result;
}

Result<McpClientSession> connect(const process::ProcessSupervisor& supervisor,
                                 const McpServerDefinition& definition, std::stop_token cancel,
                                 Deadline deadline) {
  CORVANE_ASSIGN_OR_RETURN(std::unique_ptr<ClientTransport> transport,
                           open_transport(supervisor, definition, std::move(cancel), deadline));
  McpClientSession session(std::move(transport), definition.id);
  if (Status shaken = session.initialize(deadline); !shaken.ok()) {
    // Ends the server before the error is put together; the destructor then finds nothing left to
    // do.
    session.abandon();
    // Said as every call whose child went with the spawner says it.
    if (process::spawner_gone(shaken.error())) return std::move(shaken).error();
    return connect_failed(definition.id, passed(deadline) ? kTimedOut : shaken.error().message());
  }
  return session;
}

// Joins the texts with line breaks and skips items without one: "a", no text, "b" gives "a\nb".
Result<std::string> extract_tool_output(ToolCallResult result) {
  std::string joined;
  bool first = true;
  for (ToolContent& item : result.content) {
    // `first` is cleared only by an item with text, and an empty text counts as one: "" and "b"
    // give "\nb". Testing `joined` for emptiness instead would lose that line break.
    if (!item.text) continue;
    if (first) {
      joined = std::move(*item.text);  // an answer of one text is not copied
    } else {
      joined += '\n';
      joined += *item.text;
    }
    first = false;
  }
  // A missing flag counts as success. For a failed tool the joined text becomes the error message,
  // with a fixed one where the tool gave no text.
  if (result.is_error.value_or(false)) {
    return AppError::internal(joined.empty() ? std::string(kToolReturnedError) : std::move(joined));
  }
  return joined;
}

AppError map_service_error(std::string_view description) {
  return AppError::internal("mcp client error: " + std::string(description));
}

// A tool's arguments must be a JSON object, so any other payload is wrapped: 5 becomes {"payload":
// 5}, and null becomes {"payload": null}.
nlohmann::json tool_arguments(const nlohmann::json& payload) {
  if (payload.is_object()) return payload;
  return nlohmann::json{{"payload", payload}};
}

// 30 gives 30000 ms. Zero is not "no limit": its deadline is the present moment, so the call times
// out at once.
std::chrono::milliseconds tool_call_timeout(std::optional<std::uint64_t> timeout_sec) {
  if (!timeout_sec) return kDefaultToolTimeout;
  constexpr auto kMax = std::chrono::milliseconds::max();
  // Tested before multiplying, as seconds * 1000 could overflow; this also keeps the cast to a
  // signed type in range.
  if (*timeout_sec > static_cast<std::uint64_t>(kMax.count() / 1000)) return kMax;
  return std::chrono::milliseconds(static_cast<std::int64_t>(*timeout_sec) * 1000);
}

McpClient::McpClient(std::shared_ptr<const process::ProcessSupervisor> supervisor)
    : supervisor_(std::move(supervisor)) {}

// Connecting, listing and calling each get the full `timeout`, so the whole can take up to about
// three times as long. `cancel` works only until the tool call is about to go out; from then on
// the time-out alone limits it, as a tool already running may have had effects.
Result<std::string> McpClient::call_tool(const std::string& server_id, const std::string& tool_name,
                                             const nlohmann::json& payload,
                                             const std::optional<std::filesystem::path>& workspace_root,
                                             std::chrono::milliseconds timeout,
                                             std::stop_token cancel) const {
  CORVANE_ASSIGN_OR_RETURN(McpServerDefinition definition, lookup(server_id, workspace_root));
  // The session watches its own token, which `cancel` fires only until the call goes out.
  std::stop_source session_stop;
  // If `cancel` has already fired, the callback runs right here, so connect() starts with a
  // stopped token.
  std::optional<std::stop_callback<StopSession>> until_sent(std::in_place, cancel,
                                                            StopSession{&session_stop});
  CORVANE_ASSIGN_OR_RETURN(McpClientSession session,
                           connect(*supervisor_, definition, session_stop.get_token(), deadline_after(timeout)));
  // An empty tool name stands for the first tool the server lists, which costs an extra round of
  // requests.
  std::string tool = tool_name;
  if (tool.empty()) {
    // A failure here or below drops the session, which abandons it.
    CORVANE_ASSIGN_OR_RETURN(std::vector<std::string> tools,
                             session.list_tools(deadline_after(timeout)));
    if (tools.empty()) return AppError::invalid_params(kNoTools);
    tool = std::move(tools.front());
  }
  // Destroying the callback waits for one that is running on another thread, so the check that
  // follows is final: a stop either shows there or no longer reaches the session.
  until_sent.reset();
  if (session_stop.stop_requested()) return map_service_error(kStopped);
  // The time-out counts from here: the call alone, not the steps before it.
  CORVANE_ASSIGN_OR_RETURN(ToolCallResult result,
                           session.call_tool(tool, tool_arguments(payload), deadline_after(timeout)));
  // Also reached when the tool reported an error, since the session itself is still in order.
  session.close();
  return extract_tool_output(std::move(result));
}

// Connecting and listing each get the full `timeout`. Unlike in call_tool(), `cancel` stays in
// force to the end.
Result<std::vector<std::string>> McpClient::list_tools(
    const std::string& server_id, const std::optional<std::filesystem::path>& workspace_root,
    std::chrono::milliseconds timeout, std::stop_token cancel) const {
  CORVANE_ASSIGN_OR_RETURN(McpServerDefinition definition, lookup(server_id, workspace_root));
  CORVANE_ASSIGN_OR_RETURN(McpClientSession session,
                           connect(*supervisor_, definition, std::move(cancel), deadline_after(timeout)));
  CORVANE_ASSIGN_OR_RETURN(std::vector<std::string> tools, session.list_tools(deadline_after(timeout)));
  session.close();
  return tools;
}

const codec::Record<ServerTestReport>& ServerTestReport::record() {
  static const codec::Record<ServerTestReport> r{"ServerTestReport", {
      codec::required("ok", &ServerTestReport::ok),
      codec::required("serverId", &ServerTestReport::server_id),
      codec::required("toolCount", &ServerTestReport::tool_count),
      codec::required("tools", &ServerTestReport::tools),
  }};
  return r;
}

Result<ServerTestReport> McpClient::test_server(
    const std::string& server_id, const std::optional<std::filesystem::path>& workspace_root,
    std::chrono::milliseconds timeout, std::stop_token cancel) const {
  CORVANE_ASSIGN_OR_RETURN(McpServerDefinition definition, lookup(server_id, workspace_root));
  // One deadline for the whole test: time spent on connecting is taken from the listing, so the
  // answer comes within a single `timeout`.
  const Deadline deadline = deadline_after(timeout);
  CORVANE_ASSIGN_OR_RETURN(McpClientSession session,
                           connect(*supervisor_, definition, std::move(cancel), deadline));
  CORVANE_ASSIGN_OR_RETURN(std::vector<std::string> tools, session.list_tools(deadline));
  session.close();
  // Read before `tools` is moved into the report.
  const std::uint64_t count = tools.size();
  return ServerTestReport{.server_id = server_id, .tool_count = count, .tools = std::move(tools)};
}

// Gives the definitions in a form fit for display: header names stay visible while each value is
// replaced whole, and a URL loses only its password. The result must not be used to connect, as
// the masks would be sent as real values.
Result<std::vector<McpServerDefinition>> list_masked_mcp_servers(
    const std::optional<std::filesystem::path>& workspace_root) {
  CORVANE_ASSIGN_OR_RETURN(std::vector<McpServerDefinition> servers, list_mcp_servers(workspace_root));
  for (auto& definition : servers) {
    for (auto& [name, value] : definition.headers) value = kMasked;
    if (definition.url) definition.url = url_with_masked_password(*definition.url);
  }
  return servers;
}

}  // namespace infra::mcp
