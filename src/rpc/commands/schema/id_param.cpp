/*
 * Describes the one-field id params to the codec; "id" is required, so a request without it is
 * refused.
 */
#include "rpc/commands/schema/id_param.h"

#include "infra/codec/record.h"

namespace rpc::commands::schema {

const infra::codec::Record<IdParam>& IdParam::record() {
  static const infra::codec::Record<IdParam> r{"IdParam", {infra::codec::required("id", &IdParam::id)}};
  return r;
}

}  // namespace rpc::commands::schema
