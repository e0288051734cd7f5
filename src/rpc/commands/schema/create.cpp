/*
 * Moves the decoded input into the schema store's create call and returns the stored record or the
 * store's error as it comes.
 */
#include "rpc/commands/schema/create.h"

#include "feature/app_context.h"
#include "feature/schema/store.h"

namespace rpc::commands::schema {

infra::Result<feature::schema::SchemaRecord> SchemaCreateCommand::run(
    feature::schema::CreateSchemaInput input, const feature::AppContext& context, const CallContext&) const {
  return feature::schema::create_schema(context.database(), std::move(input));
}

}  // namespace rpc::commands::schema
