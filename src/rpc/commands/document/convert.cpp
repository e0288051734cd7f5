#include "rpc/commands/document/convert.h"

#include "feature/app_context.h"
#include "feature/content/convert.h"

namespace rpc::commands::document {

namespace codec = infra::codec;

const codec::Record<DocumentConvertParams>& DocumentConvertParams::record() {
  static const codec::Record<DocumentConvertParams> r{
      "DocumentConvertParams",
      {codec::path_field(codec::required("filePath", &DocumentConvertParams::file_path), codec::kFileNotFound),
       codec::path_field(codec::optional("converterPath", &DocumentConvertParams::converter_path),
                         feature::content::kConverterNotFound)},
      codec::Positional::complete};
  return r;
}

infra::Result<nlohmann::json> DocumentConvertCommand::run(DocumentConvertParams p,
                                                          const feature::AppContext& context,
                                                          const CallContext& call) const {
  return feature::content::convert_document(context.supervisor(), p.converter_path, p.file_path,
                                            call.cancel);
}

}  // namespace rpc::commands::document
