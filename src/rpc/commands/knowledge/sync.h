#pragma once
// The knowledge commands: choose, mirror and watch the knowledge folder, read one task.

#include <optional>
#include <string>

#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::knowledge {

struct KnowledgePathParams {
  std::string path;
  std::optional<std::string> task_id_pattern;  // absent or null: the stored one or the default
  static const infra::codec::Record<KnowledgePathParams>& record();
};

struct TaskContextParams {
  std::string task_id;
  static const infra::codec::Record<TaskContextParams>& record();
};

// "get_task_context": TaskContextParams -> {"content", "filePath", "taskId", "updatedAt"}.
class GetTaskContextCommand final : public ParamsCommand<TaskContextParams> {
 public:
  std::string_view method() const override { return "get_task_context"; }

 protected:
  infra::Result<nlohmann::json> run(TaskContextParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

// "knowledge.sync": KnowledgePathParams -> {"synced": count}. The path and a given pattern
// are saved before the folder is looked at.
class KnowledgeSyncCommand final : public ParamsCommand<KnowledgePathParams> {
 public:
  std::string_view method() const override { return "knowledge.sync"; }

 protected:
  infra::Result<nlohmann::json> run(KnowledgePathParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

// "knowledge.watch": KnowledgePathParams -> {"watching": path}. Saves path and pattern and
// replaces the knowledge watch; it does not sync.
class KnowledgeWatchCommand final : public ParamsCommand<KnowledgePathParams> {
 public:
  std::string_view method() const override { return "knowledge.watch"; }

 protected:
  infra::Result<nlohmann::json> run(KnowledgePathParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::knowledge
