#pragma once
// Small answers that several commands give, written through the codec like every result.

#include <string>

#include "infra/codec/record.h"

namespace rpc::commands {

// {"deleted": bool}: whether there was something to delete.
struct Deleted {
  bool deleted = false;
  static const infra::codec::Record<Deleted>& record();
};

// {"watching": id or path}
struct Watching {
  std::string watching;
  static const infra::codec::Record<Watching>& record();
};

// {"unwatched": id}
struct Unwatched {
  std::string unwatched;
  static const infra::codec::Record<Unwatched>& record();
};

}  // namespace rpc::commands
