#include "app/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/default_registry.h"
#include "feature/app_context.h"
#include "feature/workflow/definition/tool_command_table.h"
#include "infra/codec/record.h"
#include "support/app_context.h"
#include "support/fake_supervisor.h"

namespace app {
namespace {

// A command that runs on the I/O thread must answer from memory alone. Here it gets a context
// whose supervisor starts nothing and counts what it was asked: one that starts a program fails
// the test instead of stalling an I/O thread in production.
TEST(RegistryTest, CommandsThatNeverBlockAnswerWithoutAnyService) {
  const CommandRegistry registry = default_registry();
  auto supervisor = std::make_shared<test_support::FakeSupervisor>(infra::AppError::internal("no child"));
  const auto bare = test_support::make_app_context({.supervisor = supervisor});
  std::vector<std::string> inline_methods;
  registry.for_each([&](const Command& command) {
    if (command.runs() != Runs::io_thread) return;
    inline_methods.emplace_back(command.method());
    for (const auto& params : {nlohmann::json(), nlohmann::json::object(),
                               nlohmann::json{{"model", "llama3"}}, nlohmann::json::array({"x"})}) {
      (void)command.execute(params, *bare, CallContext{infra::never_stops()});
    }
  });
  EXPECT_FALSE(inline_methods.empty());
  EXPECT_TRUE(supervisor->runs().empty()) << "a command on the I/O thread started a program";
  EXPECT_EQ(runs_on(registry.find("ping")), Runs::io_thread);
  EXPECT_EQ(runs_on(registry.find("no.such.method")), Runs::io_thread);
  EXPECT_EQ(runs_on(registry.find("schema.list")), Runs::work_pool);
}

// A command that waits on a program or a peer runs on the elastic pool; one that answers from
// memory, storage or files stays on the work pool.
TEST(RegistryTest, CommandsThatWaitOutsideLeaveTheWorkPool) {
  const CommandRegistry registry = default_registry();
  // workflow.run.delete waits for the run it stops and for its folder's lock.
  for (const char* method : {"document.convert", "presentation.generate", "api.probe", "worktree.add",
                             "workflow.run.delete"}) {
    EXPECT_EQ(runs_on(registry.find(method)), Runs::elastic_pool) << method;
  }
  for (const char* method : {"ping", "skills.list", "workflow.list", "worktree.watch", "no.such.method"}) {
    EXPECT_NE(runs_on(registry.find(method)), Runs::elastic_pool) << method;
  }
}

// The params record of a call, as the registry's commands name theirs.
template <feature::workflow::definition::ToolCall Call>
const infra::codec::RequestRecord* table_params() {
  return &infra::codec::request_record<typename feature::workflow::definition::ToolRecords<Call>::Params>();
}

// A tool step hands its command the params record the tool command table names: the command
// must read that very record, so that what the step fills is what the command takes.
TEST(RegistryTest, ToolCommandsReadTheParamsTheirTableEntryNames) {
  using feature::workflow::definition::ToolCall;
  const CommandRegistry registry = default_registry();
  for (const char* method : {"document.convert", "speech.transcribe", "api.probe",
                             "presentation.generate", "infographic.notebook_lm"}) {
    const feature::workflow::definition::ToolCommand* entry = feature::workflow::definition::find_tool_command(method);
    const Command* command = registry.find(method);
    ASSERT_TRUE(entry && command) << method;
    const infra::codec::RequestRecord* named = nullptr;
    switch (entry->call) {
      case ToolCall::DocumentConvert: named = table_params<ToolCall::DocumentConvert>(); break;
      case ToolCall::SpeechTranscribe: named = table_params<ToolCall::SpeechTranscribe>(); break;
      case ToolCall::ApiProbe: named = table_params<ToolCall::ApiProbe>(); break;
      case ToolCall::PresentationGenerate: named = table_params<ToolCall::PresentationGenerate>(); break;
      case ToolCall::InfographicNotebookLm: named = table_params<ToolCall::InfographicNotebookLm>(); break;
    }
    EXPECT_EQ(command->params_record(), named) << method;
  }
}

}  // namespace
}  // namespace app
