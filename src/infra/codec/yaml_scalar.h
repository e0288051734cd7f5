#pragma once
// YAML scalars, both ways. Reading: a plain scalar resolves by the YAML 1.2 core schema (null:
// "", "~", null/Null/NULL; booleans: true/True/TRUE, false/False/FALSE; integers: decimal, 0o
// octal, 0x hex; floats: decimal, .inf/-.inf/.nan); everything else is text. Writing: a text
// is plain only where no reader, YAML 1.1 ones included, could take it for another kind, else
// quoted; a float is written so that every reader takes it for one.

#include <cstdint>
#include <string>
#include <string_view>

#include "infra/codec/input.h"

namespace infra::codec {

// A plain scalar resolved by the core schema: its kind and, for a number or a boolean, its value.
struct YamlScalar {
  Kind kind = Kind::String;
  union {
    std::uint64_t u;
    std::int64_t i;
    double f;
    bool b;
  } number{0};
};
YamlScalar resolve_plain_scalar(std::string_view s);

// What a text holds that decides how it may be written.
struct YamlTextScan {
  bool valid = true;      // valid UTF-8
  bool escapes = false;   // characters that only a double-quoted text can hold
  bool newline = false;
  bool tab = false;
};
YamlTextScan scan_yaml_text(std::string_view s);

// Appends `s` plain where it reads back as the same text, else single-quoted where it can be,
// else double-quoted. `t` is scan_yaml_text(s).
void append_yaml_text(std::string& out, std::string_view s, const YamlTextScan& t);
// Appends `s` double-quoted, escaping what a reader would take as a break or must not meet raw;
// invalid UTF-8 as U+FFFD.
void append_yaml_double_quoted(std::string& out, std::string_view s);
// A multi-line text can be a literal block when nothing in it needs an escape and its first
// line does not start with blanks (which would read as indentation).
bool yaml_literal_ok(std::string_view s, const YamlTextScan& t);
// A float that every YAML reader takes for one: "1e20" gets a fraction and a signed exponent
// (1.0e+20); .nan, .inf and -.inf.
void append_yaml_float(std::string& out, double d);

}  // namespace infra::codec
