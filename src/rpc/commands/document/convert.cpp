/*
 * Runs the requested converter on a file through the context's supervisor and returns its JSON or
 * error.
 */
#include "rpc/commands/document/convert.h"

#include "feature/app_context.h"
#include "feature/content/convert.h"

namespace rpc::commands::document {

infra::Result<nlohmann::json> DocumentConvertCommand::run(DocumentConvertParams p,
                                                          const feature::AppContext& context,
                                                          const CallContext& call) const {
  // The call's cancel token goes along so that a stopped call can reach the running conversion.
  return feature::content::convert_document(context.supervisor(), p.converter_path, p.file_path,
                                            call.cancel);
}

}  // namespace rpc::commands::document
