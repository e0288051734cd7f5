#pragma once
// paginate: cuts one page out of a list that a list command has already built and sorted.
// The cursor is the decimal offset of the page's first item; clients treat it as opaque.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace infra::util {

inline constexpr std::uint64_t kMinPageSize = 1;
inline constexpr std::uint64_t kMaxPageSize = 100;

template <class T>
struct Page {
  std::vector<T> items;
  std::optional<std::string> next_cursor;
};

// The offset a cursor names: an unsigned decimal with an optional leading "+", nothing else.
// Anything that does not read that way (also a value beyond 64 bits) counts as 0.
std::uint64_t cursor_offset(std::optional<std::string_view> cursor);

// Items from the cursor's offset on, at most `limit` of them (absent: all items; clamped to
// 1..100), in input order. A page that is full carries the cursor of the next one, so the
// request after a full last page gets an empty page without a cursor. Never fails.
template <class T>
Page<T> paginate(std::vector<T> items, std::optional<std::uint64_t> limit,
                 std::optional<std::string_view> cursor) {
  const std::uint64_t offset = cursor_offset(cursor);
  std::uint64_t size = limit.value_or(items.size());
  if (size < kMinPageSize) size = kMinPageSize;
  if (size > kMaxPageSize) size = kMaxPageSize;

  Page<T> page;
  if (offset >= items.size()) return page;
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(offset);
  const std::uint64_t count = std::min<std::uint64_t>(size, items.size() - offset);
  page.items.assign(std::make_move_iterator(first),
                    std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
  if (count == size) page.next_cursor = std::to_string(offset + size);
  return page;
}

}  // namespace infra::util
