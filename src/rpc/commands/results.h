#pragma once
// {key: value}, the answer of the many commands that report one thing ({"deleted": true},
// {"watching": id}, {"runs": [...]}): a record, written through the codec like every result.

#include <string>
#include <type_traits>
#include <utility>

#include "infra/codec/record.h"
#include "infra/codec/variants.h"

namespace rpc::commands {

template <infra::codec::FixedText Key, class T>
struct OneMember {
  T value;
  static const infra::codec::Record<OneMember>& record() {
    static const infra::codec::Record<OneMember> r{
        "OneMember", {infra::codec::required(std::string(Key.view()), &OneMember::value)}};
    return r;
  }
};

template <infra::codec::FixedText Key, class T>
OneMember<Key, std::decay_t<T>> one_member(T&& value) {
  return {std::forward<T>(value)};
}

// {"deleted": whether there was something to delete}.
using Deleted = OneMember<"deleted", bool>;

}  // namespace rpc::commands
