#include "rpc/commands/schema/create.h"

#include "feature/app_context.h"
#include "feature/schema/store.h"

namespace rpc::commands::schema {

infra::Result<nlohmann::json> SchemaCreateCommand::run(feature::schema::CreateSchemaInput input,
                                                       const feature::AppContext& context,
                                                       const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(feature::schema::SchemaRecord record,
                           feature::schema::create_schema(*context.database, std::move(input)));
  return infra::codec::encode_json(record);
}

}  // namespace rpc::commands::schema
