#include "rpc/commands/schema/get.h"

#include <optional>

#include "feature/app_context.h"
#include "feature/schema/schema.h"
#include "feature/schema/store.h"

namespace rpc::commands::schema {

infra::Result<nlohmann::json> SchemaGetCommand::run(IdParam param, const feature::AppContext& context,
                                                    const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::optional<feature::schema::SchemaRecord> record,
                           feature::schema::get_schema(*context.database, param.id));
  return infra::codec::encode_json(record);
}

}  // namespace rpc::commands::schema
