/*
 * Builds the table of commands that callers reach by method name. default_registry() makes one
 * object of each command class, hands it to a fresh CommandRegistry and returns that registry by
 * value. No method name is passed along, so the name a command answers to has to come from the
 * command object itself. The commands take no constructor arguments either: params, application
 * context and call context arrive with each dispatch, as in RegistryRunner::run. A new command
 * needs two edits here, its header among the includes and its own register_command line; with the
 * include alone the program still builds, but the registry does not hold the command.
 */
#include "app/default_registry.h"

#include <memory>

#include "rpc/commands/agent/delete.h"
#include "rpc/commands/agent/get.h"
#include "rpc/commands/agent/list.h"
#include "rpc/commands/agent/publish.h"
#include "rpc/commands/api/probe.h"
#include "rpc/commands/api/targets_list.h"
#include "rpc/commands/api_target/delete.h"
#include "rpc/commands/api_target/get.h"
#include "rpc/commands/api_target/list.h"
#include "rpc/commands/api_target/publish.h"
#include "rpc/commands/document/convert.h"
#include "rpc/commands/export/database.h"
#include "rpc/commands/graph/build.h"
#include "rpc/commands/graph/query_subgraph.h"
#include "rpc/commands/graphify/project_query.h"
#include "rpc/commands/graphify/run.h"
#include "rpc/commands/graphify/status.h"
#include "rpc/commands/infographic/notebook_lm.h"
#include "rpc/commands/knowledge/get_task_context.h"
#include "rpc/commands/knowledge/sync.h"
#include "rpc/commands/knowledge/watch.h"
#include "rpc/commands/mcp/server_list.h"
#include "rpc/commands/mcp/server_test.h"
#include "rpc/commands/ollama/list_models.h"
#include "rpc/commands/ollama/pull_model.h"
#include "rpc/commands/ollama/pull_status.h"
#include "rpc/commands/ollama/stop.h"
#include "rpc/commands/ollama/unload_model.h"
#include "rpc/commands/ping/ping.h"
#include "rpc/commands/plan/get.h"
#include "rpc/commands/plan/publish.h"
#include "rpc/commands/plugins/get.h"
#include "rpc/commands/plugins/list.h"
#include "rpc/commands/presentation/generate.h"
#include "rpc/commands/review/analyze_diff.h"
#include "rpc/commands/runtime/ensure_markitdown.h"
#include "rpc/commands/schema/create.h"
#include "rpc/commands/schema/delete.h"
#include "rpc/commands/schema/get.h"
#include "rpc/commands/schema/list.h"
#include "rpc/commands/skills/get.h"
#include "rpc/commands/skills/list.h"
#include "rpc/commands/source/poll.h"
#include "rpc/commands/source/unwatch.h"
#include "rpc/commands/source/watch.h"
#include "rpc/commands/speech/transcribe.h"
#include "rpc/commands/storage/get_stats.h"
#include "rpc/commands/workflow/audit_list.h"
#include "rpc/commands/workflow/cancel.h"
#include "rpc/commands/workflow/delete.h"
#include "rpc/commands/workflow/get.h"
#include "rpc/commands/workflow/list.h"
#include "rpc/commands/workflow/publish.h"
#include "rpc/commands/workflow/run_delete.h"
#include "rpc/commands/workflow/run_get.h"
#include "rpc/commands/workflow/run_list.h"
#include "rpc/commands/workflow/run_trace.h"
#include "rpc/commands/workflow/tools_list.h"
#include "rpc/commands/workspace/get_project_map.h"
#include "rpc/commands/workspace/scan.h"
#include "rpc/commands/worktree/add.h"
#include "rpc/commands/worktree/list.h"
#include "rpc/commands/worktree/poll.h"
#include "rpc/commands/worktree/remove.h"
#include "rpc/commands/worktree/unwatch.h"
#include "rpc/commands/worktree/watch.h"

namespace app {

namespace commands = rpc::commands;

// Registered family by family, each in the order its methods were added.
CommandRegistry default_registry() {
  // Filled as a local and handed out only when complete: if a constructor or an allocation throws
  // midway, the registry is destroyed with the commands it already owns, and no caller sees a
  // half-filled one.
  CommandRegistry registry;
  // Each unique_ptr is a temporary that passes ownership in the call, so this function keeps no
  // pointer to a command once it is registered.
  registry.register_command(std::make_unique<commands::ping::PingCommand>());
  registry.register_command(std::make_unique<commands::schema::SchemaCreateCommand>());
  registry.register_command(std::make_unique<commands::schema::SchemaGetCommand>());
  registry.register_command(std::make_unique<commands::schema::SchemaListCommand>());
  registry.register_command(std::make_unique<commands::schema::SchemaDeleteCommand>());
  // The worktree family further down has watch, unwatch and poll classes too; the namespace and
  // the class prefix keep the two sets apart.
  registry.register_command(std::make_unique<commands::source::SourceWatchCommand>());
  registry.register_command(std::make_unique<commands::source::SourceUnwatchCommand>());
  registry.register_command(std::make_unique<commands::source::SourcePollCommand>());
  // The namespace ends in an underscore because export is a C++ keyword and cannot name a
  // namespace; the header's folder is plain "export".
  registry.register_command(std::make_unique<commands::export_::ExportDatabaseCommand>());
  registry.register_command(std::make_unique<commands::storage::StorageGetStatsCommand>());
  registry.register_command(std::make_unique<commands::workspace::WorkspaceScanCommand>());
  // This class and GetTaskContextCommand below lack the family prefix their neighbours carry, so
  // only the namespace tells which family they belong to.
  registry.register_command(std::make_unique<commands::workspace::GetProjectMapCommand>());
  registry.register_command(std::make_unique<commands::knowledge::GetTaskContextCommand>());
  registry.register_command(std::make_unique<commands::knowledge::KnowledgeSyncCommand>());
  registry.register_command(std::make_unique<commands::knowledge::KnowledgeWatchCommand>());
  registry.register_command(std::make_unique<commands::plan::PlanGetCommand>());
  registry.register_command(std::make_unique<commands::plan::PlanPublishCommand>());
  registry.register_command(std::make_unique<commands::document::DocumentConvertCommand>());
  registry.register_command(std::make_unique<commands::speech::SpeechTranscribeCommand>());
  registry.register_command(std::make_unique<commands::presentation::PresentationGenerateCommand>());
  registry.register_command(std::make_unique<commands::infographic::InfographicNotebookLmCommand>());
  // Pulling has two classes, one for the model and one for the status, and stopping and unloading
  // are separate as well; each is a registration of its own, so dropping one line takes away just
  // that command.
  registry.register_command(std::make_unique<commands::ollama::OllamaListModelsCommand>());
  registry.register_command(std::make_unique<commands::ollama::OllamaPullModelCommand>());
  registry.register_command(std::make_unique<commands::ollama::OllamaPullStatusCommand>());
  registry.register_command(std::make_unique<commands::ollama::OllamaStopCommand>());
  registry.register_command(std::make_unique<commands::ollama::OllamaUnloadModelCommand>());
  // These six objects are built independently and get nothing in common here. State that watching,
  // unwatching and polling have to share cannot be wired in through this function; the context
  // passed to dispatch is one way for it to reach them.
  registry.register_command(std::make_unique<commands::worktree::WorktreeListCommand>());
  registry.register_command(std::make_unique<commands::worktree::WorktreeAddCommand>());
  registry.register_command(std::make_unique<commands::worktree::WorktreeRemoveCommand>());
  registry.register_command(std::make_unique<commands::worktree::WorktreeWatchCommand>());
  registry.register_command(std::make_unique<commands::worktree::WorktreeUnwatchCommand>());
  registry.register_command(std::make_unique<commands::worktree::WorktreePollCommand>());
  // graphify and graph are two namespaces with nearly the same name, registered with the runtime
  // command between them; check the prefix before adding a line to either.
  registry.register_command(std::make_unique<commands::graphify::GraphifyRunCommand>());
  registry.register_command(std::make_unique<commands::graphify::GraphifyStatusCommand>());
  registry.register_command(std::make_unique<commands::graphify::GraphifyProjectQueryCommand>());
  registry.register_command(std::make_unique<commands::runtime::RuntimeEnsureMarkitdownCommand>());
  registry.register_command(std::make_unique<commands::graph::GraphBuildCommand>());
  registry.register_command(std::make_unique<commands::graph::GraphQuerySubgraphCommand>());
  // Skills and plugins get only list and get commands here, while agents, workflows and API
  // targets below also have publish and delete.
  registry.register_command(std::make_unique<commands::skills::SkillsListCommand>());
  registry.register_command(std::make_unique<commands::skills::SkillsGetCommand>());
  registry.register_command(std::make_unique<commands::plugins::PluginsListCommand>());
  registry.register_command(std::make_unique<commands::plugins::PluginsGetCommand>());
  registry.register_command(std::make_unique<commands::review::ReviewAnalyzeDiffCommand>());
  registry.register_command(std::make_unique<commands::agent::AgentListCommand>());
  registry.register_command(std::make_unique<commands::agent::AgentGetCommand>());
  registry.register_command(std::make_unique<commands::agent::AgentPublishCommand>());
  registry.register_command(std::make_unique<commands::agent::AgentDeleteCommand>());
  // When a RegistryRunner is built over this registry, a workflow's tool step can name these
  // methods too: run() hands the method name to dispatch without a filter of its own.
  registry.register_command(std::make_unique<commands::workflow::WorkflowListCommand>());
  registry.register_command(std::make_unique<commands::workflow::WorkflowGetCommand>());
  registry.register_command(std::make_unique<commands::workflow::WorkflowPublishCommand>());
  registry.register_command(std::make_unique<commands::workflow::WorkflowDeleteCommand>());
  registry.register_command(std::make_unique<commands::workflow::WorkflowRunListCommand>());
  registry.register_command(std::make_unique<commands::workflow::WorkflowRunGetCommand>());
  registry.register_command(std::make_unique<commands::workflow::WorkflowRunTraceCommand>());
  registry.register_command(std::make_unique<commands::workflow::WorkflowRunDeleteCommand>());
  registry.register_command(std::make_unique<commands::workflow::WorkflowCancelCommand>());
  registry.register_command(std::make_unique<commands::workflow::WorkflowAuditListCommand>());
  registry.register_command(std::make_unique<commands::workflow::WorkflowToolsListCommand>());
  registry.register_command(std::make_unique<commands::mcp::McpServerListCommand>());
  registry.register_command(std::make_unique<commands::mcp::McpServerTestCommand>());
  // Two classes one letter apart: ApiTargetListCommand from api_target/list.h and, on the next
  // line, ApiTargetsListCommand from api/targets_list.h. Both are registered, so neither line is a
  // duplicate of the other.
  registry.register_command(std::make_unique<commands::api_target::ApiTargetListCommand>());
  registry.register_command(std::make_unique<commands::api::ApiTargetsListCommand>());
  registry.register_command(std::make_unique<commands::api_target::ApiTargetGetCommand>());
  registry.register_command(std::make_unique<commands::api_target::ApiTargetPublishCommand>());
  registry.register_command(std::make_unique<commands::api_target::ApiTargetDeleteCommand>());
  registry.register_command(std::make_unique<commands::api::ApiProbeCommand>());
  // The caller owns the result and must keep it alive longer than any RegistryRunner made over it,
  // which stores only a reference.
  return registry;
}

}  // namespace app
