/*
 * Replaces words that look like identifiers with numbered placeholders and returns the table of
 * replacements. The text is walked once and cut into runs of word characters; is_token and
 * is_skip_word decide whether a run is masked, and token_kind picks one of two placeholder forms.
 * A map from word to placeholder, local to the call, gives a repeated word the same placeholder
 * each time. ASCII is classified by a table and other characters by ICU.
 */
#include "feature/masking/mask.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include "infra/codec/unicode.h"

namespace feature::masking {

namespace {

// Bits that are combined in one table entry: 'A' holds kWord | kUpper = 3, '_' holds kWord |
// kUnderscore = 17, and 0 marks a character that ends a run.
enum : std::uint8_t { kWord = 1, kUpper = 2, kLower = 4, kDigit = 8, kUnderscore = 16 };

constexpr std::array<std::uint8_t, 128> make_ascii_classes() {
  std::array<std::uint8_t, 128> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = kWord | kUpper;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = kWord | kLower;
  for (int c = '0'; c <= '9'; ++c) table[c] = kWord | kDigit;
  table['_'] = kWord | kUnderscore;
  return table;
}
constexpr std::array<std::uint8_t, 128> kAscii = make_ascii_classes();

// Unicode's word characters beyond ASCII, as a Unicode-aware word boundary sees them.
bool is_word_scalar(char32_t c) {
  if (c == infra::codec::kInvalidScalar) return false;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL)) {
    return true;
  }
  return (U_GET_GC_MASK(u) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// Whether a whole ASCII word run is a token: [A-Z][A-Za-z0-9]{2,}, [a-z][a-zA-Z0-9]{2,} or
// [a-z][a-z0-9]*(_[a-z0-9]+)+.
bool is_token(std::string_view run) {
  // The shortest match of each pattern has three characters (Abc, abc, a_b), so one length test
  // serves them all.
  if (run.size() < 3) return false;
  const std::uint8_t first = kAscii[static_cast<unsigned char>(run[0])];
  bool has_underscore = false;
  bool has_upper = false;
  bool after_underscore = false;
  for (std::size_t i = 1; i < run.size(); ++i) {
    const std::uint8_t cls = kAscii[static_cast<unsigned char>(run[i])];
    if (cls & kUnderscore) {
      // Two underscores in a row would leave an empty group, as in a__b.
      if (after_underscore) return false;
      has_underscore = after_underscore = true;
    } else {
      has_upper |= (cls & kUpper) != 0;
      after_underscore = false;
    }
  }
  // An upper-case start allows no underscore, and a digit or underscore at the start fails at the
  // next test. A lower-case start allows mixed case without underscores; with them the run must
  // hold no upper case and not end in one. So getUser and get_user pass, while Get_user, get_User
  // and get_ do not.
  if (first & kUpper) return !has_underscore;
  if (!(first & kLower)) return false;
  if (!has_underscore) return true;
  return !has_upper && !after_underscore;
}

bool is_skip_word(std::string_view token) {
  return std::find(SKIP_WORDS.begin(), SKIP_WORDS.end(), token) != SKIP_WORDS.end();
}

std::string class_placeholder(std::uint32_t n) {
  std::string out = "Class";
  // Added in 64 bits, so a very large n cannot wrap round to a small code. Surrogates have no
  // UTF-8 form: n from 55232 to 57279 would land on them and gets A instead.
  const std::uint64_t code = 64 + static_cast<std::uint64_t>(n);
  const bool scalar = code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  infra::codec::append_utf8(out, scalar ? static_cast<char32_t>(code) : U'A');
  return out;
}

}  // namespace

infra::Result<MaskResult> mask_text(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // The keys are views into the caller's text, so no word is copied during the scan.
  std::unordered_map<std::string_view, std::string> seen;
  // Prose holds a new identifier every few hundred bytes at most; rehashing mid-scan costs more.
  seen.reserve(text.size() / 256 + 16);
  std::uint32_t classes = 0;
  std::uint32_t others = 0;

  MaskResult result;
  result.masked.reserve(text.size());
  const char* copied = begin;  // output holds everything before this
  const char* p = begin;
  while (p < end) {
    // Step over non-word characters; a run starts at the first word character.
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
      if (!(kAscii[byte] & kWord)) {
        ++p;
        continue;
      }
    } else {
      // Decodes through a second pointer, because p must still stand at the character's start if
      // it turns out to begin a run.
      const char* next = p;
      if (!is_word_scalar(infra::codec::decode_utf8(next, end))) {
        p = next;
        continue;
      }
    }
    const char* const run_start = p;
    bool ascii = true;
    while (p < end) {
      const auto b = static_cast<unsigned char>(*p);
      if (b < 0x80) {
        if (!(kAscii[b] & kWord)) break;
        ++p;
        continue;
      }
      const char* next = p;
      if (!is_word_scalar(infra::codec::decode_utf8(next, end))) break;
      // The run goes on through word characters beyond ASCII, so that it is judged whole. Stopping
      // before the last letter of "café" would mask "caf" on its own.
      ascii = false;
      p = next;
    }
    const std::string_view token(run_start, static_cast<std::size_t>(p - run_start));
    // A run that stays needs no copying here; it goes out with the next stretch of untouched text.
    if (!ascii || !is_token(token) || is_skip_word(token)) continue;

    auto [it, inserted] = seen.try_emplace(token);
    // Only the first sight of a word raises a counter, and each form has its own: "getUser Foo
    // getUser" becomes "fn1 ClassA fn1".
    if (inserted) {
      it->second = token_kind(token) ? "fn" + std::to_string(++others)
                                     : class_placeholder(++classes);
    }
    // Writes the untouched text since the last replacement, then the placeholder. Moving copied to
    // the end of the run is what drops the original word.
    result.masked.append(copied, run_start);
    result.masked += it->second;
    copied = p;
  }
  // The tail after the last masked word, or the whole text when nothing was masked.
  result.masked.append(copied, end);
  // Sorted first, so that each insertion lands at the map's end without a search.
  std::vector<std::pair<std::string_view, std::string*>> sorted;
  sorted.reserve(seen.size());
  // The pointers stay valid because nothing is added to seen from here on, and its strings can be
  // moved out below.
  for (auto& [token, placeholder] : seen) sorted.emplace_back(token, &placeholder);
  std::sort(sorted.begin(), sorted.end());
  for (auto& [token, placeholder] : sorted) {
    result.replacements.emplace_hint(result.replacements.end(), std::string(token),
                                     std::move(*placeholder));
  }
  return result;
}

bool token_kind(std::string_view token) {
  if (token.empty()) return true;
  const char* p = token.data();
  const char32_t first = infra::codec::decode_utf8(p, token.data() + token.size());
  if (first == infra::codec::kInvalidScalar) return true;
  // This is ICU's Unicode property, so "É" counts as upper case too, although mask_text passes
  // ASCII words only.
  return !u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_UPPERCASE);
}

}  // namespace feature::masking
