/*
 * Describes the folder path and optional id pattern of a knowledge request. The path is required
 * and goes through the path rules, while the pattern may be missing.
 */
#include "rpc/commands/knowledge/path_params.h"

#include "infra/codec/record.h"

namespace rpc::commands::knowledge {

namespace codec = infra::codec;

const codec::Record<KnowledgePathParams>& KnowledgePathParams::record() {
  static const codec::Record<KnowledgePathParams> r{"KnowledgePathParams", {
      codec::path_field(codec::required("path", &KnowledgePathParams::path), codec::kNotADirectory),
      codec::optional("taskIdPattern", &KnowledgePathParams::task_id_pattern),
  }};
  return r;
}

}  // namespace rpc::commands::knowledge
