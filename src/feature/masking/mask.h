#pragma once
// Identifier masking: before a prompt leaves for a cloud model, the words in it that may name
// code are replaced by neutral placeholders. Pure text work: no I/O, no state between calls,
// safe to call from any number of threads.

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "infra/result.h"

namespace feature::masking {

// The masked text and every token replaced, mapped to its placeholder, in byte order of the
// tokens (so the map's JSON form lists them sorted).
struct MaskResult {
  std::string masked;
  std::map<std::string, std::string> replacements;
};

// Words never masked, compared case-sensitively.
inline constexpr std::array<std::string_view, 23> SKIP_WORDS = {
    "the",  "and",    "for",  "with",   "from",   "this",   "that",  "true",
    "false", "null",  "None", "Some",   "String", "Int",    "Bool",  "void",
    "return", "async", "await", "const", "let",    "var",    "function"};

// A token is a maximal run of word characters (Unicode letters, marks, decimal digits,
// connector punctuation, join controls) that is all ASCII and is one of: an upper-case letter
// then two or more letters or digits; the same after a lower-case letter; or snake case (a
// lower-case letter, lower-case letters or digits, then groups of "_" and lower-case letters or
// digits). Invalid UTF-8 bytes are not word characters and are copied unchanged.
//
// Each token outside SKIP_WORDS becomes "Class" and one character (code 64 + n, so A for the
// first, "[" for the 27th; A where that code is no character) when it begins upper case, else
// "fn" and n, n counting the distinct tokens of each form within this call. One pass, linear in
// the text. Never fails; the Result is part of the contract for callers.
infra::Result<MaskResult> mask_text(std::string_view text);

// True (the "fn" form) unless the token's first character is upper case; true when empty.
bool token_kind(std::string_view token);

}  // namespace feature::masking
