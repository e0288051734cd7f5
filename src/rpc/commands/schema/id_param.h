#pragma once
// The params schema.get and schema.delete share: one document's id.

#include <string>

#include "infra/codec/record_fwd.h"

namespace rpc::commands::schema {

struct IdParam {
  std::string id;
  static const infra::codec::Record<IdParam>& record();
};

}  // namespace rpc::commands::schema
