"""workflow.cancel and workflow.run.delete reach the runs under way at once: whatever a run waits
on (a model reply, a tool step's program, an MCP server's handshake) ends within a second and
the run pauses, a run started later is untouched, a tool call already sent is not made twice,
and a deleted run leaves nothing behind."""

import json
import pathlib
import shutil
import stat
import sys
import threading
import time

import pytest

from ollama_support import FAKES, fake_ollama  # noqa: F401
from workflow_support import (PATH, Workspace, chat_reply, done, logged_calls, node, run_stream,  # noqa: F401
                              stored_run)

FAKE_MCP = FAKES / "fake_mcp_stdio.py"
CANCELLED = "Internal error: workflow cancelled"
# A wait that the stop ends takes well under a second; the margin is for a loaded machine.
PROMPT_END = 10
# As PROMPT_END, below the 5 s a delete waits for a run that does not end.
STOP_LANDS = 4


def write_json(path, value):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value))
    return path


@pytest.fixture
def ws(tmp_path):
    return Workspace(tmp_path / "ws")


class Background:
    """A stream read on a thread, line by line."""

    def __init__(self, sc, body):
        self.lines = []
        self.stream = sc.open_stream(PATH, body)
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        for line in self.stream.lines():
            self.lines.append(line)

    def wait_for(self, test, timeout=20):
        deadline = time.monotonic() + timeout
        while not any(test(line) for line in list(self.lines)):
            assert time.monotonic() < deadline, f"never seen; lines so far: {self.lines}"
            time.sleep(0.02)

    def join(self, timeout=60):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), f"the stream never ended: {self.lines}"
        return self.lines


def cancel_and_time(sc, background):
    started = time.monotonic()
    assert sc.rpc("workflow.cancel")["result"] == {"cancelled": True}
    lines = background.join()
    return lines, time.monotonic() - started


def mcp_agent(ws, *modes, tool="echo", delay=None, log=None, pid=None, approval="none"):
    args = [str(FAKE_MCP), *modes]
    if delay is not None:
        args += ["--delay", str(delay)]
    if log is not None:
        args += ["--log", str(log)]
    if pid is not None:
        args += ["--pid", str(pid)]
    write_json(ws.root / ".orvikflow" / "mcp-servers.yaml",
               {"servers": {"fake": {"transport": "stdio", "command": sys.executable, "args": args}}})
    extra = {"mcpApproval": approval} if approval else {}
    ws.agent("ext", model="none", executionBackend="mcp",
             mcpTarget={"serverId": "fake", "toolName": tool}, **extra)
    ws.linear("flow", ("ext", "ext"))


def tool_calls(log):
    return len(logged_calls(log))


def alive(pid):
    """Running and not a zombie (a zombie has ended; only its parent's wait is missing). A process
    that ends while its /proc entry is read has ended too."""
    try:
        status = pathlib.Path(f"/proc/{pid}/stat").read_text().split(") ")[-1]
    except OSError:
        return False
    return not status.startswith(("Z", "X"))


def test_a_cancel_ends_a_stalled_model_reply_at_once(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    fake_ollama.set_route("/api/chat", {"chunks": [json.dumps(
        {"message": {"role": "assistant", "content": "first piece"}, "done": False}) + "\n"],
        "hang_after": True})
    run = Background(sidecar, ws.request("flow"))
    run.wait_for(lambda line: "delta" in line)
    lines, took = cancel_and_time(sidecar, run)
    assert took < PROMPT_END, took
    failed = [l for l in lines if l.get("stage") == "step_failed"]
    assert [f["detail"] for f in failed] == [CANCELLED]
    run_id = done(lines)["runId"]
    assert done(lines) == {"done": True, "runId": run_id, "status": "cancelled"}
    assert stored_run(sidecar, run_id)["status"] == "paused"
    assert ws.state(run_id)["nextStepIndex"] == 0


def test_a_cancel_ends_a_stalled_model_unload_at_once(sidecar, ws, fake_ollama):
    # The model is let go after each step; a server that never answers that request must not
    # hold a cancel up for the request's own 30 s.
    ws.agent("a")
    ws.linear("flow", ("n1", "a"), ("n2", "a"))
    fake_ollama.set_routes({"/api/chat": chat_reply("first answer"), "/api/generate": {"hang": True}})
    run = Background(sidecar, ws.request("flow"))
    deadline = time.monotonic() + 20
    while not fake_ollama.requests("/api/generate"):
        assert time.monotonic() < deadline, f"the model was never let go: {run.lines}"
        time.sleep(0.02)
    lines, took = cancel_and_time(sidecar, run)
    assert took < PROMPT_END, took
    run_id = done(lines)["runId"]
    assert done(lines) == {"done": True, "runId": run_id, "status": "cancelled"}, lines
    assert [s["output"] for s in stored_run(sidecar, run_id)["steps"]] == ["first answer"]
    assert ws.state(run_id)["nextStepIndex"] == 1


@pytest.mark.parametrize("how", ["cancel", "delete"])
def test_a_host_that_stops_reading_holds_no_cancel_or_delete_up(sidecar, ws, fake_ollama, how):
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    # About 12 MB of reply in 3,000 pieces: far more than the connection and the stream's
    # channel hold, so the run soon waits for room that a host that does not read never makes,
    # and stops reading the reply: the fake tells when.
    fake_ollama.set_route("/api/chat", dict(chat_reply(*["x" * 4096] * 3000), log_stall=True))
    stream = sidecar.open_stream(PATH, ws.request("flow"))
    lines = stream.lines()
    run_id = next(lines)["runId"]
    deadline = time.monotonic() + 60
    while not any(e.get("event") == "client stopped reading" for e in fake_ollama.history()):
        assert time.monotonic() < deadline, "the run never stalled"
        time.sleep(0.02)

    began = time.monotonic()
    if how == "cancel":
        assert sidecar.rpc("workflow.cancel")["result"] == {"cancelled": True}
        while stored_run(sidecar, run_id)["status"] != "paused":
            assert time.monotonic() - began < STOP_LANDS, stored_run(sidecar, run_id)["status"]
            time.sleep(0.02)
    else:
        params = {"id": run_id, "runsDir": str(ws.runs)}
        assert sidecar.rpc("workflow.run.delete", params)["result"] == {"deleted": True}
        assert time.monotonic() - began < STOP_LANDS
        assert sidecar.rpc("workflow.run.get", {"id": run_id})["result"] is None
    # Reading again, the host gets what was queued and then the done line.
    rest = list(lines)
    assert rest[-1] == {"done": True, "runId": run_id, "status": "cancelled"}, rest[-3:]
    if how == "cancel":
        assert ws.state(run_id)["status"] == "paused"
    else:
        assert not ws.run_dir(run_id).exists()


def test_a_run_started_after_a_cancel_neither_clears_it_nor_is_cancelled(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.agent("b", model="qwen:7b")
    ws.linear("flow", ("n1", "a"))
    ws.linear("quick", ("n1", "b"))
    # The first run's model sends a piece a second: the cancel lands between two pieces.
    fake_ollama.set_route("/api/chat", {"by_model": {
        "llama3:8b": dict(chat_reply(*["piece "] * 8), chunk_delay=1.0),
        "*": chat_reply("quick")}})
    first = Background(sidecar, ws.request("flow"))
    first.wait_for(lambda line: "delta" in line)
    assert sidecar.rpc("workflow.cancel")["result"] == {"cancelled": True}
    later = run_stream(sidecar, ws.request("quick"))
    assert done(later)["status"] == "completed", later
    assert done(first.join())["status"] == "cancelled"


def transcriber_flow(tmp_path, ws, seconds):
    """A workflow in -> listen (speech.transcribe on the fake, which runs `seconds` and writes
    its pid file) -> out; returns the request body, the control file and the pid file."""
    pidfile = tmp_path / "transcriber.pid"
    program = tmp_path / "bin" / "transcribe"
    program.parent.mkdir(parents=True)
    shutil.copy(FAKES / "fake_transcriber.py", program)
    program.chmod(program.stat().st_mode | stat.S_IXUSR)
    control = write_json(tmp_path / "clip.json", {"sleep": seconds, "pidfile": str(pidfile)})
    write_json(tmp_path / "tools" / "tr.tool.yaml",
               {"id": "tr", "name": "Transcriber", "description": "d", "command": "speech.transcribe",
                "category": "c", "paramsSchema": {}})
    ws.workflow("flow", [node("in", "input"), node("listen", "tool", toolId="tr",
                                                   toolParams={"filePath": str(control)}),
                         node("out", "output")])
    return ws.request("flow", transcriberPath=str(program), toolsDir=str(tmp_path / "tools")), control, pidfile


def wait_for_file(path, what):
    deadline = time.monotonic() + 20
    while not path.exists():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


def test_a_cancel_ends_a_tool_steps_program_at_once(sidecar, tmp_path, ws):
    body, _, pidfile = transcriber_flow(tmp_path, ws, 120)
    run = Background(sidecar, body)
    wait_for_file(pidfile, run.lines)
    lines, took = cancel_and_time(sidecar, run)
    assert took < PROMPT_END, took
    assert [l["detail"] for l in lines if l.get("stage") == "step_failed"] == [CANCELLED]
    assert done(lines)["status"] == "cancelled"
    assert not alive(int(pidfile.read_text()))


def test_a_host_that_hangs_up_ends_a_tool_steps_program_and_the_run_resumes_at_once(sidecar, tmp_path, ws):
    # The program would run 20 s; everything below must be over long before.
    body, control, pidfile = transcriber_flow(tmp_path, ws, 20)
    stream = sidecar.open_stream(PATH, body)
    lines = stream.lines()
    run_id = next(lines)["runId"]
    wait_for_file(pidfile, "the program never started")
    hung_up = time.monotonic()
    stream.close()

    deadline = hung_up + PROMPT_END
    while alive(int(pidfile.read_text())):
        assert time.monotonic() < deadline, "the program outlived the host"
        time.sleep(0.02)
    # The checkpoint is settled paused first, then the row.
    while stored_run(sidecar, run_id)["status"] != "paused" or (ws.state(run_id) or {}).get("status") != "paused":
        assert time.monotonic() < deadline, (stored_run(sidecar, run_id), ws.state(run_id))
        time.sleep(0.02)
    state = ws.state(run_id)
    assert (state["status"], state["nextStepIndex"], state["completedSteps"]) == ("paused", 0, [])

    # Resumed at once (the run's claim ends with it), the step runs again, now quickly.
    control.write_text("{}")
    while True:
        again = run_stream(sidecar, dict(body, resumeRunId=run_id))
        if done(again).get("error") != f"Invalid params: run {run_id} is already executing":
            break
        assert time.monotonic() < deadline, "the run stayed claimed"
        time.sleep(0.05)
    assert done(again)["status"] == "completed", again
    assert [s["status"] for s in stored_run(sidecar, run_id)["steps"]] == ["completed"]


def test_a_cancel_ends_an_mcp_handshake_and_hands_nothing_to_an_outside_executor(sidecar, tmp_path, ws):
    pid = tmp_path / "mcp.pid"
    mcp_agent(ws, "never", pid=pid)
    run = Background(sidecar, ws.request("flow"))
    run.wait_for(lambda line: line.get("stage") == "step_start")
    deadline = time.monotonic() + 20
    while not pid.exists():
        assert time.monotonic() < deadline
        time.sleep(0.02)
    lines, took = cancel_and_time(sidecar, run)
    assert took < PROMPT_END, took
    assert [l.get("stage") for l in lines if "stage" in l] == ["run_start", "step_start"], lines
    run_id = done(lines)["runId"]
    assert done(lines) == {"done": True, "runId": run_id, "status": "cancelled"}
    assert ws.state(run_id)["status"] == "paused"
    assert not alive(int(pid.read_text()))


def test_a_tool_call_already_sent_is_answered_recorded_and_never_made_again(sidecar, tmp_path, ws):
    log = tmp_path / "mcp.log"
    mcp_agent(ws, "slow", delay=2, log=log)
    run = Background(sidecar, ws.request("flow"))
    deadline = time.monotonic() + 20
    while tool_calls(log) == 0:
        assert time.monotonic() < deadline, run.lines
        time.sleep(0.02)
    assert sidecar.rpc("workflow.cancel")["result"] == {"cancelled": True}
    lines = run.join()
    complete = [l for l in lines if l.get("stage") == "step_complete"]
    assert len(complete) == 1, lines
    run_id = done(lines)["runId"]
    assert done(lines) == {"done": True, "runId": run_id, "status": "cancelled"}
    stored = stored_run(sidecar, run_id)
    assert stored["status"] == "paused"
    assert [s["output"] for s in stored["steps"]] == [complete[0]["output"]]

    again = run_stream(sidecar, ws.request("flow", resumeRunId=run_id))
    assert done(again)["status"] == "completed", again
    assert tool_calls(log) == 1


@pytest.mark.parametrize("with_runs_dir", [True, False])
def test_a_run_deleted_while_it_executes_stays_deleted(sidecar, tmp_path, ws, with_runs_dir):
    log = tmp_path / "mcp.log"
    mcp_agent(ws, "slow", tool="delete_repo", delay=2, log=log, approval=None)
    parked = run_stream(sidecar, ws.request("flow"))
    run_id = done(parked)["runId"]
    assert done(parked)["status"] == "awaiting_approval"
    state_before = (ws.run_dir(run_id) / "state.json").read_bytes()

    run = Background(sidecar, ws.request("flow", resumeRunId=run_id, approvalDecision="ok"))
    deadline = time.monotonic() + 20
    while tool_calls(log) == 0:
        assert time.monotonic() < deadline, run.lines
        time.sleep(0.02)
    params = {"id": run_id, "runsDir": str(ws.runs)} if with_runs_dir else {"id": run_id}
    assert sidecar.rpc("workflow.run.delete", params)["result"] == {"deleted": True}
    lines = run.join()
    assert done(lines) == {"done": True, "runId": run_id, "status": "cancelled"}
    # Well after the tool answered, nothing of the run came back.
    time.sleep(1)
    assert sidecar.rpc("workflow.run.get", {"id": run_id})["result"] is None
    if with_runs_dir:
        assert not ws.run_dir(run_id).exists()
    else:
        assert (ws.run_dir(run_id) / "state.json").read_bytes() == state_before
