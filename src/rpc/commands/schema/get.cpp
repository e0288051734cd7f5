/*
 * Looks up one record by id in the schema store; an empty optional is a successful answer, kept
 * apart from a store error.
 */
#include "rpc/commands/schema/get.h"

#include <optional>

#include "feature/app_context.h"
#include "feature/schema/schema.h"
#include "feature/schema/store.h"

namespace rpc::commands::schema {

infra::Result<std::optional<feature::schema::SchemaRecord>> SchemaGetCommand::run(
    IdParam param, const feature::AppContext& context, const CallContext&) const {
  return feature::schema::get_schema(context.database(), param.id);
}

}  // namespace rpc::commands::schema
