#pragma once
// The two ways the MCP client reaches a server, behind one interface: a child process speaking
// one JSON-RPC message per line on its standard input and output, and streamable HTTP (each
// message POSTed, answers as JSON or server-sent events). What goes in the messages is the
// session's business (client.h); a transport only moves them. Every text a server sends passes
// a transport's SecretMask before anything else sees it: the messages read, an error answer's
// body and its content type.
//
// Blocking, for work threads; one thread uses a transport at a time. Every wait ends when its
// deadline passes or the stop token given at opening fires: the call then fails, and the
// caller tells the two apart by the clock and the token.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "infra/mcp/jsonrpc.h"
#include "infra/mcp/secret_mask.h"
#include "infra/process/supervisor.h"
#include "infra/result.h"

namespace infra::mcp {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// How long ending a session may wait for the server: a stdio child's exit after its input
// closed, the answer to the HTTP DELETE.
inline constexpr std::chrono::milliseconds kEndGrace{2000};

// What a request fails with when the server has gone: its output ended before the answer, or
// (stdio) it closed its input, before the request was written to it or while its answer was
// waited for. A stdio server that went with the spawner fails with process::kSpawnerGone
// instead, as every other child does.
inline constexpr char kServerClosed[] = "server closed the connection";

// The longest message read; a server that sends more without a line break fails the read.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;

class ClientTransport {
 public:
  virtual ~ClientTransport() = default;

  // Sends one message. Over HTTP the answer of a request is kept for receive(). A stdio server
  // that has closed its input fails it with kServerClosed.
  virtual Status send(const jsonrpc::Message& message, Deadline deadline) = 0;

  // The next message from the server; none once the server has ended what it was sending
  // (the child's output, or the answer stream of the last HTTP request), or a stdio server has
  // closed its input and its output holds no more. Lines and events that are not JSON (a
  // banner, a message cut short) are skipped and logged by their length only; JSON that is not
  // a message the client can use (a notification whose params are a text, an answer whose id
  // is null or of another "jsonrpc") is skipped and logged with why.
  virtual Result<std::optional<jsonrpc::Message>> receive(Deadline deadline) = 0;

  // The revision agreed in the handshake; HTTP sends it with every later request.
  virtual void set_protocol_version(const std::string& version) = 0;

  // Ends the connection and waits for it: stdio closes the child's input and waits up to
  // kEndGrace for its exit, then sends its process group SIGTERM and kills it
  // process::kTermGrace later; HTTP deletes the server's session, within kEndGrace.
  virtual void close() = 0;

  // Gives the connection up now: stdio kills the child's group at once; HTTP drops the answer
  // being read and deletes the server's session, within kEndGrace.
  virtual void abandon() = 0;
};

// A started child as a transport; `server_id` names it in the log.
std::unique_ptr<ClientTransport> stdio_transport(process::Child child, std::string server_id,
                                                 SecretMask mask);

// A streamable-HTTP transport to `url`, with `headers` (already checked) on every request. No
// request is sent until the first send(). The HTTP library's failures and an error answer's
// body are described with `mask` applied, the body before it is cut short, so a cut never
// leaves part of a credential shown.
std::unique_ptr<ClientTransport> http_transport(
    std::string url, std::vector<std::pair<std::string, std::string>> headers,
    std::string server_id, std::stop_token cancel, SecretMask mask);

// Splits a server-sent event stream into the data of its message events, across pieces that
// break anywhere. Comments, "id" and "retry" fields and events without data are skipped.
class SseReader {
 public:
  // Appends `piece`; every complete event's data goes to `out`. Fails when one line grows
  // past kMaxMessageBytes.
  Status feed(std::string_view piece, std::vector<std::string>& out);

 private:
  // Takes one line (without its end); the text of a data line may be moved out of it.
  void take_line(std::string& line, std::vector<std::string>& out);
  std::string pending_;  // an incomplete line
  bool skip_lf_ = false;  // the last piece ended with CR: a LF that follows belongs to it
  std::string data_;
  std::string event_;
  bool has_data_ = false;
};

}  // namespace infra::mcp
