"""MCP-backed agent steps of /stream/workflow/execute: a tool on an outside MCP server answers
the step (tests/fakes/fake_mcp_stdio.py and the protocol's reference server from
tests/mcp_peer), approvals park it, and an outside executor takes it over through /mcp."""

import concurrent.futures
import json
import os
import pathlib
import sys
import threading
import time


import pytest

from everyday_text import MCP_ANSWER_BYTES, SYSTEM_PROMPT, SYSTEM_PROMPT_BYTES, prose
from mcp_support import McpSession, http_fakes, started  # noqa: F401 (fixtures)
from workflow_support import complete_lines, logged_calls

SOURCE_DIR = pathlib.Path(os.environ.get("CORVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
FAKE = SOURCE_DIR / "tests" / "fakes" / "fake_mcp_stdio.py"
EVERYTHING = (SOURCE_DIR / "tests" / "mcp_peer" / "node_modules" / "@modelcontextprotocol"
              / "server-everything" / "dist" / "index.js")
ROUTE = "/stream/workflow/execute"
# The input node hands the initial input on as the previous output.
PROMPT = "Previous step output:\nthe input"
AWAITING_DETAIL = "awaiting external MCP executor \u2014 use workflow_step_complete via MCP"


def write(path, value):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    # JSON is YAML: the catalog readers take it as it is.
    path.write_text(value if isinstance(value, str) else json.dumps(value))
    return path


class Flow:
    """A workspace with one workflow in -> ext (an MCP-backed agent) -> out, its agent, the
    MCP server configuration and a runs folder."""

    def __init__(self, sidecar, tmp_path):
        self.sc = sidecar
        self.ws = tmp_path / "ws"
        self.runs = tmp_path / "runs"
        self.fake_log = tmp_path / "fake.log"
        self.servers({"fake": self.fake_server()})
        self.workflow()

    def fake_server(self, *modes, delay=None, pid=None):
        args = [str(FAKE), *modes, "--log", str(self.fake_log)]
        if delay is not None:
            args += ["--delay", str(delay)]
        if pid is not None:
            args += ["--pid", str(pid)]
        return {"transport": "stdio", "command": sys.executable, "args": args}

    def servers(self, servers):
        write(self.ws / ".orvikflow" / "mcp-servers.yaml", {"servers": servers})

    def workflow(self, approval_timing=None):
        data = {"label": "Ext", "agentId": "ext"}
        if approval_timing:
            data["approvalTiming"] = approval_timing
        write(self.ws / ".orvikflow" / "workflows" / "mcpflow.workflow.yaml", {
            "id": "mcpflow", "name": "MCP flow", "version": 1,
            "nodes": [
                {"id": "in", "type": "input", "position": {"x": 0, "y": 0}, "data": {"label": "In"}},
                {"id": "ext", "type": "agent", "position": {"x": 1, "y": 0}, "data": data},
                {"id": "out", "type": "output", "position": {"x": 2, "y": 0}, "data": {"label": "Out"}},
            ],
            "edges": [{"id": "e1", "source": "in", "target": "ext"},
                      {"id": "e2", "source": "ext", "target": "out"}],
        })

    def agent(self, target, approval=None, backend="mcp"):
        agent = {"id": "ext", "name": "External", "systemPrompt": SYSTEM_PROMPT, "model": "none",
                 "executionBackend": backend}
        if target is not None:
            agent["mcpTarget"] = target
        if approval is not None:
            agent["mcpApproval"] = approval
        write(self.ws / ".orvikflow" / "agents" / "ext.agent.yaml", agent)

    def run(self, runs=True, **extra):
        body = {"workflowId": "mcpflow", "initialInput": "the input", "workspaceRoot": str(self.ws)}
        if runs:
            body["runsDir"] = str(self.runs)
        body.update(extra)
        resp, lines = self.sc.stream(ROUTE, body)
        assert resp.status == 200
        return lines

    def resume(self, run_id, **extra):
        return self.run(resumeRunId=run_id, **extra)

    def checkpoint(self, run_id):
        return json.loads((self.runs / run_id / "state.json").read_text())

    def actions(self, run_id):
        return [json.loads(line) for line in complete_lines(self.runs / run_id / "actions.jsonl")]

    def traces(self, run_id):
        return [json.loads(a["detail"]) for a in self.actions(run_id) if a["stage"] == "step_prompt"]

    def tool_calls(self):
        """The tools/call requests the fake received, in order."""
        return [msg["params"] for msg in logged_calls(self.fake_log)]


@pytest.fixture
def flow(sidecar, tmp_path):
    return Flow(sidecar, tmp_path)


@pytest.fixture
def http_fake(flow, http_fakes):
    """Starts the fake peer over streamable HTTP with the given modes (logging to the flow's
    fake log); returns its server definition. The peers end with the test."""
    return lambda *modes: http_fakes(*modes, "--log", flow.fake_log)


def alive(pid):
    """Running and not a zombie; a process that ends while its /proc entry is read (which then
    fails with ENOENT or ESRCH) has ended."""
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def wait_until(test, seconds, what):
    deadline = time.monotonic() + seconds
    while not test():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


def stages(lines):
    return [line["stage"] for line in lines if "stage" in line]


def done(lines):
    assert lines[-1].get("done") is True, lines
    return lines[-1]


def run_id_of(lines):
    return done(lines)["runId"]


def step_line(lines, stage):
    (line,) = [line for line in lines if line.get("stage") == stage and "nodeId" in line and line.get("workflowId")]
    return line


def test_direct_call_arguments_lines_and_traces(flow):
    # A pasted document as the input: with the 9 KB system prompt the tool's answer is 100 KB.
    document = prose(MCP_ANSWER_BYTES - SYSTEM_PROMPT_BYTES - 1000)
    flow.agent({"serverId": "fake", "toolName": "echo"})
    lines = flow.run(initialInput=document)
    assert stages(lines) == ["run_start", "step_start", "step_complete"]
    assert done(lines)["status"] == "completed"
    run_id = run_id_of(lines)

    start = step_line(lines, "step_start")
    assert list(start) == ["stage", "runId", "workflowId", "stepIndex", "nodeId", "agentName"]
    assert start == {"stage": "step_start", "runId": run_id, "workflowId": "mcpflow", "stepIndex": 0,
                     "nodeId": "ext", "agentName": "External"}
    complete = step_line(lines, "step_complete")
    assert len(complete["output"]) > MCP_ANSWER_BYTES
    arguments = json.loads(complete["output"])
    assert arguments == {"prompt": "Previous step output:\n" + document, "systemPrompt": SYSTEM_PROMPT,
                         "workspaceRoot": str(flow.ws),
                         "runId": run_id, "stepIndex": 0,
                         "contextUri": f"orvik://runs/{run_id}/steps/0/context"}
    (call,) = flow.tool_calls()
    assert call["name"] == "echo"

    first, second = flow.traces(run_id)
    assert (first["backend"], first["model"], first["useCloud"]) == ("mcp", "echo", False)
    assert "mcpServerId" not in first
    # A trace holds the answer's first 8192 bytes.
    assert (second["mcpServerId"], second["toolName"], second["mcpResponse"]) == (
        "fake", "echo", complete["output"][:8192] + "\u2026")
    logged = [(a["stage"], a.get("status")) for a in flow.actions(run_id) if a.get("kind") == "agent"]
    assert logged == [("step_start", "running"), ("step_prompt", "logged"), ("step_prompt", "logged"),
                      ("step_complete", "completed")]


def test_destructive_tool_parks_and_resumes_with_edited_arguments(flow):
    flow.agent({"serverId": "fake", "toolName": "delete_repo"})
    lines = flow.run()
    assert done(lines)["status"] == "awaiting_approval"
    assert flow.tool_calls() == []
    run_id = run_id_of(lines)
    checkpoint = flow.checkpoint(run_id)
    assert checkpoint["approvalPhase"] == "mcp_tool"
    assert checkpoint["pendingMcpCall"]["serverId"] == "fake"
    assert checkpoint["pendingMcpCall"]["toolName"] == "delete_repo"
    assert checkpoint["pendingMcpCall"]["arguments"]["contextUri"] == f"orvik://runs/{run_id}/steps/0/context"
    assert flow.traces(run_id)[-1]["mcpResponse"] == "pending approval"

    lines = flow.resume(run_id, approvalDecision="approve", editedMcpArguments={"repo": "kept"})
    assert done(lines)["status"] == "completed", lines
    assert step_line(lines, "step_complete")["output"] == "deleted kept"
    (call,) = flow.tool_calls()
    assert call == {"name": "delete_repo", "arguments": {"repo": "kept"}}


@pytest.mark.parametrize("policy, tool, parks", [
    ("all", "echo", True),
    ("none", "delete_repo", False),
    ("destructive", "echo", False),
    ("ALL", "echo", False),
])
def test_policies(flow, policy, tool, parks):
    flow.agent({"serverId": "fake", "toolName": tool}, approval=policy)
    lines = flow.run()
    assert done(lines)["status"] == ("awaiting_approval" if parks else "completed"), lines
    assert len(flow.tool_calls()) == (0 if parks else 1)


def test_unconfigured_server_waits_for_an_outside_executor(flow):
    flow.agent({"serverId": "nowhere", "toolName": "echo"})
    lines = flow.run()
    assert stages(lines) == ["run_start", "step_start", "awaiting_external", "awaiting_external"]
    assert step_line(lines, "awaiting_external")["detail"] == AWAITING_DETAIL
    assert done(lines)["status"] == "awaiting_external"
    run_id = run_id_of(lines)
    checkpoint = flow.checkpoint(run_id)
    assert (checkpoint["status"], checkpoint["nextStepIndex"], checkpoint["pendingNodeId"]) == (
        "awaiting_external", 0, "ext")
    task = json.loads((flow.runs / run_id / "mcp-task.json").read_text())
    assert (task["status"], task["userPrompt"], task["nodeId"]) == ("pending", PROMPT, "ext")


def test_without_runs_folder_nothing_is_written(flow):
    flow.agent({"serverId": "nowhere", "toolName": "echo"})
    lines = flow.run(runs=False)
    assert done(lines)["status"] == "awaiting_external"
    assert not flow.runs.exists()


def test_time_out_waits_for_an_outside_executor(flow):
    flow.servers({"fake": flow.fake_server("slow", delay=30)})
    flow.agent({"serverId": "fake", "toolName": "echo", "timeoutSec": 1})
    started = time.monotonic()
    lines = flow.run()
    assert time.monotonic() - started < 20
    assert done(lines)["status"] == "awaiting_external"
    assert flow.checkpoint(run_id_of(lines))["status"] == "awaiting_external"


def test_first_tool_is_judged_by_its_own_name(flow):
    # No toolName: the fake's first tool is delete_repo, which the default policy must not run
    # unapproved.
    flow.agent({"serverId": "fake"})
    lines = flow.run()
    assert done(lines)["status"] == "awaiting_approval", lines
    assert flow.tool_calls() == []
    run_id = run_id_of(lines)
    assert flow.checkpoint(run_id)["pendingMcpCall"]["toolName"] == "delete_repo"
    assert flow.traces(run_id)[-1]["model"] == "delete_repo"

    lines = flow.resume(run_id, approvalDecision="approve", editedMcpArguments={"repo": "r"})
    assert step_line(lines, "step_complete")["output"] == "deleted r"
    assert [c["name"] for c in flow.tool_calls()] == ["delete_repo"]


def test_failed_listing_is_a_failed_call(flow):
    flow.servers({"fake": flow.fake_server("empty")})
    flow.agent({"serverId": "fake"})
    assert done(flow.run())["status"] == "awaiting_external"


def test_harmless_first_tool_of_the_reference_server_runs_at_once(flow):
    flow.servers({"everything": {"transport": "stdio", "command": "node",
                                 "args": [str(EVERYTHING), "stdio"]}})
    # Its first tool is "echo", which needs a "message": the policy "all" parks the call under
    # that name, and the edited arguments then run it.
    flow.agent({"serverId": "everything"}, approval="all")
    lines = flow.run()
    assert done(lines)["status"] == "awaiting_approval", lines
    run_id = run_id_of(lines)
    assert flow.checkpoint(run_id)["pendingMcpCall"]["toolName"] == "echo"
    lines = flow.resume(run_id, approvalDecision="approve", editedMcpArguments={"message": "hi"})
    assert done(lines)["status"] == "completed", lines
    assert "hi" in step_line(lines, "step_complete")["output"]

    # Without a policy the first tool is judged harmless and called at once (here it refuses
    # the built arguments, so the step waits for an outside executor, never for approval).
    flow.agent({"serverId": "everything"})
    lines = flow.run()
    assert done(lines)["status"] == "awaiting_external", lines
    assert flow.traces(run_id_of(lines))[0]["model"] == "echo"


def test_approval_covers_only_the_approved_call(flow):
    flow.agent({"serverId": "fake", "toolName": "delete_repo"})
    run_id = run_id_of(flow.run())
    # The agent now names another tool: the approval given for delete_repo does not cover it.
    flow.agent({"serverId": "fake", "toolName": "delete_everything"})
    lines = flow.resume(run_id, approvalDecision="approve")
    assert done(lines)["status"] == "awaiting_approval", lines
    assert flow.tool_calls() == []
    assert flow.checkpoint(run_id)["pendingMcpCall"]["toolName"] == "delete_everything"


def park_for_executor(flow):
    """A run parked at the MCP step for an outside executor (its server not yet configured)."""
    flow.agent({"serverId": "later", "toolName": "echo", "timeoutSec": 3})
    lines = flow.run()
    assert done(lines)["status"] == "awaiting_external"
    return run_id_of(lines)


REFUSED = "Invalid params: delegated step {}:0 cannot be completed or failed while its run executes"


class Background:
    """A stream read on a thread, line by line."""

    def __init__(self, sc, body):
        self.lines = []
        self.stream = sc.open_stream(ROUTE, body)
        self.thread = threading.Thread(target=lambda: self.lines.extend(self.stream.lines()))
        self.thread.start()

    def join(self, timeout=60):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), f"the stream never ended: {self.lines}"
        return self.lines


@pytest.mark.parametrize("approved, tool, arguments", [
    (False, "workflow_step_complete", {"output": "executor's answer"}),
    (False, "workflow_step_fail", {"error": "executor gave up"}),
    (True, "workflow_step_complete", {"output": "executor's answer", "runsDir": None}),
])
def test_an_outside_executor_is_refused_while_the_sidecars_own_call_runs(flow, approved, tool, arguments):
    # A destructive tool answering after 2 s, so that the executor comes while it runs.
    flow.servers({"fake": flow.fake_server("slow", delay=2)})
    flow.agent({"serverId": "fake", "toolName": "delete_repo"}, approval=None if approved else "none")
    body = {"workflowId": "mcpflow", "initialInput": "the input", "workspaceRoot": str(flow.ws),
            "runsDir": str(flow.runs)}
    if approved:
        body.update(resumeRunId=run_id_of(flow.run()), approvalDecision="approve",
                    editedMcpArguments={"repo": "r"})
    # The executor's session is opened first: its call must come within the tool's 2 s.
    session = McpSession(flow.sc)
    run = Background(flow.sc, body)
    wait_until(lambda: flow.tool_calls(), 20, "the tool call never arrived")
    run_id = run.lines[0]["runId"]
    if "runsDir" in arguments:
        arguments = dict(arguments, runsDir=str(flow.runs))
    answer = session.tool(tool, dict({"runId": run_id, "stepIndex": 0}, **arguments))
    assert answer == ("error", -32603, REFUSED.format(run_id)), answer

    # The tool's answer is the step's: the run goes on with it, and the tool ran once.
    lines = run.join()
    assert done(lines) == {"done": True, "runId": run_id, "status": "completed"}, lines
    output = step_line(lines, "step_complete")["output"]
    assert output == ("deleted r" if approved else "deleted None")
    assert len(flow.tool_calls()) == 1
    stored = flow.sc.rpc("workflow.run.get", {"id": run_id})["result"]
    assert (stored["status"], [step["output"] for step in stored["steps"]]) == ("completed", [output])
    assert McpSession(flow.sc).call("resources/list")["result"]["resources"] == []


def test_a_completion_racing_a_resume_is_ordered_by_the_runs_lock(flow):
    # A resume and a completion of the waiting step at the same moment left the stream and the
    # stored run telling different stories in every trial, and told the executor "mcp task not
    # found" for a recorded output in one of eight; forty-eight trials (a tenth of a second each)
    # show the rarer one too. Each trial ends in one of three orders, each with its own
    # consistent story.
    flow.agent({"serverId": "later", "toolName": "echo"})
    session = McpSession(flow.sc)
    task_file = lambda run_id: json.loads((flow.runs / run_id / "mcp-task.json").read_text())
    for trial in range(48):
        lines = flow.run()
        assert done(lines)["status"] == "awaiting_external"
        run_id = run_id_of(lines)
        first_task = task_file(run_id)["createdAt"]
        arguments = {"runId": run_id, "stepIndex": 0, "output": "executor's answer", "runsDir": str(flow.runs)}
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            resumed = pool.submit(flow.resume, run_id)
            completed = pool.submit(session.tool, "workflow_step_complete", arguments)
            resumed, completed = resumed.result(), completed.result()
        stored = flow.sc.rpc("workflow.run.get", {"id": run_id})["result"]
        # A completed run keeps no checkpoint.
        checkpoint = flow.checkpoint(run_id) if (flow.runs / run_id / "state.json").exists() else None
        pending = [r["uri"] for r in session.call("resources/list")["result"]["resources"]]
        recorded = [(step.get("output"), step["startedAt"]) for step in stored["steps"]]
        reran = [line["stepIndex"] for line in resumed if line.get("stage") == "step_start"]
        if completed[0] != "ok":
            # The completion came while the resume executed the step again: the executor is
            # told, nothing of its output is kept, and the one task listed is the one the run
            # waits for now.
            assert completed == ("error", -32603, REFUSED.format(run_id)), (trial, completed)
            assert (done(resumed)["status"], reran) == ("awaiting_external", [0]), (trial, resumed)
            assert (stored["status"], checkpoint["status"]) == ("awaiting_external",) * 2, trial
            assert recorded == [], trial
            assert pending == [f"orvik://runs/{run_id}/steps/0/context"], trial
            assert session.tool("workflow_step_complete", arguments)[0] == "ok", trial
        elif done(resumed)["status"] == "completed":
            # Recorded first: the resume went on after the executor's step without running it.
            assert reran == [], (trial, resumed)
            assert (stored["status"], recorded) == ("completed", [("executor's answer", first_task)]), trial
            assert (checkpoint, pending) == (None, []), trial
        else:
            # The resume ran first and parked the run at the step again, as its done line says;
            # the completion came once it had stopped and recorded the task that resume left
            # (registered anew, so not the first run's), and the run waits for the host again.
            assert (done(resumed)["status"], reran) == ("awaiting_external", [0]), (trial, resumed)
            again = task_file(run_id)["createdAt"]
            assert again != first_task, trial
            assert (stored["status"], recorded) == ("paused", [("executor's answer", again)]), trial
            assert (checkpoint["status"], checkpoint["nextStepIndex"], checkpoint["previousOutput"]) == (
                "paused", 1, "executor's answer"), trial
            assert pending == [], trial


def test_a_step_an_outside_executor_failed_runs_again_on_resume(flow):
    run_id = park_for_executor(flow)
    session = McpSession(flow.sc)
    answer = session.tool("workflow_step_fail", {"runId": run_id, "stepIndex": 0, "error": "no luck",
                                                 "runsDir": str(flow.runs)})
    assert answer[0] == "ok", answer
    checkpoint = flow.checkpoint(run_id)
    assert (checkpoint["status"], checkpoint["nextStepIndex"], checkpoint["previousOutput"]) == (
        "failed", 0, "the input")
    assert flow.sc.rpc("workflow.run.get", {"id": run_id})["result"]["status"] == "failed"

    # The server is there now: the resume runs the failed step again, with the input it had.
    flow.servers({"later": flow.fake_server()})
    lines = flow.resume(run_id)
    assert done(lines)["status"] == "completed", lines
    assert step_line(lines, "step_start")["stepIndex"] == 0
    (call,) = flow.tool_calls()
    assert call["arguments"]["prompt"] == PROMPT


# The server's fault, the tool the step names (none: the server's first, listed), its time-out.
NEVER_ENDING = [
    ("never", "echo", 2),         # the handshake ends at the step's time-out
    ("mute-list", None, 2),       # and so does the listing
    ("same-cursor", None, None),  # a cursor handed out again ends the listing
    ("endless", None, None),      # and so does a 1,001st page
    ("deep", "echo", 2),          # an answer that does not read is passed over till the time-out
]


# The tool's answer is used as the protocol's own client takes it: unclean text with U+FFFD in
# place of each bad sequence, after answers to ids never sent, which are passed over.
UNCLEAN = [("bad-utf8", "\ufffd"), ("lone-surrogate", "\ufffd"), ("wrong-id", None)]


@pytest.mark.parametrize("transport", ["stdio", "http"])
def test_unclean_text_or_a_stray_answer_still_answers_the_step(flow, http_fake, transport):
    for mode, output in UNCLEAN:
        flow.servers({"fake": flow.fake_server(mode) if transport == "stdio" else http_fake(mode)})
        flow.agent({"serverId": "fake", "toolName": "echo"})
        lines = flow.run()
        assert done(lines)["status"] == "completed", (mode, lines)
        got = step_line(lines, "step_complete")["output"]
        if output is None:
            assert json.loads(got)["prompt"] == PROMPT, mode
        else:
            assert got == output, mode


# Servers whose answer the protocol's own client takes (modes of tests/fakes/fake_mcp_stdio.py):
# ids written "1.0", and answers that come after messages it passes over (a log notification
# whose params are a text, an answer with the id null or 1e300, of "jsonrpc" "1.0" or none, an
# error for no request or one without a code, a line cut short).
PROBES = ["float-ids", "stray-log-text", "stray-null-id", "stray-huge-id", "stray-old-version",
          "stray-no-version", "stray-null-id-error", "stray-bad-error", "stray-cut"]


@pytest.mark.parametrize("transport", ["stdio", "http"])
def test_a_tool_that_ran_answers_its_step_whatever_the_server_sent_before(flow, http_fake, transport):
    flow.agent({"serverId": "fake", "toolName": "echo"})
    for mode in PROBES:
        before = len(flow.tool_calls())
        # What the server sends before the tool's answer alone: the tool has run by then.
        modes = [mode, "--stray-before", "tools/call"]
        flow.servers({"fake": flow.fake_server(*modes) if transport == "stdio" else http_fake(*modes)})
        lines = flow.run()
        assert done(lines)["status"] == "completed", (mode, lines)
        assert json.loads(step_line(lines, "step_complete")["output"])["prompt"] == PROMPT, mode
        # The tool ran once for its step, and its answer was the step's.
        assert len(flow.tool_calls()) == before + 1, mode


@pytest.mark.parametrize("transport", ["stdio", "http"])
def test_a_server_that_never_ends_a_wait_hands_the_step_to_an_outside_executor(flow, tmp_path, http_fake,
                                                                               transport):
    flow.sc.TIMEOUT = 120
    for mode, tool, timeout in NEVER_ENDING:
        pid = tmp_path / f"{mode}.pid"
        flow.servers({"fake": flow.fake_server(mode, pid=pid) if transport == "stdio" else http_fake(mode)})
        target = {"serverId": "fake"}
        if tool:
            target["toolName"] = tool
        if timeout:
            target["timeoutSec"] = timeout
        flow.agent(target)
        began = time.monotonic()
        lines = flow.run()
        # Far within the default 600 s, with a wide margin for a loaded machine (1,000 pages
        # over HTTP take seconds).
        assert time.monotonic() - began < 90, mode
        assert stages(lines)[-2:] == ["awaiting_external", "awaiting_external"], (mode, lines)
        assert done(lines)["status"] == "awaiting_external", mode
        assert flow.checkpoint(run_id_of(lines))["status"] == "awaiting_external", mode
        if transport == "stdio":
            wait_until(lambda: not alive(int(pid.read_text())), 10, f"the {mode} server stayed behind")


@pytest.mark.parametrize("mode, tool", [("never", "echo"), ("mute-list", None)])
@pytest.mark.parametrize("how", ["cancel", "hang-up"])
def test_a_cancel_or_the_host_leaving_ends_connecting_and_listing_at_once(flow, tmp_path, mode, tool, how):
    pid = tmp_path / "fake.pid"
    flow.servers({"fake": flow.fake_server(mode, pid=pid)})
    flow.agent({"serverId": "fake", "toolName": tool} if tool else {"serverId": "fake"})
    stream = flow.sc.open_stream(ROUTE, {"workflowId": "mcpflow", "initialInput": "the input",
                                         "workspaceRoot": str(flow.ws), "runsDir": str(flow.runs)})
    lines = stream.lines()
    run_id = next(lines)["runId"]
    assert next(lines)["stage"] == "step_start"
    # The default time-out (600 s) is far away: the wait is under way.
    awaited = "initialize" if mode == "never" else "tools/list"
    wait_until(lambda: flow.fake_log.exists() and awaited in flow.fake_log.read_text(), 20, "no request")
    began = time.monotonic()
    if how == "cancel":
        assert flow.sc.rpc("workflow.cancel")["result"] == {"cancelled": True}
        rest = list(lines)
        assert rest == [{"done": True, "runId": run_id, "status": "cancelled"}], rest
    else:
        stream.close()
    wait_until(lambda: not alive(int(pid.read_text())), 10, "the server stayed behind")
    stored = lambda: flow.sc.rpc("workflow.run.get", {"id": run_id})["result"]["status"]
    # The checkpoint is settled first, then the row.
    wait_until(lambda: stored() == "paused", 10, "the run was never paused")
    assert flow.checkpoint(run_id)["status"] == "paused"
    assert time.monotonic() - began < 10
    assert flow.tool_calls() == []

    # Nothing was handed to an outside executor: a resume with a working server runs the step.
    flow.servers({"fake": flow.fake_server()})
    flow.agent({"serverId": "fake", "toolName": "echo"})
    lines = flow.resume(run_id)
    assert done(lines)["status"] == "completed", lines
    assert len(flow.tool_calls()) == 1
