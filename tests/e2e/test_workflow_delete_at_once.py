"""workflow.run.delete is answered at once in every phase of a run: a run executing in this
sidecar is stopped and deleted without waiting for what it waits on (a model reply, a tool
step's program, an MCP call already sent, the lesson drawn once it completed), and a run that
another sidecar on the same runs folder executes is refused at once, as a resume of it is."""

import time

import pytest

from ollama_support import fake_ollama  # noqa: F401
from test_workflow_live_runs import SlowFlow, in_background, parked_for_approval, stream
from test_workflow_stop import Background, mcp_agent, tool_calls, transcriber_flow, wait_for_file
from workflow_support import Workspace, chat_reply, done

# Far below the 5 s a delete used to wait for a run, and the 2 s it waited for another
# sidecar's lock; the margin is for a loaded machine.
AT_ONCE = 1.5
LESSON_MODEL = "llama3.1:8b"


def timed_delete(sc, run_id, runs):
    started = time.monotonic()
    answer = sc.rpc("workflow.run.delete", {"id": run_id, "runsDir": str(runs)})
    return answer, time.monotonic() - started


def model_reply(sc, tmp_path, fake_ollama):
    ws = Workspace(tmp_path / "ws")
    ws.agent("a", model="a:1")
    ws.linear("flow", ("n1", "a"))
    fake_ollama.set_route("/api/chat", {"hang": True})
    run = Background(sc, ws.request("flow"))
    fake_ollama.wait_for_request("/api/chat")
    return ws.runs, run, "cancelled"


def tool_child(sc, tmp_path, fake_ollama):
    ws = Workspace(tmp_path / "ws")
    body, _, pidfile = transcriber_flow(tmp_path, ws, 120)
    run = Background(sc, body)
    wait_for_file(pidfile, "the program never started")
    return ws.runs, run, "cancelled"


def mcp_call(sc, tmp_path, fake_ollama):
    ws = Workspace(tmp_path / "ws")
    log = tmp_path / "mcp.log"
    mcp_agent(ws, "slow", delay=4, log=log)
    run = Background(sc, ws.request("flow"))
    deadline = time.monotonic() + 20
    while tool_calls(log) == 0:
        assert time.monotonic() < deadline, run.lines
        time.sleep(0.02)
    return ws.runs, run, "cancelled"


def lesson(sc, tmp_path, fake_ollama):
    ws = Workspace(tmp_path / "ws")
    ws.agent("a", model="a:1")
    ws.linear("flow", ("n1", "a"))
    # The run completes; drawing its lesson takes long.
    fake_ollama.set_route("/api/chat", {"by_model": {
        LESSON_MODEL: {"delay": 8, "json": {"message": {"role": "assistant", "content": "a lesson " * 8},
                                            "done": True}},
        "*": chat_reply("an answer long enough to draw a lesson from, twice over")}})
    run = Background(sc, ws.request("flow"))
    fake_ollama.wait_for_request("/api/chat", count=2)
    return ws.runs, run, "completed"


@pytest.mark.parametrize("phase", [model_reply, tool_child, mcp_call, lesson], ids=lambda p: p.__name__)
def test_a_delete_during_each_phase_of_a_run_is_answered_at_once(sidecar, tmp_path, fake_ollama, phase):
    runs, run, end = phase(sidecar, tmp_path, fake_ollama)
    run.wait_for(lambda line: "runId" in line)
    run_id = next(l["runId"] for l in run.lines if "runId" in l)
    answer, took = timed_delete(sidecar, run_id, runs)
    assert answer["result"] == {"deleted": True}, answer
    assert took < AT_ONCE, took
    again, took = timed_delete(sidecar, run_id, runs)
    assert again["result"] == {"deleted": False}, again
    assert took < AT_ONCE, took
    lines = run.join()
    assert done(lines) == {"done": True, "runId": run_id, "status": end}, lines
    assert sidecar.rpc("workflow.run.get", {"id": run_id})["result"] is None
    assert not (runs / run_id).exists()


def test_a_delete_of_a_run_another_sidecar_executes_is_refused_at_once(sidecar_factory, tmp_path):
    here = sidecar_factory()
    there = sidecar_factory(db_path=str(here.db_path))
    flow = SlowFlow(tmp_path, delay=4)
    run_id = parked_for_approval(here, flow)
    running = in_background(here, flow.body(resumeRunId=run_id, approvalDecision="ok"))
    flow.wait_for_calls(1)

    refused = f"run {run_id} is already executing"
    started = time.monotonic()
    assert stream(there, flow.body(resumeRunId=run_id)) == [
        {"done": True, "error": "Invalid params: " + refused, "status": "failed"}]
    answer, took = timed_delete(there, run_id, flow.runs)
    assert answer["error"] == {"code": -32602, "message": refused}, answer
    assert took < AT_ONCE and time.monotonic() - started < 2 * AT_ONCE, took
    lines = running.join()
    assert lines[-1] == {"done": True, "runId": run_id, "status": "completed"}, lines
    assert flow.tool_calls() == 1
