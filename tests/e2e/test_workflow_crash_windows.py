"""kill -9 in the windows between a run's writes, then a restart: the stored run and the
checkpoint are reconciled at start-up to the later of the two. A stored run that completed is
final (its checkpoint goes and a resume is refused); otherwise the checkpoint, written first,
is the later and the row follows it. No step that was saved is asked of its model again."""

import json
import random
import threading
import time

from mcp_support import McpSession, http_fakes, started  # noqa: F401 (fixtures)
from ollama_support import fake_ollama  # noqa: F401
from test_workflow_mcp_step import Flow, park_for_executor
from storage_helpers import row_in_file
from workflow_support import PATH, Workspace, chat_reply, chats, done, run_stream

# Each cycle starts a sidecar twice: enough kills to land in every part of the windows while
# the file stays within tens of seconds on a loaded machine.
COMPLETION_CYCLES = 12
EXECUTOR_CYCLES = 10
BIG = 3 * 1024 * 1024


def state_at(runs, run_id):
    path = runs / run_id / "state.json"
    return json.loads(path.read_text()) if path.exists() else None


def restarted(sidecar_factory, db):
    """A new sidecar on the database, once its start-up has reconciled the runs."""
    sc = sidecar_factory(db_path=str(db))
    sc.wait_for_log("runs reconciled", timeout=30)
    return sc


def assert_one_story(db, runs, run_id, cycle):
    row, state = row_in_file(db, run_id), state_at(runs, run_id)
    assert row is not None, f"cycle {cycle}: the run was lost"
    if row["status"] == "completed":
        assert state is None, f"cycle {cycle}: a completed run kept its checkpoint {state['status']}"
        assert json.loads((runs / run_id / "manifest.json").read_text())["status"] == "completed"
    else:
        assert state is not None, f"cycle {cycle}: {row['status']} without a checkpoint"
        assert (row["status"], row["steps"]) == (state["status"], state["completedSteps"]), f"cycle {cycle}"
        assert row["status"] != "running", f"cycle {cycle}: running with nothing executing"
    assert not (runs / run_id / "state.json.ahead").exists(), f"cycle {cycle}"
    return row


def test_a_kill_as_a_run_completes_leaves_it_completed_or_resumable_never_both(sidecar_factory, tmp_path, fake_ollama):
    ws = Workspace(tmp_path / "ws")
    ws.agent("one", model="one:1")
    ws.agent("big", model="big:1")
    ws.linear("flow", ("n1", "one"), ("n2", "big"))
    piece = "x" * (64 * 1024)
    fake_ollama.set_route("/api/chat", {"by_model": {
        "big:1": chat_reply(*[piece] * (BIG // len(piece))), "*": chat_reply("a short answer")}})
    db = tmp_path / "data.db"
    rng = random.Random(75)
    runs = []
    sc = sidecar_factory(db_path=str(db))
    for cycle in range(COMPLETION_CYCLES):
        stream = sc.open_stream(PATH, ws.request("flow"))
        run_id = None
        for line in stream.lines():
            run_id = run_id or line.get("runId")
            if line.get("stage") == "step_complete" and line["nodeId"] == "n2":
                break
        time.sleep(rng.uniform(0, 0.03))
        sc.kill()
        stream.close()
        runs.append(run_id)
        sc = restarted(sidecar_factory, db)
        row = assert_one_story(db, ws.runs, run_id, cycle)
        if row["status"] == "completed":
            refused = run_stream(sc, ws.request("flow", resumeRunId=run_id))
            assert refused == [{"done": True, "status": "failed",
                                "error": f"Invalid params: checkpoint not found: {run_id}"}], refused
        else:
            lines = run_stream(sc, ws.request("flow", resumeRunId=run_id))
            assert done(lines)["status"] == "completed", lines
            assert not [l for l in lines if l.get("stage") == "step_start"], f"cycle {cycle}: a saved step ran again"
    # Every step's model was asked once per run, whatever the kill cut.
    models = [c["model"] for c in chats(fake_ollama)]
    assert (models.count("one:1"), models.count("big:1")) == (len(runs), len(runs)), models
    for run_id in runs:
        assert sc.rpc("workflow.run.get", {"id": run_id})["result"]["status"] == "completed"


def test_a_kill_as_an_outside_executor_completes_a_step_leaves_row_and_checkpoint_alike(sidecar_factory, tmp_path):
    db = tmp_path / "data.db"
    sc = sidecar_factory(db_path=str(db))
    flow = Flow(sc, tmp_path)
    rng = random.Random(7575)
    recorded = 0
    for cycle in range(EXECUTOR_CYCLES):
        run_id = park_for_executor(flow)
        session = McpSession(sc)
        executor = threading.Thread(target=lambda: _complete(session, run_id, flow.runs))
        executor.start()
        if cycle % 2 == 0:
            # As soon as the step stands in the checkpoint: before its row, or just after.
            deadline = time.monotonic() + 20
            while (state_at(flow.runs, run_id) or {}).get("status") != "paused":
                assert time.monotonic() < deadline, "the completion never reached the checkpoint"
        else:
            time.sleep(rng.uniform(0.003, 0.05))
        sc.kill()
        executor.join(30)
        sc = flow.sc = restarted(sidecar_factory, db)
        row = assert_one_story(db, flow.runs, run_id, cycle)
        if row["status"] == "paused":
            recorded += 1
            lines = flow.resume(run_id)
            assert done(lines)["status"] == "completed", lines
            assert (flow.runs / run_id / "final-output.md").read_text() == "the executor's answer"
        else:
            assert row["status"] == "awaiting_external", f"cycle {cycle}: {row['status']}"
    assert flow.tool_calls() == []


def _complete(session, run_id, runs):
    try:
        session.tool("workflow_step_complete", {"runId": run_id, "stepIndex": 0, "runsDir": str(runs),
                                                "output": "the executor's answer"})
    except OSError:
        pass
