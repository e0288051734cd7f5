#pragma once
// The MCP protocol's records as this system speaks them, declared once: what the server
// answers (initialize, the tool, prompt and resource listings, a tool call, a prompt, a
// resource read) and what it reads of a request's params, what the client asks (initialize, a
// tools/list page, a tool call) and what it reads of the answers. Keys are written in
// declaration order, which is the order peers have always received. What is read is read where
// it stands in the message (value_input.h); keys a reader does not name are passed over.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/codec/record.h"
#include "infra/mcp/jsonrpc.h"
#include "infra/mcp/value_input.h"

namespace infra::codec {

// A free value that keeps its member order (a tool's input schema as published).
template <>
struct Codec<nlohmann::ordered_json> {
  static std::string expected() { return Codec<json>::expected(); }
  static Status decode(DecodeContext& ctx, Handle n, nlohmann::ordered_json& out) {
    auto v = ctx.in.to_json(n);
    if (!v.ok()) return std::move(v).error();
    out = nlohmann::ordered_json(*v);
    return ok_status();
  }
  template <class J>
  static J encode(const nlohmann::ordered_json& v) { return J(v); }
  static nlohmann::ordered_json schema(SchemaDefs&) { return nlohmann::ordered_json::object(); }
};

}  // namespace infra::codec

namespace infra::mcp {

// A capability offered without options, and the client's capabilities: written {}.
struct NoOptions {
  static const codec::Record<NoOptions>& record();
};

// serverInfo and clientInfo.
struct Implementation {
  std::string name;
  std::string version;
  static const codec::Record<Implementation>& record();
};

struct ServerCapabilities {
  NoOptions prompts;
  NoOptions resources;
  NoOptions tools;
  static const codec::Record<ServerCapabilities>& record();
};

struct InitializeResult {
  std::string protocol_version;
  ServerCapabilities capabilities;
  Implementation server_info;
  std::string instructions;
  static const codec::Record<InitializeResult>& record();
};

struct Tool {
  std::string name;
  std::string description;
  jsonrpc::Value input_schema;
  static const codec::Record<Tool>& record();
};

struct ListToolsResult {
  std::vector<Tool> tools;
  static const codec::Record<ListToolsResult>& record();
};

// A content item of text, the only kind the server sends.
struct TextContent {
  std::string type = "text";
  std::string text;
  static const codec::Record<TextContent>& record();
};

struct CallToolResult {
  std::vector<TextContent> content;
  static const codec::Record<CallToolResult>& record();
};

struct PromptArgument {
  std::string name;
  std::string description;
  bool required = false;
  static const codec::Record<PromptArgument>& record();
};

struct Prompt {
  std::string name;
  std::string description;
  std::vector<PromptArgument> arguments;
  static const codec::Record<Prompt>& record();
};

struct ListPromptsResult {
  std::vector<Prompt> prompts;
  static const codec::Record<ListPromptsResult>& record();
};

struct PromptMessage {
  std::string role;
  TextContent content;
  static const codec::Record<PromptMessage>& record();
};

struct GetPromptResult {
  std::string description;
  std::vector<PromptMessage> messages;
  static const codec::Record<GetPromptResult>& record();
};

struct Resource {
  std::string uri;
  std::string name;
  std::string description;
  std::string mime_type;
  static const codec::Record<Resource>& record();
};

struct ListResourcesResult {
  std::vector<Resource> resources;
  static const codec::Record<ListResourcesResult>& record();
};

struct ResourceTemplate {
  std::string uri_template;
  std::string name;
  std::string description;
  std::string mime_type;
  static const codec::Record<ResourceTemplate>& record();
};

struct ListResourceTemplatesResult {
  std::vector<ResourceTemplate> resource_templates;
  static const codec::Record<ListResourceTemplatesResult>& record();
};

struct ResourceContents {
  std::string uri;
  std::string mime_type;
  std::string text;
  static const codec::Record<ResourceContents>& record();
};

struct ReadResourceResult {
  std::vector<ResourceContents> contents;
  static const codec::Record<ReadResourceResult>& record();
};

// ---- the client's requests ----

struct InitializeParams {
  std::string protocol_version;
  NoOptions capabilities;
  Implementation client_info;
  static const codec::Record<InitializeParams>& record();
};

// The params of a tools/list page after the first (the first is sent without params).
struct ListToolsParams {
  std::string cursor;
  static const codec::Record<ListToolsParams>& record();
};

struct CallToolParams {
  std::string name;
  nlohmann::json arguments;  // written with its keys sorted
  static const codec::Record<CallToolParams>& record();
};

// ---- what the server reads of a request's params ----

struct InitializeRequest {
  std::string protocol_version;
  static const codec::Record<InitializeRequest>& record();
};

// tools/call: `arguments` is null when not given.
struct CallToolRequest {
  std::string name;
  ValueNode arguments;
  static const codec::Record<CallToolRequest>& record();
};

// prompts/get: `arguments` is null when not given.
struct GetPromptRequest {
  std::string name;
  ValueNode arguments;
  static const codec::Record<GetPromptRequest>& record();
};

struct ReadResourceRequest {
  std::string uri;
  static const codec::Record<ReadResourceRequest>& record();
};

// ---- what the client reads of a server's answers ----

struct InitializeAnswer {
  std::string protocol_version;
  static const codec::Record<InitializeAnswer>& record();
};

// A tool of a tools/list page: its name.
struct ListedTool {
  std::string name;
  static const codec::Record<ListedTool>& record();
};

// A tools/list page. A next cursor that is given but no text is the reader's to refuse.
struct ListToolsAnswer {
  std::vector<ListedTool> tools;
  std::optional<MaybeText> next_cursor;
  static const codec::Record<ListToolsAnswer>& record();
};

// A content item of a tool's answer: the node of a text item's text, in the answer read, so
// that a long text can be taken out of it rather than copied. Any other item (an image, a
// resource, a value that is no object) has none. A text item whose text is missing or not a
// string does not read.
struct AnswerContent {
  const jsonrpc::Value* text = nullptr;
};
// Why a text item does not read.
inline constexpr char kTextItemWithoutText[] = "a text item without text";

struct CallToolAnswer {
  std::optional<std::vector<AnswerContent>> content;
  std::optional<bool> is_error;
  static const codec::Record<CallToolAnswer>& record();
};

// A record as a message's params or result.
template <class T>
jsonrpc::Value to_value(const T& record) {
  return codec::encode_ordered(record);
}

}  // namespace infra::mcp

namespace infra::codec {

template <>
struct Codec<mcp::AnswerContent> {
  static std::string expected() { return Codec<json>::expected(); }
  static Status decode(DecodeContext& ctx, Handle n, mcp::AnswerContent& out);
  template <class J>
  static J encode(const mcp::AnswerContent& v) { return v.text != nullptr ? J(*v.text) : J(nullptr); }
  static ordered_json schema(SchemaDefs&) { return ordered_json::object(); }  // admits anything
};

}  // namespace infra::codec
