#pragma once
// document.convert: runs the outside converter the request names on one document and answers
// the JSON it prints, unexamined.

#include <optional>
#include <string>
#include <string_view>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::document {

struct DocumentConvertParams {
  std::string file_path;
  std::optional<std::string> converter_path;
  // JSON: filePath (required), converterPath; as an array both elements are needed.
  static const infra::codec::Record<DocumentConvertParams>& record();
};

class DocumentConvertCommand final : public ParamsCommand<DocumentConvertParams> {
 public:
  std::string_view method() const override { return "document.convert"; }
  Runs runs() const override { return Runs::elastic_pool; }  // the converter

 protected:
  infra::Result<nlohmann::json> run(DocumentConvertParams p, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::document
