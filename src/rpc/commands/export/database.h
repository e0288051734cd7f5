#pragma once
// "export.database": the database's export document written as a pretty JSON file.

#include <optional>
#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

// "export" is a keyword, hence the trailing underscore.
namespace rpc::commands::export_ {

struct ExportParams {
  std::optional<std::string> output_path;  // absent or null: the default export path
  static const infra::codec::Record<ExportParams>& record();
};

using Exported = OneMember<"exported_to", std::string>;

// ExportParams -> {"exported_to": path}, written by export_to_file.
class ExportDatabaseCommand final : public ParamsCommand<ExportParams, Exported> {
 public:
  std::string_view method() const override { return "export.database"; }

 protected:
  infra::Result<Exported> run(ExportParams params, const feature::AppContext& context,
                              const CallContext& call) const override;
};

}  // namespace rpc::commands::export_
