#pragma once
// The two ends of a run that change the run itself (the RunSession members fail and complete
// are defined beside this): a failed step fails the run, which stays resumable at that step;
// a run that reached its end is stored completed, its last output written, its checkpoint
// deleted and a lesson drawn from it. Run-folder records never fail a run here (a failed one
// is logged); the stored run and every event sent do.

// The final output path it gives a completed run is artifacts.h's pptx_final_output.

#include "feature/workflow/runs/artifacts.h"
