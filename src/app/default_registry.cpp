#include <memory>

#include "rpc/commands/agent/agent_delete.h"
#include "rpc/commands/agent/agent_get.h"
#include "rpc/commands/agent/agent_list.h"
#include "rpc/commands/agent/agent_publish.h"
#include "rpc/commands/api/api_probe.h"
#include "rpc/commands/api_target/api_target_delete.h"
#include "rpc/commands/api_target/api_target_get.h"
#include "rpc/commands/api_target/api_target_list.h"
#include "rpc/commands/api_target/api_target_publish.h"
#include "rpc/commands/document/convert.h"
#include "rpc/commands/infographic/notebook_lm.h"
#include "rpc/commands/mcp/mcp_server.h"
#include "rpc/commands/graph/graph_build.h"
#include "rpc/commands/graph/graph_query_subgraph.h"
#include "rpc/commands/graphify/graphify.h"
#include "rpc/commands/ollama/list_models.h"
#include "rpc/commands/ollama/pull.h"
#include "rpc/commands/ollama/stop.h"
#include "rpc/commands/ollama/unload_model.h"
#include "rpc/commands/ping/ping.h"
#include "rpc/commands/presentation/generate.h"
#include "rpc/commands/plugins/plugins_get.h"
#include "rpc/commands/plugins/plugins_list.h"
#include "app/registry.h"
#include "rpc/commands/review/analyze_diff.h"
#include "rpc/commands/runtime/ensure_markitdown.h"
#include "rpc/commands/skills/skills_get.h"
#include "rpc/commands/skills/skills_list.h"
#include "rpc/commands/speech/transcribe.h"
#include "rpc/commands/schema/schema.h"
#include "rpc/commands/source/source.h"
#include "rpc/commands/storage/stats.h"
#include "rpc/commands/export/export.h"
#include "rpc/commands/plan/plan.h"
#include "rpc/commands/knowledge/sync.h"
#include "rpc/commands/workspace/scan.h"
#include "rpc/commands/workflow/workflow_tools_list.h"
#include "rpc/commands/workflow/workflow_audit_list.h"
#include "rpc/commands/workflow/workflow_cancel.h"
#include "rpc/commands/workflow/workflow_delete.h"
#include "rpc/commands/workflow/workflow_get.h"
#include "rpc/commands/workflow/workflow_list.h"
#include "rpc/commands/workflow/workflow_publish.h"
#include "rpc/commands/workflow/workflow_run_delete.h"
#include "rpc/commands/workflow/workflow_run_get.h"
#include "rpc/commands/workflow/workflow_run_list.h"
#include "rpc/commands/workflow/workflow_run_trace.h"
#include "rpc/commands/worktree/worktree.h"

namespace rpc::commands {

// Families register their commands in the order of the method table.
CommandRegistry default_registry() {
  CommandRegistry registry;
  registry.register_command(std::make_unique<PingCommand>());
  registry.register_command(std::make_unique<storage::SchemaCreateCommand>());
  registry.register_command(std::make_unique<storage::SchemaGetCommand>());
  registry.register_command(std::make_unique<storage::SchemaListCommand>());
  registry.register_command(std::make_unique<storage::SchemaDeleteCommand>());
  registry.register_command(std::make_unique<storage::SourceWatchCommand>());
  registry.register_command(std::make_unique<storage::SourceUnwatchCommand>());
  registry.register_command(std::make_unique<storage::SourcePollCommand>());
  registry.register_command(std::make_unique<veyra::export_::ExportDatabaseCommand>());
  registry.register_command(std::make_unique<storage::StorageGetStatsCommand>());
  registry.register_command(std::make_unique<veyra::workspace::WorkspaceScanCommand>());
  registry.register_command(std::make_unique<veyra::sync::GetProjectMapCommand>());
  registry.register_command(std::make_unique<veyra::sync::GetTaskContextCommand>());
  registry.register_command(std::make_unique<veyra::sync::KnowledgeSyncCommand>());
  registry.register_command(std::make_unique<veyra::sync::KnowledgeWatchCommand>());
  registry.register_command(std::make_unique<veyra::plan::PlanGetCommand>());
  registry.register_command(std::make_unique<veyra::plan::PlanPublishCommand>());
  registry.register_command(std::make_unique<document::DocumentConvertCommand>());
  registry.register_command(std::make_unique<speech::SpeechTranscribeCommand>());
  registry.register_command(std::make_unique<presentation::PresentationGenerateCommand>());
  registry.register_command(std::make_unique<infographic::InfographicNotebookLmCommand>());
  registry.register_command(std::make_unique<ollama::OllamaListModelsCommand>());
  registry.register_command(std::make_unique<ollama::OllamaPullModelCommand>());
  registry.register_command(std::make_unique<ollama::OllamaPullStatusCommand>());
  registry.register_command(std::make_unique<ollama::OllamaStopCommand>());
  registry.register_command(std::make_unique<ollama::OllamaUnloadModelCommand>());
  registry.register_command(std::make_unique<worktree::WorktreeListCommand>());
  registry.register_command(std::make_unique<worktree::WorktreeAddCommand>());
  registry.register_command(std::make_unique<worktree::WorktreeRemoveCommand>());
  registry.register_command(std::make_unique<worktree::WorktreeWatchCommand>());
  registry.register_command(std::make_unique<worktree::WorktreeUnwatchCommand>());
  registry.register_command(std::make_unique<worktree::WorktreePollCommand>());
  registry.register_command(std::make_unique<graphify::GraphifyRunCommand>());
  registry.register_command(std::make_unique<graphify::GraphifyStatusCommand>());
  registry.register_command(std::make_unique<graphify::GraphifyProjectQueryCommand>());
  registry.register_command(std::make_unique<runtime::RuntimeEnsureMarkitdownCommand>());
  registry.register_command(std::make_unique<graph::GraphBuildCommand>());
  registry.register_command(std::make_unique<graph::GraphQuerySubgraphCommand>());
  registry.register_command(std::make_unique<skills::SkillsListCommand>());
  registry.register_command(std::make_unique<skills::SkillsGetCommand>());
  registry.register_command(std::make_unique<plugins::PluginsListCommand>());
  registry.register_command(std::make_unique<plugins::PluginsGetCommand>());
  registry.register_command(std::make_unique<review::ReviewAnalyzeDiffCommand>());
  registry.register_command(std::make_unique<agent::AgentListCommand>());
  registry.register_command(std::make_unique<agent::AgentGetCommand>());
  registry.register_command(std::make_unique<agent::AgentPublishCommand>());
  registry.register_command(std::make_unique<agent::AgentDeleteCommand>());
  registry.register_command(std::make_unique<workflow::WorkflowListCommand>());
  registry.register_command(std::make_unique<workflow::WorkflowGetCommand>());
  registry.register_command(std::make_unique<workflow::WorkflowPublishCommand>());
  registry.register_command(std::make_unique<workflow::WorkflowDeleteCommand>());
  registry.register_command(std::make_unique<workflow::WorkflowRunListCommand>());
  registry.register_command(std::make_unique<workflow::WorkflowRunGetCommand>());
  registry.register_command(std::make_unique<workflow::WorkflowRunTraceCommand>());
  registry.register_command(std::make_unique<workflow::WorkflowRunDeleteCommand>());
  registry.register_command(std::make_unique<workflow::WorkflowCancelCommand>());
  registry.register_command(std::make_unique<workflow::WorkflowAuditListCommand>());
  registry.register_command(std::make_unique<workflow::tools::WorkflowToolsListCommand>());
  registry.register_command(std::make_unique<mcp::McpServerListCommand>());
  registry.register_command(std::make_unique<mcp::McpServerTestCommand>());
  registry.register_command(std::make_unique<api::ApiTargetListCommand>());
  registry.register_command(std::make_unique<api::ApiTargetsListCommand>());
  registry.register_command(std::make_unique<api::ApiTargetGetCommand>());
  registry.register_command(std::make_unique<api::ApiTargetPublishCommand>());
  registry.register_command(std::make_unique<api::ApiTargetDeleteCommand>());
  registry.register_command(std::make_unique<api::ApiProbeCommand>());
  return registry;
}

}  // namespace rpc::commands
