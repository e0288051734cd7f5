#include "rpc/commands/schema/schema.h"

#include "infra/codec/uuid.h"
#include "feature/app_context.h"
#include "feature/schema/schema.h"
#include "infra/storage/provider.h"

namespace rpc::commands::storage {

namespace codec = infra::codec;
using infra::Result;
using nlohmann::json;

const codec::Record<IdParam>& IdParam::record() {
  static const codec::Record<IdParam> r{"IdParam", {codec::required("id", &IdParam::id)}};
  return r;
}

const codec::Record<ListParam>& ListParam::record() {
  static const codec::Record<ListParam> r{"ListParam", {codec::optional("kind", &ListParam::kind)}};
  return r;
}

Result<json> SchemaCreateCommand::run(infra::CreateSchemaInput input,
                                      const infra::AppContext& context, const CallContext&) const {
  const auto now = codec::now();
  infra::SchemaRecord record{codec::new_uuid_v4(), std::move(input.kind), std::move(input.name),
                             std::move(input.data), now, now};
  CORVANE_RETURN_IF_ERROR(context.storage->put_schema(record));
  return codec::encode_json(record);
}

Result<json> SchemaGetCommand::run(IdParam param, const infra::AppContext& context,
                                   const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::optional<infra::SchemaRecord> record,
                           context.storage->get_schema(param.id));
  return record ? codec::encode_json(*record) : json(nullptr);
}

Result<json> SchemaListCommand::run(ListParam param, const infra::AppContext& context,
                                    const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::vector<infra::SchemaRecord> records,
                           context.storage->list_schemas(param.kind));
  return codec::encode_json(records);
}

Result<json> SchemaDeleteCommand::run(IdParam param, const infra::AppContext& context,
                                      const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(bool deleted, context.storage->delete_schema(param.id));
  return json{{"deleted", deleted}};
}

}  // namespace rpc::commands::storage
