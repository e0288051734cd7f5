"""What an outside executor is told about a delegated step is true. A completion is told
success only once its output is recorded where the run goes on from; a refused one leaves no
file and no row changed; the listing, the prompt and a claim offer only the steps a completion
would accept: never one whose run was deleted, rejected, parked for the host's approval, taken
over or gone on, in this sidecar or in another one on the same database and runs folder."""

import json
import random
import time

import pytest

from mcp_support import McpSession, http_fakes, started  # noqa: F401 (fixtures)
from test_workflow_mcp_step import REFUSED, Background, Flow, done, park_for_executor, run_id_of, wait_until
from workflow_support import PATH, Workspace, logged_calls, node

NOT_WAITING = "delegated step is not awaiting an external executor: {}:0"


@pytest.fixture
def flow(sidecar, tmp_path):
    return Flow(sidecar, tmp_path)


def uris(session):
    return [r["uri"] for r in session.call("resources/list")["result"]["resources"]]


def context_uri(run_id, step=0):
    return f"orvik://runs/{run_id}/steps/{step}/context"


def complete(session, run_id, output, runs=None, step=0, tool="workflow_step_complete"):
    args = {"runId": run_id, "stepIndex": step}
    args.update({"output": output} if tool == "workflow_step_complete" else {"error": output})
    if runs is not None:
        args["runsDir"] = str(runs)
    return session.tool(tool, args)


def assert_not_offered(session, run_id, message):
    """Neither listed, nor given as a prompt or a resource, nor claimed."""
    assert context_uri(run_id) not in uris(session)
    err = session.call("prompts/get", {"name": "execute-delegated-step",
                                       "arguments": {"runId": run_id, "stepIndex": "0"}})["error"]
    assert (err["code"], err["message"]) == (-32602, message), err
    err = session.call("resources/read", {"uri": context_uri(run_id)})["error"]
    assert (err["code"], err["message"]) == (-32602, message), err
    assert session.tool("workflow_step_claim", {"runId": run_id, "stepIndex": 0}) == (
        "error", -32603, "Invalid params: " + message)


def state_bytes(flow, run_id):
    path = flow.runs / run_id / "state.json"
    return path.read_bytes() if path.exists() else None


def stored(sc, run_id):
    return sc.rpc("workflow.run.get", {"id": run_id})["result"]


def test_a_completion_without_runs_folder_is_recorded_where_the_run_goes_on(flow):
    run_id = park_for_executor(flow)
    session = McpSession(flow.sc)
    assert uris(session) == [context_uri(run_id)]
    assert complete(session, run_id, "executor's answer")[0] == "ok"
    checkpoint = flow.checkpoint(run_id)
    assert (checkpoint["status"], checkpoint["nextStepIndex"], checkpoint["previousOutput"]) == (
        "paused", 1, "executor's answer")
    assert [s["output"] for s in stored(flow.sc, run_id)["steps"]] == ["executor's answer"]
    assert uris(session) == []
    lines = flow.resume(run_id)
    assert done(lines)["status"] == "completed", lines
    assert (flow.runs / run_id / "final-output.md").read_text() == "executor's answer"
    assert flow.tool_calls() == []


# How the run stops waiting, and what a completion of its step is told then.
STOPS = [
    ("deleted with its folder", "checkpoint not found: {}"),
    ("deleted, folder kept", "workflow run not found: {}"),
    ("rejected", NOT_WAITING),
]


@pytest.mark.parametrize("how, message", STOPS, ids=[s[0] for s in STOPS])
def test_a_task_whose_run_no_longer_waits_is_not_offered_and_a_completion_writes_nothing(flow, how, message):
    run_id = park_for_executor(flow)
    session = McpSession(flow.sc)
    if how == "rejected":
        assert done(flow.resume(run_id, approvalDecision="reject"))["status"] == "failed"
    else:
        params = {"id": run_id, "runsDir": str(flow.runs)} if how == "deleted with its folder" else {"id": run_id}
        assert flow.sc.rpc("workflow.run.delete", params)["result"] == {"deleted": True}
    message = message.format(run_id)
    assert_not_offered(session, run_id, message)
    before = (state_bytes(flow, run_id), stored(flow.sc, run_id))
    for runs in (None, flow.runs):
        for tool in ("workflow_step_complete", "workflow_step_fail"):
            assert complete(session, run_id, "refused output", runs, tool=tool) == (
                "error", -32603, "Invalid params: " + message), (runs, tool)
            assert (state_bytes(flow, run_id), stored(flow.sc, run_id)) == before, (runs, tool)
    if how == "deleted, folder kept":
        # The kept folder still resumes as it was left: the step waits for an executor again,
        # and nothing of the refused output is in it.
        lines = flow.resume(run_id)
        assert done(lines)["status"] == "awaiting_external", lines
        assert stored(flow.sc, run_id)["steps"] == []
        assert flow.checkpoint(run_id)["previousOutput"] == "the input"


def test_a_step_parked_for_the_hosts_approval_is_never_offered(flow):
    flow.agent({"serverId": "fake", "toolName": "delete_repo"})
    lines = flow.run()
    assert done(lines)["status"] == "awaiting_approval"
    run_id = run_id_of(lines)
    session = McpSession(flow.sc)
    for decision in (None, "reject"):
        if decision:
            assert done(flow.resume(run_id, approvalDecision=decision))["status"] == "failed"
        assert_not_offered(session, run_id, NOT_WAITING.format(run_id))
        assert complete(session, run_id, "refused output", flow.runs) == (
            "error", -32603, "Invalid params: " + NOT_WAITING.format(run_id))
    assert stored(flow.sc, run_id)["steps"] == []
    assert flow.tool_calls() == []


def test_a_task_of_a_run_another_sidecar_took_over_is_refused(flow, sidecar_factory):
    # Two editor windows on one database and runs folder: the run parked in this one, the
    # other resumes it once the server is there, and its tool answers after 2.5 s.
    run_id = park_for_executor(flow)
    here = McpSession(flow.sc)
    there = sidecar_factory(db_path=str(flow.sc.db_path))
    flow.servers({"later": flow.fake_server("slow", delay=2.5)})
    body = {"workflowId": "mcpflow", "initialInput": "the input", "workspaceRoot": str(flow.ws),
            "runsDir": str(flow.runs), "resumeRunId": run_id}
    resumed = Background(there, body)
    wait_until(lambda: flow.tool_calls(), 20, "the tool call never arrived")
    # Told no success while the other sidecar executes the run, nor once it has gone on.
    answer = complete(here, run_id, "refused output")
    assert answer in (("error", -32603, REFUSED.format(run_id)),
                      ("error", -32603, f"Invalid params: checkpoint not found: {run_id}")), answer
    lines = resumed.join()
    assert done(lines)["status"] == "completed", lines
    assert_not_offered(here, run_id, f"checkpoint not found: {run_id}")
    assert complete(here, run_id, "refused output", flow.runs)[2] == \
        f"Invalid params: checkpoint not found: {run_id}"
    answered = [line["output"] for line in lines if line.get("stage") == "step_complete"]
    assert [s["output"] for s in stored(flow.sc, run_id)["steps"]] == answered
    assert len(flow.tool_calls()) == 1


# ---- chaos: random orders of resume, cancel, delete, complete, fail and reject ----

# What a stream's last word says the run is stored as.
STORED_AS = {"cancelled": "paused", "awaiting_external": "awaiting_external", "completed": "completed",
             "failed": "failed"}
OPERATIONS = ["resume", "reject", "complete", "delete", "resume+cancel", "resume+delete",
              "resume+complete", "resume+complete"]


def run_stream_on(sc, body):
    resp, lines = sc.stream(PATH, body)
    assert resp.status == 200
    return lines


class Chaos:
    """Two sidecars on one database and runs folder, a workflow in -> n1 -> n2 -> out: the tool
    of n1 answers at once (over HTTP, logging every call), n2 names a server that is not
    configured, so the run waits there for an outside executor."""

    def __init__(self, sidecars, tmp_path, http_fakes, seed):
        self.sidecars = sidecars
        self.sessions = [McpSession(sc) for sc in sidecars]
        self.rng = random.Random(seed)
        self.ws = Workspace(tmp_path / "ws")
        self.log = tmp_path / "mcp.log"
        (self.ws.root / ".orvikflow").mkdir(parents=True)
        (self.ws.root / ".orvikflow" / "mcp-servers.yaml").write_text(
            json.dumps({"servers": {"fast": http_fakes("--log", self.log)}}))
        for agent, server in (("first", "fast"), ("ext", "later")):
            self.ws.agent(agent, model="none", executionBackend="mcp", mcpApproval="none",
                          mcpTarget={"serverId": server, "toolName": "echo"})
        self.ws.workflow("chaos", [node("in", "input"), node("n1", "agent", agentId="first"),
                                   node("n2", "agent", agentId="ext"), node("out", "output")])
        self.recorded = set()   # (run id, output) of the completions told success
        self.refused = set()    # outputs of the completions refused
        self.serial = 0

    def body(self, run_id=None, reject=False):
        extra = {"resumeRunId": run_id} if run_id else {}
        if reject:
            extra["approvalDecision"] = "reject"
        return self.ws.request("chaos", **extra)

    def row(self, run_id):
        return stored(self.sidecars[0], run_id)

    def calls(self, run_id):
        return [c["params"]["arguments"]["stepIndex"] for c in logged_calls(self.log)
                if c["params"]["arguments"]["runId"] == run_id]

    def complete(self, who, run_id):
        """Completes or fails step 1 through one sidecar, with the runs folder or without; its
        effect on the stored run when it was told success."""
        self.serial += 1
        output = f"executor output {self.serial}"
        fail = self.rng.random() < 0.25
        runs = self.ws.runs if self.rng.random() < 0.5 else None
        answer = complete(self.sessions[who], run_id, output, runs, step=1,
                          tool="workflow_step_fail" if fail else "workflow_step_complete")
        if answer[0] != "ok":
            self.refused.add(output)
            return None
        if not fail:
            self.recorded.add((run_id, output))
        return "failed" if fail else "paused"

    def delete(self, who, run_id):
        params = {"id": run_id}
        if self.rng.random() < 0.6:
            params["runsDir"] = str(self.ws.runs)
        answer = self.sidecars[who].rpc("workflow.run.delete", params)
        return "deleted" if answer.get("result") == {"deleted": True} else None

    def check(self, run_id, what):
        """The stored run, its checkpoint and what both sidecars offer agree; no tool ran twice
        for a step; no refused output is anywhere, and every recorded one is kept."""
        row, state = self.row(run_id), self.ws.state(run_id)
        assert self.calls(run_id) == [0], (what, self.calls(run_id))
        if row is not None:
            assert row["status"] != "running", what
            if row["status"] == "completed":
                assert state is None, what
                final = self.ws.run_dir(run_id) / "final-output.md"
                assert final.read_text() == row["steps"][-1]["output"], what
            elif state is not None:
                assert (state["status"], state["completedSteps"]) == (row["status"], row["steps"]), what
        kept = [s.get("output") for s in (row["steps"] if row else state["completedSteps"] if state else [])]
        assert not self.refused & set(kept), (what, kept)
        if state is not None:
            assert state["previousOutput"] not in self.refused, what
        if row is not None or state is not None:
            mine = {output for run, output in self.recorded if run == run_id}
            assert mine <= set(kept), (what, mine, kept)
        for session in self.sessions:
            if context_uri(run_id, 1) in uris(session):
                assert row is not None and state is not None, what
                assert (state["status"], state["nextStepIndex"]) == ("awaiting_external", 1), what

    def operate(self, run_id, kind, who, other, what):
        """One operation; checks that the stream's last word and the stored run agree."""
        before = self.row(run_id)
        if kind == "complete":
            effect = self.complete(who, run_id)
            assert (self.row(run_id) or {}).get("status") == (effect or (before or {}).get("status")), what
            return
        if kind == "delete":
            self.delete(who, run_id)
            return
        if kind in ("resume", "reject"):
            lines, effect = run_stream_on(self.sidecars[who], self.body(run_id, kind == "reject")), None
        else:
            # A resume on one sidecar, and the other operation 0 to 10 ms after it started.
            stream = Background(self.sidecars[who], self.body(run_id))
            time.sleep(self.rng.uniform(0, 0.010))
            effect = None
            if kind == "resume+cancel":
                self.sidecars[other].rpc("workflow.cancel")
            elif kind == "resume+delete":
                effect = self.delete(other, run_id)
            else:
                effect = self.complete(other, run_id)
            lines = stream.join()
        end, row = done(lines), self.row(run_id)
        # A stream that ended with an error line changed nothing; one with a done line left
        # the run as it says, unless the other operation came after it.
        allowed = [STORED_AS[end["status"]]] if "runId" in end else [(before or {}).get("status")]
        allowed += {"deleted": [None], "paused": ["paused"], "failed": ["failed"]}.get(effect, [])
        assert (row or {}).get("status") in allowed, (what, end, row and row["status"])
        if row is not None and "runId" in end:
            outputs = [s.get("output") for s in row["steps"]]
            for line in lines:
                if line.get("stage") == "step_complete":
                    assert line["output"] in outputs, what


def test_random_orders_of_cancel_delete_resume_complete_and_reject_tell_one_story(sidecar, sidecar_factory,
                                                                                 tmp_path, http_fakes):
    chaos = Chaos([sidecar, sidecar_factory(db_path=str(sidecar.db_path))], tmp_path, http_fakes, seed=7)
    rng = chaos.rng
    for trial in range(20):
        lines = run_stream_on(chaos.sidecars[rng.randrange(2)], chaos.body())
        assert done(lines)["status"] == "awaiting_external", (trial, lines)
        run_id = run_id_of(lines)
        chaos.check(run_id, (trial, "start"))
        for op in range(5):
            kind, who, other = rng.choice(OPERATIONS), rng.randrange(2), rng.randrange(2)
            what = (trial, op, kind, who, other)
            chaos.operate(run_id, kind, who, other, what)
            chaos.check(run_id, what)
            row = chaos.row(run_id)
            if (row is None and chaos.ws.state(run_id) is None) or (row or {}).get("status") == "completed":
                break
