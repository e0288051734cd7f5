#pragma once
// A free value held as its compact text, object keys sorted (what to_compact of a json value
// writes): a record's text writer copies it as it stands, so a large value read for an answer
// costs its text, not a tree of its values. Its other forms parse the text again
// (field_codecs.h).

#include <string>

namespace infra::codec {

struct JsonText {
  std::string text = "null";
  bool operator==(const JsonText&) const = default;
};

}  // namespace infra::codec
