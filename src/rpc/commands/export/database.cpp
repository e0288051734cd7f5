/*
 * Exports the context's database to a file and answers with the path written; choosing and writing
 * the file is left to export_to_file().
 */
#include "rpc/commands/export/database.h"

#include "feature/app_context.h"
#include "feature/export/export.h"
#include "infra/codec/paths.h"
#include "rpc/commands/results.h"

namespace rpc::commands::export_ {

namespace codec = infra::codec;

const codec::Record<ExportParams>& ExportParams::record() {
  // An optional key: leaving it out is valid and leaves output_path empty.
  static const codec::Record<ExportParams> r{"ExportParams", {
      codec::path_field(codec::optional("output_path", &ExportParams::output_path)),
  }};
  return r;
}

infra::Result<Exported> ExportDatabaseCommand::run(ExportParams p,
                                                   const feature::AppContext& context,
                                                   const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::filesystem::path target,
                           feature::export_::export_to_file(context.database(), p.output_path));
  // Reports the path export_to_file() returned, since the request may have named none.
  return one_member<"exported_to">(codec::path_text(target));
}

}  // namespace rpc::commands::export_
