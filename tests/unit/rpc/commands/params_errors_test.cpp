/*
 * Sends JSON params that a command must refuse through the default command registry and compares
 * the error with the exact text a client gets. A table pairs a method and its params with the
 * expected message, and a single test walks it in order, parsing the params, dispatching the call
 * and checking first that it failed, then the kind and the text. The registry and the app context
 * are built once and shared by the rows, so a row must not depend on what an earlier one left
 * behind. A new case needs only a new row.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/default_registry.h"
#include "feature/app_context.h"
#include "support/app_context.h"

namespace rpc::commands {
namespace {

// What a client sees for params a command cannot use, so a change in how commands decode shows
// up here. Each call fails before it reaches any service, so a bare context serves.
struct Row {
  // The name handed to the registry's dispatch. It is no key: a method has as many rows as it has
  // ways to fail worth pinning, such as four for knowledge.sync.
  const char* method;
  // Must be well-formed JSON even though the command refuses it, since the test parses it before
  // dispatching and a parse error would throw. A bare string needs its own quotes inside the raw
  // literal: R"("x")" is the JSON string "x", while R"(x)" would not parse.
  const char* params;   // JSON text
  // Compared whole, so backticks, struct names and field names all count, and renaming one of them
  // in a command's answer breaks its row. A raw literal ends at the first parenthesis followed by
  // a double quote, so a text containing that pair needs a custom delimiter.
  const char* message;  // the InvalidParams text as sent
};

// Each method here has a row passing "x", which pins the struct name in its answer. Other rows pin
// finer rules. An array is read by position, so ["a", "/w", 3] fails on its third element, and []
// fails on its length. A null id is a wrong type, not a missing field. For a u64, "ten" is an
// invalid type but -1 an invalid value. The worktree commands want repo_root, so repoRoot counts
// as missing. Some params decode and are refused for their content: the taskIdPattern "(" is
// reported in its wrapped form, ^(()$.
const Row kRows[] = {
    {"workflow.audit.list", R"(null)",
     R"(invalid type: null, expected struct WorkflowAuditListParams)"},
    {"workflow.audit.list", R"({"runId": 5})", R"(invalid type: integer `5`, expected a string)"},
    {"workflow.audit.list", R"("x")",
     R"(invalid type: string "x", expected struct WorkflowAuditListParams)"},
    {"workflow.delete", R"({"id": "a", "workspaceRoot": "/w"})", R"(missing field `workflowsDir`)"},
    {"workflow.delete", R"(["a", "/w", 3])", R"(invalid type: integer `3`, expected a string)"},
    {"workflow.delete", R"("x")",
     R"(invalid type: string "x", expected struct WorkflowDeleteParams)"},
    {"workflow.get", R"({"limit": 1})", R"(missing field `id`)"},
    {"workflow.get", R"({"id": "a", "limit": "ten"})",
     R"(invalid type: string "ten", expected u64)"},
    {"workflow.get", R"("x")", R"(invalid type: string "x", expected struct WorkflowGetParams)"},
    {"workflow.list", R"({"cursor": 1})", R"(invalid type: integer `1`, expected a string)"},
    {"workflow.list", R"("text")",
     R"(invalid type: string "text", expected struct WorkflowListParams)"},
    {"workflow.list", R"("x")", R"(invalid type: string "x", expected struct WorkflowListParams)"},
    {"workflow.publish", R"({"workflow": 1, "workspaceRoot": "/w", "workflowsDir": "d"})",
     R"(invalid type: integer `1`, expected struct WorkflowDefinition)"},
    {"workflow.publish", R"({"workflow": {}, "workspaceRoot": "/w", "workflowsDir": "d"})",
     R"(missing field `id`)"},
    {"workflow.publish", R"("x")",
     R"(invalid type: string "x", expected struct WorkflowPublishParams)"},
    {"workflow.run.delete", R"({"id": "a", "runsDir": 1})",
     R"(invalid type: integer `1`, expected a string)"},
    {"workflow.run.delete", R"("x")",
     R"(invalid type: string "x", expected struct WorkflowRunDeleteParams)"},
    {"workflow.run.delete", R"({"id": "a/b"})", R"(unsafe run id: a/b)"},
    {"workflow.run.get", R"([])",
     R"(invalid length 0, expected struct WorkflowRunGetParams with 1 element)"},
    {"workflow.run.get", R"({"id": null})", R"(invalid type: null, expected a string)"},
    {"workflow.run.get", R"("x")",
     R"(invalid type: string "x", expected struct WorkflowRunGetParams)"},
    {"workflow.run.list", R"({"limit": -1})", R"(invalid value: integer `-1`, expected u64)"},
    {"workflow.run.list", R"({"workflowId": 1})",
     R"(invalid type: integer `1`, expected a string)"},
    {"workflow.run.list", R"("x")",
     R"(invalid type: string "x", expected struct WorkflowRunListParams)"},
    {"workflow.run.trace", R"({"id": "a"})", R"(missing field `runsDir`)"},
    {"workflow.run.trace", R"("x")",
     R"(invalid type: string "x", expected struct WorkflowRunTraceParams)"},
    {"workflow.run.trace", R"({"id": "../x", "runsDir": "/r"})", R"(unsafe run id: ../x)"},
    {"workflow.tools.list", R"({"toolsDir": 1})",
     R"(invalid type: integer `1`, expected a string)"},
    {"workflow.tools.list", R"(5)",
     R"(invalid type: integer `5`, expected struct WorkflowToolsListParams)"},
    {"workflow.tools.list", R"("x")",
     R"(invalid type: string "x", expected struct WorkflowToolsListParams)"},
    {"schema.create", R"({"kind": "k", "name": "n"})", R"(missing field `data`)"},
    {"schema.create", R"({"kind": 1, "name": "n", "data": {}})",
     R"(invalid type: integer `1`, expected a string)"},
    {"schema.create", R"("x")", R"(invalid type: string "x", expected struct CreateSchemaInput)"},
    {"schema.get", R"(null)", R"(invalid type: null, expected struct IdParam)"},
    {"schema.get", R"({"id": 1})", R"(invalid type: integer `1`, expected a string)"},
    {"schema.get", R"("x")", R"(invalid type: string "x", expected struct IdParam)"},
    {"schema.list", R"({"kind": 1})", R"(invalid type: integer `1`, expected a string)"},
    {"schema.list", R"("x")", R"(invalid type: string "x", expected struct ListParam)"},
    {"schema.delete", R"({})", R"(missing field `id`)"},
    {"schema.delete", R"("x")", R"(invalid type: string "x", expected struct IdParam)"},
    {"source.watch", R"({"id": "a", "path": "/", "patterns": "x"})",
     R"(invalid type: string "x", expected a sequence)"},
    {"source.watch", R"({"id": "a"})", R"(missing field `path`)"},
    {"source.watch", R"("x")", R"(invalid type: string "x", expected struct WatchParams)"},
    {"source.unwatch", R"({})", R"(missing field `id`)"},
    {"source.unwatch", R"("x")", R"(invalid type: string "x", expected struct UnwatchParams)"},
    {"get_task_context", R"({"taskId": 7})", R"(invalid type: integer `7`, expected a string)"},
    {"get_task_context", R"("x")",
     R"(invalid type: string "x", expected struct TaskContextParams)"},
    {"knowledge.sync", R"({})", R"(missing field `path`)"},
    {"knowledge.sync", R"({"path": "/", "taskIdPattern": 1})",
     R"(invalid type: integer `1`, expected a string)"},
    {"knowledge.sync", R"("x")",
     R"(invalid type: string "x", expected struct KnowledgePathParams)"},
    {"knowledge.sync", R"({"path": "/", "taskIdPattern": "("})",
     R"(invalid taskIdPattern: missing ): ^(()$)"},
    {"knowledge.watch", R"({"path": 1})", R"(invalid type: integer `1`, expected a string)"},
    {"knowledge.watch", R"("x")",
     R"(invalid type: string "x", expected struct KnowledgePathParams)"},
    {"get_project_map", R"({})", R"(missing field `path`)"},
    {"get_project_map", R"({"path": "/", "renderDepth": "x"})",
     R"(invalid type: string "x", expected u64)"},
    {"get_project_map", R"({"path": "/", "options": {"max_depth": "x"}})",
     R"(invalid type: string "x", expected u64)"},
    {"get_project_map", R"("x")", R"(invalid type: string "x", expected struct MapParams)"},
    {"workspace.scan", R"(null)", R"(invalid type: null, expected struct ScanParams)"},
    {"workspace.scan", R"({"path": "/", "options": 1})",
     R"(invalid type: integer `1`, expected struct ScanOptions)"},
    {"workspace.scan", R"("x")", R"(invalid type: string "x", expected struct ScanParams)"},
    {"export.database", R"({"output_path": 1})", R"(invalid type: integer `1`, expected a string)"},
    {"export.database", R"("x")", R"(invalid type: string "x", expected struct ExportParams)"},
    {"plan.get", R"({})", R"(missing field `taskId`)"},
    {"plan.get", R"("x")", R"(invalid type: string "x", expected struct TaskIdParam)"},
    {"plan.publish", R"({"taskId": "a"})", R"(missing field `content`)"},
    {"plan.publish", R"(["a", 2])", R"(invalid type: integer `2`, expected a string)"},
    {"plan.publish", R"("x")", R"(invalid type: string "x", expected struct PublishParams)"},
    {"api.targets.list", R"({"apiTargetsDir": 1})",
     R"(invalid type: integer `1`, expected a string)"},
    {"api.targets.list", R"("x")",
     R"(invalid type: string "x", expected struct ApiTargetStoreInput)"},
    {"runtime.ensureMarkitdown", R"({})", R"(missing field `storageRoot`)"},
    {"runtime.ensureMarkitdown", R"("x")",
     R"(invalid type: string "x", expected struct EnsureMarkitdownParams)"},
    {"graphify.run", R"({"cwd": "/"})", R"(missing field `args`)"},
    {"graphify.run", R"({"args": [1], "cwd": "/"})",
     R"(invalid type: integer `1`, expected a string)"},
    {"graphify.run", R"("x")", R"(invalid type: string "x", expected struct GraphifyRunParams)"},
    {"graphify.project.query", R"({"dataRoot": "/d", "projectName": "p"})",
     R"(missing field `questions`)"},
    {"graphify.project.query", R"("x")",
     R"(invalid type: string "x", expected struct GraphifyProjectQueryParams)"},
    {"graphify.project.query", R"({"dataRoot": "/d", "projectName": "p", "questions": []})",
     R"(questions must not be empty)"},
    {"worktree.add", R"({"repoRoot": "/r"})", R"(missing field `repo_root`)"},
    {"worktree.add", R"("x")", R"(invalid type: string "x", expected struct AddParams)"},
    {"worktree.list", R"({})", R"(missing field `path`)"},
    {"worktree.list", R"("x")", R"(invalid type: string "x", expected struct ListParams)"},
    {"worktree.remove", R"({"repoRoot": "/r", "worktreePath": 1})", R"(missing field `repo_root`)"},
    {"worktree.remove", R"("x")", R"(invalid type: string "x", expected struct RemoveParams)"},
    {"worktree.watch", R"(null)", R"(invalid type: null, expected struct WatchParams)"},
    {"worktree.watch", R"("x")", R"(invalid type: string "x", expected struct WatchParams)"},
};

// One test covers the whole table, so a wrong text or kind in one row still lets the later rows
// run, while a call that unexpectedly succeeds ends the test there.
TEST(ParamsErrorsTest, ParamsThatCannotBeUsedAreAnsweredWithTheirText) {
  const app::CommandRegistry registry = app::default_registry();
  // Holds for every row only as long as each call is refused early. A row whose params turn out to
  // be usable would let its command run against this context.
  const auto bare = test_support::make_app_context();
  for (const Row& row : kRows) {
    // Names the row in any failure reported below, for example: workflow.get {"limit": 1}. The
    // std::string is needed because two const char* cannot be joined with +.
    SCOPED_TRACE(std::string(row.method) + " " + row.params);
    // The parsed params and the call context are temporaries that live until this statement ends,
    // which covers the whole dispatch.
    auto out =
        registry.dispatch(row.method, nlohmann::json::parse(row.params), *bare, CallContext{infra::never_stops()});
    // An ASSERT rather than an EXPECT, because the checks below read the error, and a call that
    // succeeded has none to read.
    ASSERT_FALSE(out.ok());
    // Refusals of content, such as an unsafe run id or an empty questions list, must carry the
    // same kind as decoding errors.
    EXPECT_EQ(out.error().kind(), infra::ErrorKind::InvalidParams);
    // Checked apart from the kind, so a row that gets both wrong reports both.
    EXPECT_EQ(out.error().message(), row.message);
  }
}

}  // namespace
}  // namespace rpc::commands
