#include "rpc/commands/document/convert.h"

#include "feature/app_context.h"
#include "feature/content/convert.h"
#include "infra/process/supervisor.h"

namespace rpc::commands::document {

namespace codec = infra::codec;

namespace {
constexpr char kRebuildHint[] = "Rebuild the extension with: pnpm run build:mac";
}  // namespace

const codec::Record<DocumentConvertParams>& DocumentConvertParams::record() {
  static const codec::Record<DocumentConvertParams> r{
      "DocumentConvertParams",
      {codec::required("filePath", &DocumentConvertParams::file_path),
       codec::optional("converterPath", &DocumentConvertParams::converter_path)},
      codec::Positional::complete};
  return r;
}

infra::Result<nlohmann::json> DocumentConvertCommand::run(DocumentConvertParams p,
                                                          const feature::AppContext& context,
                                                          const CallContext& call) const {
  if (!p.converter_path) {
    return infra::AppError::invalid_params(std::string("converterPath is required. ") + kRebuildHint);
  }
  if (p.converter_path->find("{{") != std::string::npos) {
    return infra::AppError::invalid_params(std::string("converterPath was not resolved. ") + kRebuildHint);
  }
  if (!context.supervisor) return infra::AppError::internal("process supervisor unavailable");
  return feature::content::run_document_convert(*context.supervisor, *p.converter_path, p.file_path,
                                                call.cancel);
}

}  // namespace rpc::commands::document
