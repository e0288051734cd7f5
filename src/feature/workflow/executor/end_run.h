#pragma once
// The two ends of a run that change the run itself (the RunSession members fail and complete
// are defined beside this): a failed step fails the run, which stays resumable at that step;
// a run that reached its end is stored completed, its last output written, its checkpoint
// deleted and a lesson drawn from it. Run-folder records never fail a run here (a failed one
// is logged); the stored run and every event sent do.

#include <optional>
#include <string>
#include <string_view>

namespace feature::workflow::executor {

// The final output path of a completed run whose last output is `last_output`: a ".pptx"
// artifact it names (lower case only), else none (the caller writes final-output.md).
std::optional<std::string> pptx_final_output(std::string_view last_output);

}  // namespace feature::workflow::executor
