#pragma once
// A listing's entries by id, read in precedence order, highest first, so that what a listing's
// total (listing_total.h) leaves out is always of lower precedence than what it keeps. The
// first entry of an id stands: one of lower precedence is neither kept nor counted. An entry the
// total refuses still holds its id, empty, so that no entry of lower precedence shows in its
// place and a listing never shows what a lookup of that id would not. Lives for one listing;
// not shared between threads.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace infra {

template <class Item>
class PrecedenceIndex {
 public:
  // Whether an entry of higher precedence holds `id`, kept or refused.
  bool holds(std::string_view id) const { return by_id_.find(id) != by_id_.end(); }

  // Keeps `item` under `id` unless an entry already holds it.
  void keep(std::string id, Item item) { by_id_.try_emplace(std::move(id), std::move(item)); }

  // Holds `id` for an entry the total refused, unless an entry already holds it.
  void hold(std::string id) { by_id_.try_emplace(std::move(id), std::nullopt); }

  // The entries kept, by id; the refused ones are left out.
  std::map<std::string, Item> take() && {
    std::map<std::string, Item> kept;
    for (auto& [id, item] : by_id_) {
      if (item) kept.emplace_hint(kept.end(), id, std::move(*item));
    }
    return kept;
  }

 private:
  std::map<std::string, std::optional<Item>, std::less<>> by_id_;
};

}  // namespace infra
