/*
 * Defines a three-level record: a Sheet holds Items, and an Item holds a Pos and a free JSON
 * value. The static record() of a type lists its fields by key and member pointer, which is what
 * the codec walks to read and write it. Equality runs down the same nesting, so comparing two
 * Sheets ends in the comparison of Pos.
 */
#pragma once
// Records the YAML tests read and write: nested records, free values, optional, defaulted and
// positional fields.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/codec/record.h"

namespace infra::codec::yaml_sheet {

struct Pos {
  double x = 0;
  double y = 0;
  bool operator==(const Pos& o) const {
    // NaN differs from itself under ==, so without the isnan case a NaN coordinate could not
    // compare equal after a round trip.
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    return same(x, o.x) && same(y, o.y);
  }
  static const Record<Pos>& record() {
    static const Record<Pos> r{"Pos", {required("x", &Pos::x), required("y", &Pos::y)}, Positional::complete};
    return r;
  }
};

struct Item {
  std::string id;
  Pos position;
  json data;
  bool operator==(const Item&) const = default;
  static const Record<Item>& record() {
    static const Record<Item> r{"Item", {
        required("id", &Item::id), required("position", &Item::position), required("data", &Item::data),
    }, Positional::complete};
    return r;
  }
};

struct Sheet {
  std::string id;
  std::string name;
  std::optional<std::string> note;
  std::vector<Item> items;
  std::vector<std::string> tags;
  bool flag = false;
  std::uint32_t version = 0;
  std::map<std::string, std::string> env;
  bool operator==(const Sheet&) const = default;
  // The list is built once, on the first call, and later calls return the same object.
  static const Record<Sheet>& record() {
    static const Record<Sheet> r{"Sheet", {
        required("id", &Sheet::id),
        required("name", &Sheet::name),
        optional("note", &Sheet::note),
        required("items", &Sheet::items),
        defaulted("tags", &Sheet::tags),
        defaulted("flag", &Sheet::flag),
        required("version", &Sheet::version),
        defaulted("env", &Sheet::env),
    }, Positional::complete};
    return r;
  }
};

}  // namespace infra::codec::yaml_sheet
