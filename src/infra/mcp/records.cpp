/*
 * Binds the wire keys of each MCP record to its C++ members, so that one table per type drives its
 * reading and its writing. Each record() builds its table on the first call, as a function-local
 * static that C++ initializes once even when threads race, and hands out the same reference ever
 * after. Records nest: a field whose type has a record of its own is coded through that one. The
 * last part reads a tool answer's content items by hand, because what such an item must hold
 * depends on its type.
 */
#include "infra/mcp/records.h"

namespace infra::mcp {

using codec::required;

const codec::Record<NoOptions>& NoOptions::record() {
  // With no field listed, there is nothing to write but the braces and no key that reading could
  // miss.
  static const codec::Record<NoOptions> r{"NoOptions", {}};
  return r;
}

const codec::Record<Implementation>& Implementation::record() {
  using R = Implementation;
  static const codec::Record<R> r{"Implementation", {required("name", &R::name), required("version", &R::version)}};
  return r;
}

const codec::Record<ServerCapabilities>& ServerCapabilities::record() {
  using R = ServerCapabilities;
  // Each member is a NoOptions, so the whole is written {"prompts":{},"resources":{},"tools":{}};
  // a capability is offered by its key being there, not by a value.
  static const codec::Record<R> r{"ServerCapabilities", {
      required("prompts", &R::prompts),
      required("resources", &R::resources),
      required("tools", &R::tools),
  }};
  return r;
}

const codec::Record<InitializeResult>& InitializeResult::record() {
  using R = InitializeResult;
  // The quoted text is the wire name and the member its C++ name: a member can be renamed freely,
  // while a changed string or a changed order alters what peers receive.
  static const codec::Record<R> r{"InitializeResult", {
      required("protocolVersion", &R::protocol_version),
      required("capabilities", &R::capabilities),
      required("serverInfo", &R::server_info),
      required("instructions", &R::instructions),
  }};
  return r;
}

const codec::Record<Tool>& Tool::record() {
  using R = Tool;
  // input_schema is an ordered value and goes through the Codec in records.h, which keeps the
  // schema's members in the order they were published.
  static const codec::Record<R> r{"Tool", {
      required("name", &R::name),
      required("description", &R::description),
      required("inputSchema", &R::input_schema),
  }};
  return r;
}

const codec::Record<ListToolsResult>& ListToolsResult::record() {
  using R = ListToolsResult;
  static const codec::Record<R> r{"ListToolsResult", {required("tools", &R::tools)}};
  return r;
}

const codec::Record<TextContent>& TextContent::record() {
  using R = TextContent;
  // type starts out as "text" in the struct, so a caller fills in only the text: "hi" is written
  // {"type":"text","text":"hi"}.
  static const codec::Record<R> r{"TextContent", {required("type", &R::type), required("text", &R::text)}};
  return r;
}

const codec::Record<CallToolResult>& CallToolResult::record() {
  using R = CallToolResult;
  static const codec::Record<R> r{"CallToolResult", {required("content", &R::content)}};
  return r;
}

const codec::Record<PromptArgument>& PromptArgument::record() {
  using R = PromptArgument;
  // Inside this member function a bare required would name the bool member
  // PromptArgument::required, which hides the using-declaration above; the codec function
  // therefore has to be qualified here.
  static const codec::Record<R> r{"PromptArgument", {
      codec::required("name", &R::name),
      codec::required("description", &R::description),
      codec::required("required", &R::required),
  }};
  return r;
}

const codec::Record<Prompt>& Prompt::record() {
  using R = Prompt;
  static const codec::Record<R> r{"Prompt", {
      required("name", &R::name),
      required("description", &R::description),
      required("arguments", &R::arguments),
  }};
  return r;
}

const codec::Record<ListPromptsResult>& ListPromptsResult::record() {
  using R = ListPromptsResult;
  static const codec::Record<R> r{"ListPromptsResult", {required("prompts", &R::prompts)}};
  return r;
}

const codec::Record<PromptMessage>& PromptMessage::record() {
  using R = PromptMessage;
  // content is one item here, not a list as in CallToolResult.
  static const codec::Record<R> r{"PromptMessage", {required("role", &R::role), required("content", &R::content)}};
  return r;
}

const codec::Record<GetPromptResult>& GetPromptResult::record() {
  using R = GetPromptResult;
  static const codec::Record<R> r{"GetPromptResult", {
      required("description", &R::description),
      required("messages", &R::messages),
  }};
  return r;
}

const codec::Record<Resource>& Resource::record() {
  using R = Resource;
  static const codec::Record<R> r{"Resource", {
      required("uri", &R::uri),
      required("name", &R::name),
      required("description", &R::description),
      required("mimeType", &R::mime_type),
  }};
  return r;
}

const codec::Record<ListResourcesResult>& ListResourcesResult::record() {
  using R = ListResourcesResult;
  static const codec::Record<R> r{"ListResourcesResult", {required("resources", &R::resources)}};
  return r;
}

const codec::Record<ResourceTemplate>& ResourceTemplate::record() {
  using R = ResourceTemplate;
  static const codec::Record<R> r{"ResourceTemplate", {
      required("uriTemplate", &R::uri_template),
      required("name", &R::name),
      required("description", &R::description),
      required("mimeType", &R::mime_type),
  }};
  return r;
}

const codec::Record<ListResourceTemplatesResult>& ListResourceTemplatesResult::record() {
  using R = ListResourceTemplatesResult;
  static const codec::Record<R> r{"ListResourceTemplatesResult",
                                  {required("resourceTemplates", &R::resource_templates)}};
  return r;
}

const codec::Record<ResourceContents>& ResourceContents::record() {
  using R = ResourceContents;
  static const codec::Record<R> r{"ResourceContents", {
      required("uri", &R::uri),
      required("mimeType", &R::mime_type),
      required("text", &R::text),
  }};
  return r;
}

const codec::Record<ReadResourceResult>& ReadResourceResult::record() {
  using R = ReadResourceResult;
  static const codec::Record<R> r{"ReadResourceResult", {required("contents", &R::contents)}};
  return r;
}

const codec::Record<InitializeParams>& InitializeParams::record() {
  using R = InitializeParams;
  // The client's side of initialize, with all three keys; the server reads the same params through
  // InitializeRequest, which takes only the revision.
  static const codec::Record<R> r{"InitializeParams", {
      required("protocolVersion", &R::protocol_version),
      required("capabilities", &R::capabilities),
      required("clientInfo", &R::client_info),
  }};
  return r;
}

const codec::Record<ListToolsParams>& ListToolsParams::record() {
  using R = ListToolsParams;
  // The cursor sent here is the nextCursor that the page before gave, read through
  // ListToolsAnswer.
  static const codec::Record<R> r{"ListToolsParams", {required("cursor", &R::cursor)}};
  return r;
}

const codec::Record<CallToolParams>& CallToolParams::record() {
  using R = CallToolParams;
  static const codec::Record<R> r{"CallToolParams", {required("name", &R::name), required("arguments", &R::arguments)}};
  return r;
}

const codec::Record<InitializeRequest>& InitializeRequest::record() {
  using R = InitializeRequest;
  static const codec::Record<R> r{"InitializeRequest", {required("protocolVersion", &R::protocol_version)}};
  return r;
}

const codec::Record<CallToolRequest>& CallToolRequest::record() {
  using R = CallToolRequest;
  // A call may leave arguments out: defaulted then keeps the ValueNode's null, and the handler
  // decides what that means for the tool.
  static const codec::Record<R> r{"CallToolRequest", {
      required("name", &R::name),
      codec::defaulted("arguments", &R::arguments),
  }};
  return r;
}

const codec::Record<GetPromptRequest>& GetPromptRequest::record() {
  using R = GetPromptRequest;
  static const codec::Record<R> r{"GetPromptRequest", {
      required("name", &R::name),
      codec::defaulted("arguments", &R::arguments),
  }};
  return r;
}

const codec::Record<ReadResourceRequest>& ReadResourceRequest::record() {
  using R = ReadResourceRequest;
  static const codec::Record<R> r{"ReadResourceRequest", {required("uri", &R::uri)}};
  return r;
}

const codec::Record<InitializeAnswer>& InitializeAnswer::record() {
  using R = InitializeAnswer;
  static const codec::Record<R> r{"InitializeAnswer", {required("protocolVersion", &R::protocol_version)}};
  return r;
}

const codec::Record<ListedTool>& ListedTool::record() {
  using R = ListedTool;
  // Only the name is taken; a listed tool's description and schema are passed over, so their shape
  // cannot make the page fail.
  static const codec::Record<R> r{"ListedTool", {required("name", &R::name)}};
  return r;
}

const codec::Record<ListToolsAnswer>& ListToolsAnswer::record() {
  using R = ListToolsAnswer;
  // An absent nextCursor leaves the optional empty. MaybeText keeps a cursor that is given but is
  // no text apart from that case, so that the caller can refuse it instead of taking the page for
  // the last.
  static const codec::Record<R> r{"ListToolsAnswer", {
      required("tools", &R::tools),
      codec::optional("nextCursor", &R::next_cursor),
  }};
  return r;
}

const codec::Record<CallToolAnswer>& CallToolAnswer::record() {
  using R = CallToolAnswer;
  // Both keys may be missing, and the optionals keep that apart from an empty content list and
  // from isError false.
  static const codec::Record<R> r{"CallToolAnswer", {
      codec::optional("content", &R::content),
      codec::optional("isError", &R::is_error),
  }};
  return r;
}

namespace {

// What a content item that is an object says of itself.
struct ContentFields {
  // MaybeText rather than a string: a type that is not text then counts as some other kind of item
  // and does not fail the whole answer.
  std::optional<MaybeText> type;
  ValueNode text;
  static const codec::Record<ContentFields>& record() {
    using R = ContentFields;
    static const codec::Record<R> r{"ContentFields", {
        codec::optional("type", &R::type),
        codec::defaulted("text", &R::text),
    }};
    return r;
  }
};

}  // namespace

}  // namespace infra::mcp

namespace infra::codec {

// Leaves out.text null for an item that is no object or not of type "text", and fails only for a
// text item without a string. {"type":"image"} gives null, {"type":"text","text":""} gives a
// pointer to the empty string, and {"type":"text","text":5} fails.
Status Codec<mcp::AnswerContent>::decode(DecodeContext& ctx, Handle n, mcp::AnswerContent& out) {
  // Cleared first, so that the early returns below never leave a pointer from an earlier use of
  // out.
  out.text = nullptr;
  if (ctx.in.kind(n) != Kind::Mapping) return ok_status();
  mcp::ContentFields fields;
  CORVANE_RETURN_IF_ERROR(mcp::ContentFields::record().decode(ctx, n, fields));
  if (!fields.type || fields.type->text != "text") return ok_status();
  // A missing text is caught here too, since defaulted leaves a null node and null is no string.
  if (!fields.text.value().is_string()) return ctx.fail(mcp::kTextItemWithoutText, kNoPos);
  // Points at the node inside the answer being read, not at a copy, so it holds only as long as
  // that answer is alive and its content unchanged.
  out.text = &fields.text.value();
  return ok_status();
}

}  // namespace infra::codec
