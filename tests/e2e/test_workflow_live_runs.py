"""One execution per run: a run that executes is not resumed a second time, from this sidecar
or from another one on the same runs folder, and a run whose sidecar was killed resumes at
once after a restart. The run is an MCP-backed step whose tool (tests/fakes/fake_mcp_stdio.py)
answers slowly, so a second request reliably arrives while the first one is in the call."""

import json
import os
import pathlib
import sys
import threading
import time

import pytest

from workflow_support import logged_calls

SOURCE_DIR = pathlib.Path(os.environ.get("CORVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
FAKE = SOURCE_DIR / "tests" / "fakes" / "fake_mcp_stdio.py"
ROUTE = "/stream/workflow/execute"


def write(path, value):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value))


class SlowFlow:
    """in -> ext (an MCP-backed agent calling `tool` on a fake that answers after `delay` s) -> out."""

    def __init__(self, root, tool="delete_repo", delay=3, approval=None):
        self.ws = root / "ws"
        self.runs = root / "runs"
        self.log = root / "fake.log"
        write(self.ws / ".orvikflow" / "mcp-servers.yaml", {"servers": {"fake": {
            "transport": "stdio", "command": sys.executable,
            "args": [str(FAKE), "slow", "--delay", str(delay), "--log", str(self.log)]}}})
        agent = {"id": "ext", "name": "External", "systemPrompt": "You act.", "model": "none",
                 "executionBackend": "mcp", "mcpTarget": {"serverId": "fake", "toolName": tool}}
        if approval:
            agent["mcpApproval"] = approval
        write(self.ws / ".orvikflow" / "agents" / "ext.agent.yaml", agent)
        nodes = [{"id": "in", "type": "input", "position": {"x": 0, "y": 0}, "data": {"label": "In"}},
                 {"id": "ext", "type": "agent", "position": {"x": 1, "y": 0},
                  "data": {"label": "Ext", "agentId": "ext"}},
                 {"id": "out", "type": "output", "position": {"x": 2, "y": 0}, "data": {"label": "Out"}}]
        write(self.ws / ".orvikflow" / "workflows" / "slow.workflow.yaml", {
            "id": "slow", "name": "Slow", "version": 1, "nodes": nodes,
            "edges": [{"id": "e1", "source": "in", "target": "ext"},
                      {"id": "e2", "source": "ext", "target": "out"}]})

    def body(self, **extra):
        return dict({"workflowId": "slow", "initialInput": "the input", "workspaceRoot": str(self.ws),
                     "runsDir": str(self.runs)}, **extra)

    def tool_calls(self):
        return len(logged_calls(self.log))

    def wait_for_calls(self, n, timeout=20):
        deadline = time.monotonic() + timeout
        while self.tool_calls() < n:
            assert time.monotonic() < deadline, "the tool call never arrived"
            time.sleep(0.02)

    def state(self, run_id):
        path = self.runs / run_id / "state.json"
        return json.loads(path.read_text()) if path.exists() else None


def stream(sc, body):
    resp, lines = sc.stream(ROUTE, body)
    assert resp.status == 200
    return lines


def in_background(sc, body):
    """Streams `body` on a thread; .join() gives its lines."""
    out = {}
    thread = threading.Thread(target=lambda: out.setdefault("lines", stream(sc, body)))
    thread.start()

    class Handle:
        def join(self, timeout=60):
            thread.join(timeout)
            assert not thread.is_alive(), "the stream never ended"
            return out["lines"]
    return Handle()


def parked_for_approval(sc, flow):
    lines = stream(sc, flow.body())
    assert lines[-1]["status"] == "awaiting_approval", lines
    return lines[-1]["runId"]


def paused(flow, run_id="11111111-2222-4333-8444-555555555555"):
    """A run paused before its step, laid out as a run start leaves its folder."""
    for folder in ("inputs", "outputs"):
        (flow.runs / run_id / folder).mkdir(parents=True, exist_ok=True)
    write(flow.runs / run_id / "state.json", {
        "runId": run_id, "workflowId": "slow", "nextStepIndex": 0, "initialInput": "the input",
        "previousOutput": "", "completedSteps": [], "executionOrder": ["in", "ext", "out"],
        "status": "paused", "updatedAt": "2024-01-02T03:04:05+00:00"})
    return run_id


# The second request while the first executes: an approval, a plain resume, a rejection.
SECOND = [
    pytest.param({"approvalDecision": "ok"}, id="approved-again"),
    pytest.param({}, id="plain-resume"),
    pytest.param({"approvalDecision": "reject"}, id="rejected"),
]


@pytest.mark.parametrize("second", SECOND)
@pytest.mark.parametrize("where", ["same-sidecar", "other-sidecar"])
def test_a_second_request_for_a_live_run_is_refused(sidecar_factory, tmp_path, second, where):
    first_sc = sidecar_factory()
    flow = SlowFlow(tmp_path)
    run_id = parked_for_approval(first_sc, flow)
    first = in_background(first_sc, flow.body(resumeRunId=run_id, approvalDecision="ok"))
    flow.wait_for_calls(1)

    other = first_sc if where == "same-sidecar" else sidecar_factory()
    refused = stream(other, flow.body(resumeRunId=run_id, **second))
    assert refused == [{"done": True, "error": f"Invalid params: run {run_id} is already executing",
                        "status": "failed"}]

    lines = first.join()
    assert lines[-1] == {"done": True, "runId": run_id, "status": "completed"}, lines
    assert flow.tool_calls() == 1
    # The finished run stays finished: no parking save of the loser re-created its checkpoint.
    assert flow.state(run_id) is None
    stored = first_sc.rpc("workflow.run.get", {"id": run_id})["result"]
    assert stored["status"] == "completed"
    assert [s["output"] for s in stored["steps"]] == ["deleted None"]


def test_two_resumes_of_a_paused_run_run_its_step_once(sidecar, tmp_path):
    flow = SlowFlow(tmp_path, tool="echo", approval="none")
    run_id = paused(flow)
    first = in_background(sidecar, flow.body(resumeRunId=run_id))
    second = in_background(sidecar, flow.body(resumeRunId=run_id))
    outcomes = sorted([first.join(), second.join()], key=len)
    refused, ran = outcomes
    assert refused == [{"done": True, "error": f"Invalid params: run {run_id} is already executing",
                        "status": "failed"}]
    assert ran[-1]["status"] == "completed", ran
    assert flow.tool_calls() == 1


def test_a_killed_sidecars_run_resumes_at_once_after_a_restart(sidecar_factory, tmp_path):
    flow = SlowFlow(tmp_path, tool="echo", approval="none", delay=30)
    first_sc = sidecar_factory()
    run_id = paused(flow)
    resp = first_sc.open_stream(ROUTE, flow.body(resumeRunId=run_id))
    flow.wait_for_calls(1)
    first_sc.kill()
    resp.close()

    # The killed process's lock is gone, even though its MCP child may still be waiting.
    flow.__init__(tmp_path, tool="echo", approval="none", delay=0)
    second_sc = sidecar_factory(db_path=str(first_sc.db_path))
    lines = stream(second_sc, flow.body(resumeRunId=run_id))
    assert lines[-1] == {"done": True, "runId": run_id, "status": "completed"}, lines


@pytest.mark.parametrize("with_runs_dir", [True, False])
def test_a_run_live_in_another_sidecar_is_neither_deleted_under_it_nor_brought_back(sidecar_factory, tmp_path,
                                                                                   with_runs_dir):
    # Two editor windows on the default database and runs folder. The tool answers after 4 s:
    # longer than a delete waits for another process's lock on the run folder.
    here = sidecar_factory()
    there = sidecar_factory(db_path=str(here.db_path))
    flow = SlowFlow(tmp_path, delay=4)
    run_id = parked_for_approval(here, flow)
    running = in_background(here, flow.body(resumeRunId=run_id, approvalDecision="ok"))
    flow.wait_for_calls(1)

    if with_runs_dir:
        refused = there.rpc("workflow.run.delete", {"id": run_id, "runsDir": str(flow.runs)})
        assert refused["error"] == {"code": -32602, "message": f"run {run_id} is already executing"}, refused
        lines = running.join()
        assert lines[-1] == {"done": True, "runId": run_id, "status": "completed"}, lines
        assert there.rpc("workflow.run.get", {"id": run_id})["result"]["status"] == "completed"
        # Once the run has ended, the same delete goes through.
        assert there.rpc("workflow.run.delete", {"id": run_id, "runsDir": str(flow.runs)})["result"] == {
            "deleted": True}
        assert not (flow.runs / run_id).exists()
    else:
        # Without the runs folder the other sidecar cannot know the run executes: its row goes,
        # and the run stops as deleted at its next save instead of storing itself again.
        assert there.rpc("workflow.run.delete", {"id": run_id})["result"] == {"deleted": True}
        lines = running.join()
        assert lines[-1] == {"done": True, "runId": run_id, "status": "cancelled"}, lines
        for sc in (here, there):
            assert sc.rpc("workflow.run.get", {"id": run_id})["result"] is None
    assert flow.tool_calls() == 1


def test_a_run_folder_holding_another_runs_checkpoint_is_refused_and_that_run_executes_once(sidecar, tmp_path):
    # A run folder copied by hand: the second run's state.json is the first run's.
    flow = SlowFlow(tmp_path, tool="echo", approval="none")
    first = paused(flow)
    second = paused(flow, "66666666-7777-4888-8999-000000000000")
    (flow.runs / second / "state.json").write_bytes((flow.runs / first / "state.json").read_bytes())
    running = in_background(sidecar, flow.body(resumeRunId=first))
    flow.wait_for_calls(1)

    refused = stream(sidecar, flow.body(resumeRunId=second))
    assert refused == [{"done": True, "status": "failed", "error": (
        f"Invalid params: checkpoint run mismatch: the run folder {second} holds the checkpoint of run {first}")}]
    lines = running.join()
    assert lines[-1] == {"done": True, "runId": first, "status": "completed"}, lines
    assert flow.tool_calls() == 1
    # The copy is refused on its own as well, and nothing of it was written.
    assert stream(sidecar, flow.body(resumeRunId=second)) == refused
    assert sidecar.rpc("workflow.run.get", {"id": second})["result"] is None
