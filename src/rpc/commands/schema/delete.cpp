/*
 * Deletes by id through the schema store and reports the store's flag.
 */
#include "rpc/commands/schema/delete.h"

#include "feature/app_context.h"
#include "feature/schema/store.h"
#include "rpc/commands/results.h"

namespace rpc::commands::schema {

infra::Result<Deleted> SchemaDeleteCommand::run(IdParam param, const feature::AppContext& context,
                                                const CallContext&) const {
  // False is a normal answer, {"deleted": false}; only a failed store call returns an error here.
  CORVANE_ASSIGN_OR_RETURN(bool deleted, feature::schema::delete_schema(context.database(), param.id));
  return one_member<"deleted">(deleted);
}

}  // namespace rpc::commands::schema
