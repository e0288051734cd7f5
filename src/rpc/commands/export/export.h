#pragma once
// "export.database": the database's export document written as a pretty JSON file.

#include <filesystem>
#include <optional>
#include <string>

#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

// "export" is a keyword, hence the trailing underscore.
namespace rpc::commands::export_ {

struct ExportParams {
  std::optional<std::string> output_path;  // absent or null: default_export_path()
  static const infra::codec::Record<ExportParams>& record();
};

// "export.json" in the application's local data folder, beside the default database.
std::filesystem::path default_export_path();

// ExportParams -> {"exported_to": path}. The file is replaced whole: on any failure (Export,
// with the system's text) the previous file stays as it was. A link at the path stays a link
// and the file it names is replaced; missing folders on the way are created.
class ExportDatabaseCommand final : public ParamsCommand<ExportParams> {
 public:
  std::string_view method() const override { return "export.database"; }

 protected:
  infra::Result<nlohmann::json> run(ExportParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::export_
