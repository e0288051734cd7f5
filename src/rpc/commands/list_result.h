#pragma once
// The result of a catalog list command: {key: items}, or, when the request gives a limit or a
// cursor, one page of them and "nextCursor" (text, or null after the last page).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infra/codec/record.h"
#include "infra/codec/variants.h"
#include "infra/util/paginate.h"

namespace rpc::commands {

template <class T, infra::codec::FixedText Key>
struct ListPage {
  std::vector<T> items;
  // Absent when the request asked for no page; null after the last page.
  std::optional<std::optional<std::string>> next_cursor;

  static const infra::codec::Record<ListPage>& record() {
    namespace codec = infra::codec;
    static const codec::Record<ListPage> r{"ListPage", {
        codec::required(std::string(Key.view()), &ListPage::items),
        codec::optional("nextCursor", &ListPage::next_cursor),
    }};
    return r;
  }
};

template <infra::codec::FixedText Key, class T>
ListPage<T, Key> list_result(std::vector<T> items, std::optional<std::uint64_t> limit,
                             const std::optional<std::string>& cursor) {
  if (!limit && !cursor) return {std::move(items), std::nullopt};
  auto page = infra::util::paginate(std::move(items), limit, cursor);
  return {std::move(page.items), std::move(page.next_cursor)};
}

}  // namespace rpc::commands
