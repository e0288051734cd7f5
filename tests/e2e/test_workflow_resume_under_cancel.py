"""A cancel that lands anywhere in a resume, from before the run is claimed to after its step
ran: the run goes on from where the resume started or later, never from an earlier point, so
that no finished step runs again and no MCP tool is called twice for one step. Each trial
resumes a run parked at its third step and cancels it 0 to 10 ms later; the stored run, its
checkpoint and the stream must tell one story after every stream."""

import json
import time

import pytest

from mcp_support import http_fakes, started  # noqa: F401 (fixtures)
from ollama_support import fake_ollama  # noqa: F401
from test_workflow_mcp_step import Background
from workflow_support import (Workspace, logged_calls, chat_reply, chats, checkpoint, done, node,
                              run_stream, step_run, stored_run)

TRIALS = 66
ORDER = ["in", "n1", "n2", "n3", "out"]
# What a stream's last word says the run is stored as.
STORED_AS = {"cancelled": "paused", "awaiting_approval": "awaiting_approval",
             "awaiting_external": "awaiting_external", "completed": "completed"}


@pytest.fixture
def ws(tmp_path):
    return Workspace(tmp_path / "ws")


def flows(ws, agents):
    """Two workflows in -> n1 -> n2 -> n3 -> out over `agents`: "ask" asks before n3 runs."""
    nodes = lambda timing: [node("in", "input")] + [
        node(f"n{i}", "agent", agentId=agent, **({"approvalTiming": timing} if i == 3 and timing else {}))
        for i, agent in enumerate(agents, 1)] + [node("out", "output")]
    ws.workflow("ask", nodes("before"))
    ws.workflow("wait", nodes(None))


def park(ws, run_id, how, agents, with_point):
    """A run whose n1 and n2 are done, parked before n3 ("ask": for the host's approval,
    "wait": for an outside executor), as the engine leaves it; `with_point`: with the resume
    point the engine writes, else as an older checkpoint without it."""
    extra = {"pendingNodeId": "n3", "activeNodeId": "n3"}
    if how == "ask":
        extra.update(approvalPhase="before")
    if with_point:
        extra["resumeAt"] = {"nodeId": "n3", "stepIndex": 2}
    steps = [step_run("n1", "one", agent=agents[0]), step_run("n2", "two", agent=agents[1])]
    ws.write_state(run_id, checkpoint(run_id, how, 2, steps=steps, order=ORDER, previous="two",
                                      status="awaiting_approval" if how == "ask" else "awaiting_external",
                                      **extra))
    (ws.run_dir(run_id) / "outputs").mkdir(exist_ok=True)


def assert_one_story(sc, ws, run_id, lines, trial):
    """The stream's done line, the stored run and the checkpoint agree, and the run goes on
    from the point the resume started from or later."""
    end = done(lines)
    assert end.get("runId") == run_id, (trial, lines)
    stored = stored_run(sc, run_id)
    assert stored["status"] == STORED_AS[end["status"]], (trial, end, stored["status"])
    nodes = [s["nodeId"] for s in stored["steps"]]
    assert nodes in (["n1", "n2"], ["n1", "n2", "n3"]), (trial, nodes)
    state = ws.state(run_id)
    if end["status"] == "completed":
        assert state is None, trial
        assert (ws.run_dir(run_id) / "final-output.md").read_text() == stored["steps"][-1]["output"]
        return
    assert state["status"] == stored["status"], (trial, state["status"])
    assert state["completedSteps"] == stored["steps"], trial
    assert state["nextStepIndex"] == len(nodes), (trial, state)
    assert state.get("resumeAt") in (None, {"nodeId": "n3", "stepIndex": 2}), (trial, state)


def cancel_trials(sc, ws, agents, how_of, expect):
    """Runs the trials: each parks a run (`how_of(trial)`), resumes it, cancels it 0 to 10 ms
    later and resumes it to its end; `expect(run_id, trial)` checks what the model or the MCP
    peer saw. Returns how many of the cancelled streams ended in each way."""
    outcomes = {}
    for trial in range(TRIALS):
        run_id = f"run-{trial}"
        how = how_of(trial)
        park(ws, run_id, how, agents, trial % 3 != 0)
        body = ws.request(how, resumeRunId=run_id, approvalDecision="approve")
        stream = Background(sc, body)
        time.sleep((trial % 11) / 1000)
        assert sc.rpc("workflow.cancel")["result"] == {"cancelled": True}
        lines = stream.join()
        status = done(lines)["status"]
        outcomes[status] = outcomes.get(status, 0) + 1
        assert_one_story(sc, ws, run_id, lines, trial)
        for _ in range(3):
            if done(lines)["status"] == "completed":
                break
            lines = run_stream(sc, body)
            assert_one_story(sc, ws, run_id, lines, trial)
        assert done(lines)["status"] == "completed", (trial, lines)
        assert [s["nodeId"] for s in stored_run(sc, run_id)["steps"]] == ["n1", "n2", "n3"], trial
        expect(run_id, trial)
    return outcomes


def test_agent_steps_never_run_again_after_an_early_cancel(sidecar, ws, fake_ollama):
    agents = ["a1", "a2", "a3"]
    for i, agent in enumerate(agents, 1):
        ws.agent(agent, model=f"m{i}:1")
    flows(ws, agents)
    fake_ollama.set_route("/api/chat", {"by_model": {"m3:1": chat_reply("three")}})

    def expect(run_id, trial):
        asked = [c["model"] for c in chats(fake_ollama)]
        # The finished steps were never asked again; the third one may have been asked again
        # only when a cancel ended its reply before it was done.
        assert asked.count("m1:1") == asked.count("m2:1") == 0, (trial, asked)
        assert asked.count("m3:1") >= trial + 1, (trial, asked)

    outcomes = cancel_trials(sidecar, ws, agents, lambda trial: "ask", expect)
    assert outcomes.get("cancelled"), outcomes


def test_mcp_steps_never_call_a_tool_twice_after_an_early_cancel(sidecar, ws, http_fakes, tmp_path):
    log = tmp_path / "mcp.log"
    server = http_fakes("--log", log)
    ws.root.joinpath(".orvikflow").mkdir(parents=True, exist_ok=True)
    (ws.root / ".orvikflow" / "mcp-servers.yaml").write_text(json.dumps({"servers": {"fake": server}}))
    agents = ["e1", "e2", "e3"]
    for agent in agents:
        ws.agent(agent, model="none", executionBackend="mcp", mcpApproval="none",
                 mcpTarget={"serverId": "fake", "toolName": "echo"})
    flows(ws, agents)

    def calls():
        out = {}
        for msg in logged_calls(log):
            args = msg["params"]["arguments"]
            key = (args["runId"], args["stepIndex"])
            out[key] = out.get(key, 0) + 1
        return out

    def expect(run_id, trial):
        seen = {step: n for (run, step), n in calls().items() if run == run_id}
        assert seen == {2: 1}, (trial, seen)

    outcomes = cancel_trials(sidecar, ws, agents, lambda trial: "wait" if trial % 2 else "ask", expect)
    assert outcomes.get("cancelled"), outcomes
