#pragma once
// document.convert: runs the outside converter the request names on one document and answers
// the JSON it prints, unexamined.

#include <string_view>

#include "feature/content/convert.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::document {

using feature::content::DocumentConvertParams;

class DocumentConvertCommand final : public ParamsCommand<DocumentConvertParams> {
 public:
  std::string_view method() const override { return "document.convert"; }
  Runs runs() const override { return Runs::elastic_pool; }  // the converter

 protected:
  infra::Result<nlohmann::json> run(DocumentConvertParams p, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::document
