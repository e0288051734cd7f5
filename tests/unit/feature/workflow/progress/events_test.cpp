/*
 * Pins the exact text of the progress lines sent to the host, one JSON object per line. A stage
 * event or a run's end is turned into a line by stage_line or run_done_line, and emit_stage and
 * emit_done send such a line as one chunk through a channel. The last test reads the chunks back
 * and then closes the receiver to see both sends fail.
 */
#include "feature/workflow/progress/events.h"

#include <gtest/gtest.h>

#include "infra/stream/channel.h"

namespace feature::workflow::progress {
namespace {

TEST(WorkflowEventsTest, StageLinesKeepDeclarationOrderAndLeaveAbsentKeysOut) {
  struct Case {
    StageEvent event;
    const char* line;
  };
  // Absent and empty differ: an unset field drops its key, while a step index of 0 and an output
  // of "" are set and so are written.
  const Case cases[] = {
      {{.stage = Stage::RunStart, .run_id = "r"}, "{\"stage\":\"run_start\",\"runId\":\"r\"}\n"},
      {{.stage = Stage::StepStart, .run_id = "r", .step_index = 0, .node_id = "n"},
       "{\"stage\":\"step_start\",\"runId\":\"r\",\"stepIndex\":0,\"nodeId\":\"n\"}\n"},
      // Every key, given in an order unlike the declaration's where a reader could mix them up.
      {{.stage = Stage::StepComplete,
        .run_id = "r",
        .workflow_id = "w",
        .step_index = 12,
        .node_id = "n",
        .agent_name = "Writer",
        .output = "",
        .detail = "tool"},
       "{\"stage\":\"step_complete\",\"runId\":\"r\",\"workflowId\":\"w\",\"stepIndex\":12,"
       "\"nodeId\":\"n\",\"agentName\":\"Writer\",\"output\":\"\",\"detail\":\"tool\"}\n"},
      {{.stage = Stage::StepComplete, .output = "a\nb \"q\" ünï\t\x01"},
       "{\"stage\":\"step_complete\",\"output\":\"a\\nb \\\"q\\\" ünï\\t\\u0001\"}\n"},
  };
  for (const Case& c : cases) {
    const std::string line = stage_line(c.event);
    EXPECT_EQ(line, c.line);
    // The first newline must be the last byte, so a line break inside output has to be escaped or
    // a reader would split the event in two.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
}

TEST(WorkflowEventsTest, DoneLinePutsTheErrorLast) {
  EXPECT_EQ(run_done_line(make_run_done_event("r", RunEnd::Completed, std::nullopt)),
            "{\"done\":true,\"runId\":\"r\",\"status\":\"completed\"}\n");
  EXPECT_EQ(run_done_line(make_run_done_event("r", RunEnd::Failed, "Rejected by user")),
            "{\"done\":true,\"runId\":\"r\",\"status\":\"failed\",\"error\":\"Rejected by user\"}\n");
}

TEST(WorkflowEventsTest, EachEventIsOneChunkAndAGoneHostFailsTheSend) {
  // Both sends come before the first receive on this single thread, so the channel has to buffer
  // the two events.
  auto [sender, receiver] = infra::stream::make_channel(64);
  ASSERT_TRUE(emit_stage(sender, {.stage = Stage::RunStart, .run_id = "r", .workflow_id = "w"}).ok());
  ASSERT_TRUE(emit_done(sender, "r", RunEnd::AwaitingExternal, std::nullopt).ok());
  EXPECT_EQ(receiver.receive(), "{\"stage\":\"run_start\",\"runId\":\"r\",\"workflowId\":\"w\"}\n");
  EXPECT_EQ(receiver.receive(), "{\"done\":true,\"runId\":\"r\",\"status\":\"awaiting_external\"}\n");

  receiver.close();
  auto stage = emit_stage(sender, {.stage = Stage::StepStart, .run_id = "r"});
  ASSERT_FALSE(stage.ok());
  EXPECT_EQ(stage.error(), infra::AppError::internal("channel closed"));
  auto done = emit_done(sender, "r", RunEnd::Completed, std::nullopt);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), infra::AppError::internal("channel closed"));
}

}  // namespace
}  // namespace feature::workflow::progress
