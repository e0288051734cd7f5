/*
 * Ties the keys of a changed file's record to the members that hold them.
 */
#include "infra/gateway/client.h"

namespace infra::gateway::client {

const infra::codec::Record<DiffFile>& DiffFile::record() {
  namespace codec = infra::codec;
  // Built once, on the first call, even when threads race; later calls share it.
  static const codec::Record<DiffFile> r{"DiffFile", {
      codec::required("path", &DiffFile::path),
      codec::required("patch", &DiffFile::patch),
      codec::required("status", &DiffFile::status),
  }};
  return r;
}

}  // namespace infra::gateway::client
