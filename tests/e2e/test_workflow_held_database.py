"""A run whose saves meet a database that another program holds (BEGIN IMMEDIATE, past the
sidecar's 5 s wait for it): the host is told only what was stored, a failed save ends the
stream with the final error line, a tool that answered is never called again for its step, and
the stored run catches up with the checkpoint as soon as the database can be written, or at the
next start, so the two tell one story and none says "running" with nothing executing."""

import json
import sqlite3
import threading
import time

import pytest

from mcp_support import McpSession, http_fakes, started  # noqa: F401 (fixtures)
from ollama_support import fake_ollama  # noqa: F401
from test_workflow_mcp_step import Flow, park_for_executor
from test_workflow_stop import Background, transcriber_flow, wait_for_file
from storage_helpers import row_in_file
from workflow_support import Workspace, chat_reply, chats, done, run_stream, stored_run

LOCKED = {"done": True, "error": "Storage error: database is locked", "status": "failed"}
# How long the run's own writes may take to catch up once the database is free.
CATCH_UP = 30


class HeldDatabase:
    """Another program holding the database's write lock until release()."""

    def __init__(self, path):
        self.conn = sqlite3.connect(str(path), timeout=0, isolation_level=None)
        self.conn.execute("BEGIN IMMEDIATE")

    def release(self):
        self.conn.execute("ROLLBACK")
        self.conn.close()


def wait_for_row(db, run_id, test, what):
    deadline = time.monotonic() + CATCH_UP
    while not test(row_in_file(db, run_id)):
        assert time.monotonic() < deadline, f"{what}: {row_in_file(db, run_id)}"
        time.sleep(0.05)
    return row_in_file(db, run_id)


def state_of(runs, run_id):
    return json.loads((runs / run_id / "state.json").read_text())


def assert_one_story(db, runs, run_id, status, nodes):
    row, state = row_in_file(db, run_id), state_of(runs, run_id)
    assert (row["status"], state["status"]) == (status, status), (row, state)
    assert [s["nodeId"] for s in row["steps"]] == nodes
    assert state["completedSteps"] == row["steps"]
    assert not (runs / run_id / "state.json.ahead").exists()


def model_step_run(sidecar, fake_ollama, tmp_path):
    """n1 -> n2 -> n3, each on its own model; n2's reply never ends. Returns the workspace, the
    stream under way and a function that tells when n2 is under way."""
    ws = Workspace(tmp_path / "ws")
    for name in ("one", "slow", "three"):
        ws.agent(name, model=f"{name}:1")
    ws.linear("flow", ("n1", "one"), ("n2", "slow"), ("n3", "three"))
    fake_ollama.set_route("/api/chat", {"by_model": {"slow:1": {"hang": True}, "*": chat_reply("an answer")}})
    run = Background(sidecar, ws.request("flow"))
    fake_ollama.wait_for_request("/api/chat", count=2)
    return ws, run


def tool_child_run(sidecar, tmp_path):
    """in -> listen (a tool step whose program runs two minutes) -> out."""
    ws = Workspace(tmp_path / "ws")
    body, _, pidfile = transcriber_flow(tmp_path, ws, 120)
    run = Background(sidecar, body)
    wait_for_file(pidfile, "the program never started")
    return ws, run


@pytest.mark.parametrize("step", ["model step", "tool child"])
def test_a_cancel_whose_pause_cannot_be_stored_ends_with_the_error_and_the_row_catches_up(
        sidecar, fake_ollama, tmp_path, step):
    if step == "model step":
        ws, run = model_step_run(sidecar, fake_ollama, tmp_path)
        saved_nodes = ["n1"]
    else:
        ws, run = tool_child_run(sidecar, tmp_path)
        saved_nodes = []
    held = HeldDatabase(sidecar.db_path)
    try:
        assert sidecar.rpc("workflow.cancel")["result"] == {"cancelled": True}
        # The stream ends while the database is still held: its end cannot be "cancelled".
        lines = run.join()
    finally:
        held.release()
    assert lines[-1] == LOCKED, lines
    run_id = next(l["runId"] for l in lines if "runId" in l)
    # The checkpoint, written first, is the later: the row follows it, and nothing says running.
    wait_for_row(sidecar.db_path, run_id, lambda row: row["status"] != "running", "the row stayed running")
    assert_one_story(sidecar.db_path, ws.runs, run_id, "paused", saved_nodes)
    listed = sidecar.rpc("workflow.run.list", {"runsDir": str(ws.runs)})["result"]["runs"]
    assert [r["status"] for r in listed if r["id"] == run_id] == ["paused"]

    if step == "model step":
        fake_ollama.set_route("/api/chat", chat_reply("an answer"))
        again = run_stream(sidecar, ws.request("flow", resumeRunId=run_id))
        assert done(again)["status"] == "completed", again
        assert [l["nodeId"] for l in again if l.get("stage") == "step_start"] == ["n2", "n3"]
        models = [c["model"] for c in chats(fake_ollama)]
        # n2 was asked twice: once cut off by the cancel, once on resume; the others once.
        assert (models.count("one:1"), models.count("slow:1"), models.count("three:1")) == (1, 2, 1), models


def approval_flow(sidecar, tmp_path, *modes, delay=None):
    flow = Flow(sidecar, tmp_path)
    flow.servers({"fake": flow.fake_server(*modes, delay=delay)})
    # delete_repo asks for the host's approval first.
    flow.agent({"serverId": "fake", "toolName": "delete_repo"})
    lines = flow.run()
    assert done(lines)["status"] == "awaiting_approval", lines
    return flow, done(lines)["runId"]


def test_an_approved_tool_that_answered_is_kept_when_its_save_fails_and_never_called_again(sidecar, tmp_path):
    flow, run_id = approval_flow(sidecar, tmp_path)
    held = HeldDatabase(sidecar.db_path)
    try:
        lines = flow.resume(run_id, approvalDecision="approve", editedMcpArguments={"repo": "r"})
    finally:
        held.release()
    assert lines[-1] == LOCKED, lines
    assert len(flow.tool_calls()) == 1
    # The tool's answer stands in the checkpoint, past the step, and the row follows it.
    state = state_of(flow.runs, run_id)
    assert (state["nextStepIndex"], [s["output"] for s in state["completedSteps"]]) == (1, ["deleted r"])
    wait_for_row(sidecar.db_path, run_id, lambda row: len(row["steps"]) == 1, "the row never caught up")
    assert_one_story(sidecar.db_path, flow.runs, run_id, "failed", ["ext"])

    again = flow.resume(run_id, approvalDecision="approve", editedMcpArguments={"repo": "r"})
    assert done(again)["status"] == "completed", again
    assert len(flow.tool_calls()) == 1, flow.tool_calls()
    assert [s["output"] for s in stored_run(sidecar, run_id)["steps"]] == ["deleted r"]


def test_a_park_for_an_outside_executor_that_cannot_be_stored_ends_with_row_and_checkpoint_at_the_park(
        sidecar, tmp_path):
    # The approved call fails, so the step waits for an outside executor; its park is saved
    # while the database is held.
    flow, run_id = approval_flow(sidecar, tmp_path, "slow", "err", delay=0)
    held = HeldDatabase(sidecar.db_path)
    try:
        lines = flow.resume(run_id, approvalDecision="approve")
    finally:
        held.release()
    assert lines[-1] == LOCKED, lines
    wait_for_row(sidecar.db_path, run_id, lambda row: row["status"] != "awaiting_approval",
                 "the row stayed at the approval")
    assert_one_story(sidecar.db_path, flow.runs, run_id, "awaiting_external", [])
    # Both at the park: an outside executor's answer is taken and the run goes on behind it.
    session = McpSession(sidecar)
    assert session.tool("workflow_step_complete", {"runId": run_id, "stepIndex": 0, "output": "done outside"})[0] == "ok"
    again = flow.resume(run_id)
    assert done(again)["status"] == "completed", again
    assert [s["output"] for s in stored_run(sidecar, run_id)["steps"]] == ["done outside"]
    assert len(flow.tool_calls()) == 1


def test_a_completion_waiting_on_the_database_when_the_sidecar_is_killed_is_caught_up_at_the_next_start(
        sidecar_factory, tmp_path):
    sidecar = sidecar_factory()
    flow = Flow(sidecar, tmp_path)
    run_id = park_for_executor(flow)
    session = McpSession(sidecar)
    held = HeldDatabase(sidecar.db_path)
    answer = {}
    executor = threading.Thread(target=lambda: answer.setdefault("got", _complete(session, run_id)))
    executor.start()
    try:
        # Killed once the step stands in the checkpoint, while its row waits for the database.
        deadline = time.monotonic() + 20
        while state_of(flow.runs, run_id)["status"] != "paused":
            assert time.monotonic() < deadline, "the completion never reached the checkpoint"
            time.sleep(0.01)
        sidecar.kill()
    finally:
        held.release()
    executor.join(30)
    assert row_in_file(sidecar.db_path, run_id)["status"] == "awaiting_external"

    again = sidecar_factory(db_path=str(sidecar.db_path))
    again.wait_for_log("runs reconciled", timeout=30)
    assert_one_story(again.db_path, flow.runs, run_id, "paused", ["ext"])
    assert stored_run(again, run_id)["steps"][0]["output"] == "the executor's answer"
    flow.sc = again
    lines = flow.resume(run_id)
    assert done(lines)["status"] == "completed", lines
    assert (flow.runs / run_id / "final-output.md").read_text() == "the executor's answer"
    assert flow.tool_calls() == []


def _complete(session, run_id):
    try:
        return session.tool("workflow_step_complete", {"runId": run_id, "stepIndex": 0,
                                                       "output": "the executor's answer"})
    except OSError as e:
        return ("gone", str(e))
