/*
 * Implements four commands over the schema store, from decoded params to a JSON value. Each run()
 * calls one store function with the context's database, returns early on an error, and otherwise
 * encodes what came back. The commands keep no state of their own; what they share is the
 * database.
 */
#include "rpc/commands/schema/schema.h"

#include "feature/app_context.h"
#include "feature/schema/schema.h"
#include "feature/schema/store.h"
#include "rpc/commands/results.h"

namespace rpc::commands::schema {

namespace codec = infra::codec;
using infra::Result;
using nlohmann::json;

const codec::Record<IdParam>& IdParam::record() {
  // The id params serve both get and delete, so a change to this record changes both requests.
  static const codec::Record<IdParam> r{"IdParam", {codec::required("id", &IdParam::id)}};
  return r;
}

const codec::Record<ListParam>& ListParam::record() {
  static const codec::Record<ListParam> r{"ListParam", {codec::optional("kind", &ListParam::kind)}};
  return r;
}

Result<json> SchemaCreateCommand::run(feature::schema::CreateSchemaInput input,
                                      const feature::AppContext& context, const CallContext&) const {
  // context.database is dereferenced here and in the other commands, so it must be set before any
  // of them runs.
  CORVANE_ASSIGN_OR_RETURN(feature::schema::SchemaRecord record,
                           feature::schema::create_schema(*context.database, std::move(input)));
  return codec::encode_json(record);
}

Result<json> SchemaGetCommand::run(IdParam param, const feature::AppContext& context,
                                   const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::optional<feature::schema::SchemaRecord> record,
                           feature::schema::get_schema(*context.database, param.id));
  // The optional itself is encoded, so an id with no record gives null and not an error.
  return codec::encode_json(record);
}

Result<json> SchemaListCommand::run(ListParam param, const feature::AppContext& context,
                                    const CallContext&) const {
  // param.kind is passed as an optional: {"kind": "a"} asks for that kind, {} leaves the choice
  // open.
  CORVANE_ASSIGN_OR_RETURN(std::vector<feature::schema::SchemaRecord> records,
                           feature::schema::list_schemas(*context.database, param.kind));
  return codec::encode_json(records);
}

Result<json> SchemaDeleteCommand::run(IdParam param, const feature::AppContext& context,
                                      const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(bool deleted, feature::schema::delete_schema(*context.database, param.id));
  // The flag is wrapped as an object, so a client reads {"deleted": true} and not a bare boolean.
  return one_member<"deleted">(deleted);
}

}  // namespace rpc::commands::schema
