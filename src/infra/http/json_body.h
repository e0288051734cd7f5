#pragma once
// The last two body refusals of every JSON route, after the server's 415/413/400 checks:
// 400 when the text is not JSON (the reader's message, with line and column), 422 when the
// JSON does not fit the record (the path of the offending field, then the message). The body
// is read as a request: null stands for a key left out.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "infra/codec/json_reader.h"
#include "infra/codec/record.h"
#include "infra/http/route.h"

namespace infra::http {

// The 422 refusal of a parsed body that does not fit T, or T.
template <class T>
std::variant<T, Response> decode_json_document_body(const codec::JsonDocument& doc) {
  std::string path;
  auto value = codec::decode_request_document<T>(doc, &path);
  if (!value.ok()) return json_shape_refusal(path, value.error().message());
  return std::move(value).value();
}

template <class T>
std::variant<T, Response> decode_json_body(std::string_view body) {
  auto doc = codec::read_json(body);
  if (!doc.ok()) return json_syntax_refusal(doc.error().message());
  return decode_json_document_body<T>(*doc);
}

}  // namespace infra::http
