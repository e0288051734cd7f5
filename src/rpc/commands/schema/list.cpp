/*
 * Lists stored records through the schema store, narrowed by an optional kind.
 */
#include "rpc/commands/schema/list.h"

#include <vector>

#include "feature/app_context.h"
#include "feature/schema/schema.h"
#include "feature/schema/store.h"

namespace rpc::commands::schema {

const infra::codec::Record<ListParam>& ListParam::record() {
  static const infra::codec::Record<ListParam> r{
      "ListParam", {infra::codec::optional("kind", &ListParam::kind)}};
  return r;
}

infra::Result<std::vector<feature::schema::SchemaRecord>> SchemaListCommand::run(
    ListParam param, const feature::AppContext& context, const CallContext&) const {
  return feature::schema::list_schemas(context.database(), param.kind);
}

}  // namespace rpc::commands::schema
