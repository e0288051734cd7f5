/*
 * Checks that run statuses and approval phases survive JSON even when their text names no known
 * variant. Runs and checkpoints are decoded, compared and encoded again, and the output must equal
 * the text or value the test began with. The last test marks the limit of this tolerance: an
 * unknown string is kept, another JSON type is an error.
 */
#include "feature/workflow/status.h"

#include <gtest/gtest.h>

#include <string>

#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/run.h"
#include "infra/codec/record.h"

namespace feature::workflow {
namespace {

namespace codec = infra::codec;

// A status text that names no variant (an older run, a hand-made checkpoint) reads, never
// equals a variant, and writes back as it was; a known text reads as its variant.
TEST(StatusTest, UnknownTextsReadCompareAndWriteBackUnchanged) {
  struct Case {
    std::string text;
    std::optional<RunStatus> known;
  };
  const Case cases[] = {
      {"running", RunStatus::Running},
      {"awaiting_external", RunStatus::AwaitingExternal},
      {"archived", std::nullopt},
      {"Running", std::nullopt},  // names are exact
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Key order and the lack of spaces matter, because the encoded run is compared with this very
    // string. The same status text goes into the run and into its one step, so both are covered.
    const std::string run_text = R"({"id":"r","workflowId":"wf","status":")" + c.text +
                                 R"(","initialInput":"","steps":[{"nodeId":"n","status":")" +
                                 c.text + R"(","input":""}],"createdAt":"c","updatedAt":"u"})";
    auto run = codec::decode_json_text<runs::WorkflowRun>(run_text);
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run->status.known(), c.known);
    EXPECT_EQ(run->status.text(), c.text);
    // For an unknown text known() is empty and the right side is false, so "Running" must not
    // equal the variant it resembles.
    EXPECT_EQ(run->status == RunStatus::Running, c.known == RunStatus::Running);
    EXPECT_EQ(run->status, AnyRunStatus::from_text(c.text));
    EXPECT_EQ(codec::encode_json_text(*run), run_text);
    EXPECT_EQ(run->steps[0].status.text(), c.text);
  }
}

TEST(StatusTest, ACheckpointKeepsAnUnknownStatusAndPhase) {
  runs::WorkflowCheckpoint checkpoint;
  checkpoint.run_id = "r";
  checkpoint.workflow_id = "wf";
  checkpoint.status = AnyRunStatus::from_text("halted");
  checkpoint.approval_phase = AnyApprovalPhase::from_text("Before");
  checkpoint.updated_at = "t";
  const std::string text = codec::encode_pretty_json(checkpoint);
  auto read = codec::decode_json_text<runs::WorkflowCheckpoint>(text);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, checkpoint);
  EXPECT_FALSE(read->approval_phase->known());
  // "Before" is spelled like the C++ enumerator, yet it is not a known phase text and must stay
  // unequal to that variant.
  EXPECT_NE(*read->approval_phase, AnyApprovalPhase(ApprovalPhase::Before));
  EXPECT_EQ(codec::encode_pretty_json(*read), text);
}

TEST(StatusTest, AStatusThatIsNotTextIsRefused) {
  auto run = codec::decode_json_text<runs::WorkflowRun>(
      R"({"id":"r","workflowId":"wf","status":1,"initialInput":"","steps":[],"createdAt":"c","updatedAt":"u"})");
  ASSERT_FALSE(run.ok());
  // The column counts from 1 and points at the number itself: 37 characters come before the digit.
  EXPECT_EQ(run.error().message(),
            "invalid type: integer `1`, expected a string at line 1 column 38");
}

}  // namespace
}  // namespace feature::workflow
