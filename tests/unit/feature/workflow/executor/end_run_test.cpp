/*
 * Checks which step outputs name a presentation file as the run's final output, by finding an
 * artifact marker in the text and returning its path.
 */
#include "feature/workflow/executor/end_run.h"

#include <gtest/gtest.h>

namespace {

using namespace feature::workflow;

// The marker may follow other text, be indented and hold a path with spaces. The path must end in
// lower-case .pptx, and a bare file name without the marker does not count.
TEST(FinalOutputTest, OnlyALowerCasePptxArtifactIsTheFinalOutput) {
  EXPECT_EQ(runs::pptx_final_output("<!-- artifact: outputs/deck.pptx -->\n\nslides"), "outputs/deck.pptx");
  EXPECT_EQ(runs::pptx_final_output("intro\n  <!-- artifact: a b.pptx -->  \n"), "a b.pptx");
  EXPECT_EQ(runs::pptx_final_output("<!-- artifact: outputs/deck.PPTX -->"), std::nullopt);
  EXPECT_EQ(runs::pptx_final_output("<!-- artifact: outputs/deck.pptx.md -->"), std::nullopt);
  EXPECT_EQ(runs::pptx_final_output("<!-- artifact: notes.md -->"), std::nullopt);
  EXPECT_EQ(runs::pptx_final_output("deck.pptx"), std::nullopt);
  EXPECT_EQ(runs::pptx_final_output(""), std::nullopt);
}

}  // namespace
