#pragma once
// The knowledge commands (choose, mirror and watch the knowledge folder, read one task) and the
// project map (a folder scanned and drawn as a Mermaid flowchart).

#include <cstdint>
#include <optional>
#include <string>

#include "feature/analyzer/mermaid.h"
#include "feature/analyzer/scan.h"
#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::veyra::sync {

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
  infra::Result<nlohmann::json> run(TaskContextParams params, const infra::AppContext& context,
                                    const CallContext& call) const override;
};

// "knowledge.sync": KnowledgePathParams -> {"synced": count}. The path and a given pattern
// are saved before the folder is looked at.
class KnowledgeSyncCommand final : public ParamsCommand<KnowledgePathParams> {
 public:
  std::string_view method() const override { return "knowledge.sync"; }

 protected:
  infra::Result<nlohmann::json> run(KnowledgePathParams params, const infra::AppContext& context,
                                    const CallContext& call) const override;
};

// "knowledge.watch": KnowledgePathParams -> {"watching": path}. Saves path and pattern and
// replaces the knowledge watch; it does not sync.
class KnowledgeWatchCommand final : public ParamsCommand<KnowledgePathParams> {
 public:
  std::string_view method() const override { return "knowledge.watch"; }

 protected:
  infra::Result<nlohmann::json> run(KnowledgePathParams params, const infra::AppContext& context,
                                    const CallContext& call) const override;
};

// Camel-case keys; the options keep the scan's snake-case ones.
struct MapParams {
  std::string path;
  std::optional<feature::analyzer::ScanOptions> options;  // absent or null: the defaults
  std::uint64_t render_depth = feature::analyzer::mermaid::default_render_depth();
  bool dirs_only = feature::analyzer::mermaid::default_dirs_only();
  static const infra::codec::Record<MapParams>& record();
};

// "get_project_map": MapParams -> ProjectMapResult, scanning 8 levels when the options give no
// depth. A path that is no folder: InvalidParams "not a directory: {path}".
class GetProjectMapCommand final : public ParamsCommand<MapParams> {
 public:
  std::string_view method() const override { return "get_project_map"; }

 protected:
  infra::Result<nlohmann::json> run(MapParams params, const infra::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::veyra::sync
