#pragma once
// The params knowledge.sync and knowledge.watch share: the knowledge folder and the pattern
// its task ids follow.

#include <optional>
#include <string>

#include "infra/codec/record_fwd.h"

namespace rpc::commands::knowledge {

struct KnowledgePathParams {
  std::string path;
  std::optional<std::string> task_id_pattern;  // absent or null: the stored one or the default
  static const infra::codec::Record<KnowledgePathParams>& record();
};

}  // namespace rpc::commands::knowledge
