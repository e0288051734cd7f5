#pragma once
// The sizes a buffer of our own is tested at: around each of its internal block, piece or chunk
// sizes, where a piece that does not fit the block in turn shows; and texts of those sizes
// whose every byte tells where it stands, so that a byte lost, doubled or moved shows too.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace test_support {

// 0 and 1, and b-1, b, b+1, 2b-1 and 2b+1 for each size b, ascending, each once.
inline std::vector<std::size_t> sizes_around(const std::vector<std::size_t>& sizes) {
  std::set<std::size_t> out{0, 1};
  for (std::size_t b : sizes) {
    if (b == 0) continue;
    out.insert({b - 1, b, b + 1, 2 * b - 1, 2 * b + 1});
  }
  return {out.begin(), out.end()};
}

// `n` printable ASCII bytes (no line feed, no quote or backslash), the byte at i depending on i
// and on i / 95, so that no shift of a stretch of it reads the same.
inline std::string patterned(std::size_t n, std::size_t seed = 0) {
  std::string text(n, ' ');
  for (std::size_t i = 0; i < n; ++i) {
    char c = static_cast<char>('#' + (i + seed + (i / 89) * 7) % 89);
    if (c == '\\') c = '~';
    text[i] = c;
  }
  return text;
}

}  // namespace test_support
