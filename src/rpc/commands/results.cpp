/*
 * Gives the codec the shape of three one-key answers, each described by a key and a pointer to the
 * member that holds its value.
 */
#include "rpc/commands/results.h"

namespace rpc::commands {

namespace codec = infra::codec;

const codec::Record<Deleted>& Deleted::record() {
  // Built on the first call and shared by reference afterwards; C++ makes this initialization safe
  // across threads.
  static const codec::Record<Deleted> r{"Deleted", {codec::required("deleted", &Deleted::deleted)}};
  return r;
}

const codec::Record<Watching>& Watching::record() {
  static const codec::Record<Watching> r{"Watching",
                                         {codec::required("watching", &Watching::watching)}};
  return r;
}

const codec::Record<Unwatched>& Unwatched::record() {
  static const codec::Record<Unwatched> r{"Unwatched",
                                          {codec::required("unwatched", &Unwatched::unwatched)}};
  return r;
}

}  // namespace rpc::commands
