"""The workflow stream against the real binary and the fake Ollama: request decoding, run start
and resume, the run loop, saves, step outcomes, parking and finishing."""

import json
import threading
import time

import pytest

from ollama_support import fake_ollama  # noqa: F401
from everyday_text import PROMPT_TEMPLATE_BYTES, REPLY_LINE_BYTES, SYSTEM_PROMPT, prose
from workflow_support import (PATH, Workspace, chat_reply, chats, checkpoint, done, node,
                              run_id_of, run_stream, stages, step_run, stored_run)


@pytest.fixture
def ws(tmp_path):
    return Workspace(tmp_path / "ws")


# ---- request decoding ----

@pytest.mark.parametrize("body, status", [
    ({"workflowId": "w"}, 422),                                   # no initialInput
    ({"initialInput": "x"}, 422),                                 # no workflowId
    ({"workflowId": 5, "initialInput": "x"}, 422),                # wrong type
    ({"workflowId": "w", "initialInput": "x", "runsDir": 1}, 422),
    (["w"], 422),                                                 # array without initialInput
    ('{"workflowId":"w","workflowId":"v","initialInput":"x"}', 422),  # a key twice
    ('{"workflowId":', 400),                                      # not JSON
])
def test_bodies_that_do_not_decode_are_refused_before_any_run(sidecar, body, status):
    headers = {"Content-Type": "application/json"}
    resp = sidecar.request("POST", PATH, body if isinstance(body, str) else json.dumps(body),
                           headers=headers)
    assert resp.status == status, resp.text
    assert resp.header("content-type") != "application/x-ndjson"


def test_body_not_declared_as_json_is_refused(sidecar):
    resp = sidecar.request("POST", PATH, '{"workflowId":"w","initialInput":"x"}',
                           headers={"Content-Type": "text/plain"})
    assert resp.status == 415


def test_unknown_workflow_gives_one_final_error_line_and_clears_a_stale_cancel(sidecar, ws, fake_ollama):
    assert sidecar.rpc("workflow.cancel")["result"] == {"cancelled": True}
    resp = sidecar.request("POST", PATH, ws.request("nope", extra_key=1, editedMcpArguments=None))
    assert resp.status == 200
    assert resp.header("content-type") == "application/x-ndjson"
    assert resp.body == (b'{"done":true,"error":"Invalid params: workflow not found: nope",'
                         b'"status":"failed"}\n')
    # The stale cancel was cleared: a run started now is not cancelled.
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    lines = run_stream(sidecar, ws.request("flow"))
    assert done(lines)["status"] == "completed"


def test_positional_body_is_accepted(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    body = ["flow", "Start here", None, None, None, None, None, str(ws.root)]
    lines = run_stream(sidecar, body)
    assert done(lines)["status"] == "completed"
    # The input node hands the initial input on as the previous output.
    assert chats(fake_ollama)[0]["messages"][-1]["content"] == "Previous step output:\nStart here"


# ---- a completed run ----

# A reply of one long line, as a model streams a piece of 64 KB.
REPLY = prose(REPLY_LINE_BYTES)
DRAFT = "Draft " + REPLY


def test_completed_run_lines_store_and_run_folder(sidecar, ws, fake_ollama):
    ws.agent("a", model="llama3:8b", name="Writer")
    ws.agent("b", model="qwen:7b", name="Reviewer")
    ws.linear("flow", ("n1", "a"), ("n2", "b"))
    fake_ollama.set_route("/api/chat", {"by_model": {
        "llama3:8b": chat_reply("Draft ", REPLY),
        "qwen:7b": chat_reply("Reviewed"),
        "*": {"json": {"message": {"content": "short"}, "done": True}}}})
    lines = run_stream(sidecar, ws.request("flow", taskId="T-1"))
    run_id = run_id_of(lines)
    assert stages(lines) == ["run_start", "model_swap", "step_start", "log", "delta", "delta",
                             "step_complete", "model_swap", "step_start", "log", "delta",
                             "step_complete", "log", "done"]
    # Key orders as sent.
    assert list(lines[0]) == ["stage", "runId", "workflowId"]
    assert lines[0] == {"stage": "run_start", "runId": run_id, "workflowId": "flow"}
    assert lines[1] == {"stage": "model_swap", "runId": run_id, "detail": "Loading model llama3:8b"}
    assert list(lines[2]) == ["stage", "runId", "stepIndex", "nodeId", "agentName"]
    assert lines[2]["stepIndex"] == 0 and lines[2]["nodeId"] == "n1" and lines[2]["agentName"] == "Writer"
    assert lines[4] == {"delta": "Draft ", "node_id": "n1", "step_index": 0}
    assert list(lines[6]) == ["stage", "runId", "stepIndex", "nodeId", "agentName", "output"]
    assert lines[5]["delta"] == REPLY
    assert lines[6]["output"] == DRAFT
    assert lines[7]["detail"] == "Loading model qwen:7b"
    assert lines[8]["stepIndex"] == 1
    assert lines[-2] == {"log": "Workflow completed"}
    assert lines[-1] == {"done": True, "runId": run_id, "status": "completed"}
    assert list(lines[-1]) == ["done", "runId", "status"]

    # The second step got the first one's output; each model was unloaded after its step.
    sent = chats(fake_ollama)
    assert sent[0]["messages"][0]["content"].startswith(SYSTEM_PROMPT)
    assert sent[0]["messages"][-1]["content"] == "Previous step output:\nStart here"
    # A user prompt goes to the model cut at 32,000 characters.
    assert sent[1]["messages"][-1]["content"] == ("Previous step output:\n" + DRAFT)[:32000]
    unloads = [r["json"]["model"] for r in fake_ollama.requests("/api/generate")
               if r["json"].get("keep_alive") == 0]
    assert unloads == ["llama3:8b", "qwen:7b"]

    run = stored_run(sidecar, run_id)
    assert run["status"] == "completed" and run["taskId"] == "T-1"
    assert [s["nodeId"] for s in run["steps"]] == ["n1", "n2"]
    assert run["steps"][0]["input"] == "Previous step output:\nStart here" and run["steps"][1]["output"] == "Reviewed"
    assert run["steps"][0]["output"] == DRAFT
    assert run["createdAt"] <= run["updatedAt"]

    folder = ws.run_dir(run_id)
    assert not (folder / "state.json").exists()
    assert (folder / "final-output.md").read_text() == "Reviewed"
    assert (folder / "outputs" / "step-00-agent-n1.md").read_text() == DRAFT
    manifest = ws.manifest(run_id)
    assert manifest["status"] == "completed" and manifest["stepCount"] == 2
    assert manifest["finalOutputPath"] == "final-output.md"
    actions = [(a["stage"], a.get("status")) for a in ws.actions(run_id)]
    assert actions == [("step_start", "running"), ("step_prompt", "logged"),
                       ("step_complete", "completed"), ("step_start", "running"),
                       ("step_prompt", "logged"), ("step_complete", "completed"),
                       ("run_complete", "completed")]


def test_run_without_runs_folder_stores_the_run_and_writes_no_file(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    lines = run_stream(sidecar, ws.request("flow", runs=False))
    assert done(lines)["status"] == "completed"
    assert stored_run(sidecar, run_id_of(lines))["status"] == "completed"
    assert not ws.runs.exists()


def test_agent_not_found_ends_with_the_final_error_line(sidecar, ws, fake_ollama):
    ws.linear("flow", ("n1", "ghost"))
    lines = run_stream(sidecar, ws.request("flow"))
    assert stages(lines) == ["run_start", "done"]
    assert lines[-1] == {"done": True, "error": "Invalid params: agent not found: ghost",
                         "status": "failed"}


def wait_for(predicate, timeout=10, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def prompts(fake):
    return [c["messages"][-1]["content"] for c in chats(fake)]


# ---- rejection and resume errors ----

def test_a_new_run_rejected_at_once(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    lines = run_stream(sidecar, ws.request("flow", approvalDecision="reject"))
    assert len(lines) == 1
    run_id = lines[0]["runId"]
    assert lines[0] == {"done": True, "runId": run_id, "status": "failed", "error": "Rejected by user"}
    run = stored_run(sidecar, run_id)
    assert run["status"] == "failed" and run["steps"] == []
    assert ws.manifest(run_id)["status"] == "running"
    state = ws.state(run_id)
    assert state["status"] == "failed" and state["nextStepIndex"] == 0
    assert chats(fake_ollama) == []


@pytest.mark.parametrize("decision", ["approve", "", "Reject", None])
def test_anything_but_reject_resumes(sidecar, ws, fake_ollama, decision):
    ws.agent("a")
    ws.linear("flow", ("n1", "a", {"approvalTiming": "before"}))
    first = run_stream(sidecar, ws.request("flow"))
    assert done(first)["status"] == "awaiting_approval"
    extra = {} if decision is None else {"approvalDecision": decision}
    lines = run_stream(sidecar, ws.request("flow", resumeRunId=run_id_of(first), **extra))
    assert done(lines)["status"] == "completed"


def test_rejecting_a_parked_run_keeps_its_steps_creation_time_and_task(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.linear("flow", ("n1", "a"), ("n2", "a", {"approvalTiming": "before"}))
    first = run_stream(sidecar, ws.request("flow", taskId="T-7"))
    run_id = run_id_of(first)
    parked = stored_run(sidecar, run_id)
    time.sleep(0.01)
    lines = run_stream(sidecar, ws.request("flow", resumeRunId=run_id, approvalDecision="reject",
                                           editedOutput="ignored"))
    assert lines == [{"done": True, "runId": run_id, "status": "failed", "error": "Rejected by user"}]
    run = stored_run(sidecar, run_id)
    assert run["status"] == "failed" and len(run["steps"]) == 1
    assert run["createdAt"] == parked["createdAt"]   # not the checkpoint's time
    assert run["taskId"] == "T-7"                    # kept though the request has none
    state = ws.state(run_id)
    assert state["status"] == "failed" and state["nextStepIndex"] == 1
    assert state["previousOutput"] == "Hello world"
    for key in ("approvalPhase", "pendingNodeId", "pendingMcpCall", "loopRemaining"):
        assert key not in state


def test_resume_errors(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    ws.linear("other", ("n1", "a"))
    ws.write_state("r-1", checkpoint("r-1", "other", 0))
    (ws.runs / "r-bad").mkdir(parents=True)
    (ws.runs / "r-bad" / "state.json").write_text("{not json")
    cases = [
        (ws.request("flow", runs=False, resumeRunId="r-1"), "Invalid params: runsDir required for resume"),
        (ws.request("flow", resumeRunId="r-none"), "Invalid params: checkpoint not found: r-none"),
        (ws.request("flow", resumeRunId="r-1"), "Invalid params: checkpoint workflow mismatch"),
        (ws.request("flow", resumeRunId="../x"), "Invalid params: unsafe run id: ../x"),
    ]
    for body, error in cases:
        assert run_stream(sidecar, body) == [{"done": True, "error": error, "status": "failed"}]
    lines = run_stream(sidecar, ws.request("flow", resumeRunId="r-bad"))
    assert len(lines) == 1 and lines[0]["error"].startswith("Internal error: parse checkpoint ")


# ---- failures, cancellation ----

def test_a_failed_step_fails_the_run_and_a_resume_runs_it_again(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.linear("flow", ("n1", "a"), ("n2", "a"))
    fake_ollama.set_route("/api/chat", [chat_reply("one"), {"status": 500, "body": "model crashed"}])
    lines = run_stream(sidecar, ws.request("flow"))
    run_id = run_id_of(lines)
    failed = [l for l in lines if l.get("stage") == "step_failed"]
    assert len(failed) == 1 and failed[0]["stepIndex"] == 1
    assert "model crashed" in failed[0]["detail"]
    assert done(lines) == {"done": True, "runId": run_id, "status": "failed", "error": failed[0]["detail"]}
    run = stored_run(sidecar, run_id)
    assert run["status"] == "failed" and [s["status"] for s in run["steps"]] == ["completed", "failed"]
    state = ws.state(run_id)
    assert state["nextStepIndex"] == 1 and state["status"] == "failed"
    assert [a["stage"] for a in ws.actions(run_id)][-2:] == ["step_failed", "run_complete"]

    fake_ollama.set_route("/api/chat", chat_reply("two"))
    again = run_stream(sidecar, ws.request("flow", resumeRunId=run_id))
    assert done(again)["status"] == "completed"
    starts = [l for l in again if l.get("stage") == "step_start"]
    assert [(s["nodeId"], s["stepIndex"]) for s in starts] == [("n2", 1)]
    run = stored_run(sidecar, run_id)
    assert [s["status"] for s in run["steps"]] == ["completed", "failed", "completed"]


def test_cancellation_mid_reply_pauses_the_run(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    fake_ollama.set_route("/api/chat", dict(chat_reply(*["piece "] * 50), chunk_delay=0.1))
    stream = sidecar.open_stream(PATH, ws.request("flow"))
    seen = []
    for line in stream.lines():
        seen.append(line)
        if "delta" in line and len([l for l in seen if "delta" in l]) == 1:
            assert sidecar.rpc("workflow.cancel")["result"] == {"cancelled": True}
        if "done" in line:
            break
    run_id = run_id_of(seen)
    failed = [l for l in seen if l.get("stage") == "step_failed"]
    assert failed and failed[0]["detail"] == "Internal error: workflow cancelled"
    assert seen[-1] == {"done": True, "runId": run_id, "status": "cancelled"}
    run = stored_run(sidecar, run_id)
    assert run["status"] == "paused" and run["steps"] == []
    assert ws.state(run_id)["nextStepIndex"] == 0
    # The next stream clears the flag and runs the step again.
    fake_ollama.set_route("/api/chat", chat_reply("whole"))
    again = run_stream(sidecar, ws.request("flow", resumeRunId=run_id))
    assert done(again)["status"] == "completed"


# ---- approvals ----

TEMPLATE = prose(PROMPT_TEMPLATE_BYTES) + "\n\nThe text to work on:\n{{previousOutput}}"


def test_before_approval_shows_the_preview_and_edited_output_feeds_the_step(sidecar, ws, fake_ollama):
    # The sizes people write: a system prompt of 9 KB, a prompt template of a few.
    ws.agent("a", model="Llama3:8B", name="Writer")
    ws.linear("flow", ("n1", "a", {"approvalTiming": "before", "userPromptTemplate": TEMPLATE}))
    first = run_stream(sidecar, ws.request("flow"))
    run_id = run_id_of(first)
    assert stages(first) == ["run_start", "awaiting_approval", "done"]
    event = first[1]
    assert list(event) == ["stage", "runId", "stepIndex", "nodeId", "detail"]
    assert event["stepIndex"] == 0 and event["nodeId"] == "n1"
    preview = json.loads(event["detail"])
    assert event["detail"] == json.dumps(preview, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    assert preview["model"] == "Llama3:8B" and preview["agentName"] == "Writer"
    assert preview["phase"] == "before" and preview["resolvedPrompt"] == TEMPLATE.replace("{{previousOutput}}", "Start here")
    # Cut at the trace limit of 8192 bytes.
    assert preview["systemPromptPreview"] == SYSTEM_PROMPT[:8192] + "\u2026"
    state = ws.state(run_id)
    assert state["approvalPhase"] == "before" and state["pendingNodeId"] == "n1"
    assert state["activeNodeId"] == "n1" and state["nextStepIndex"] == 0
    assert stored_run(sidecar, run_id)["status"] == "awaiting_approval"
    logged = ws.actions(run_id)
    assert logged[-1]["stage"] == "approval_requested" and logged[-1]["status"] == "before"
    assert logged[-1]["detail"] == event["detail"]
    assert chats(fake_ollama) == []

    lines = run_stream(sidecar, ws.request("flow", resumeRunId=run_id, editedOutput="EDITED"))
    assert done(lines)["status"] == "completed"
    assert prompts(fake_ollama) == [TEMPLATE.replace("{{previousOutput}}", "EDITED")]
    assert chats(fake_ollama)[0]["messages"][0]["content"].startswith(SYSTEM_PROMPT)


def test_before_approval_of_an_agent_without_file_has_no_preview(sidecar, ws, fake_ollama):
    ws.linear("flow", ("n1", "ghost", {"approvalTiming": "before"}))
    lines = run_stream(sidecar, ws.request("flow"))
    assert lines[1]["stage"] == "awaiting_approval" and lines[1]["detail"] == "before"
    assert "detail" not in ws.actions(run_id_of(lines))[-1]


def test_after_approval_parks_with_the_output_and_the_edit_goes_on(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.linear("flow", ("n1", "a", {"approvalTiming": "after"}), ("n2", "a"))
    fake_ollama.set_route("/api/chat", chat_reply("first answer"))
    first = run_stream(sidecar, ws.request("flow"))
    run_id = run_id_of(first)
    event = [l for l in first if l.get("stage") == "awaiting_approval"][0]
    complete = [l for l in first if l.get("stage") == "step_complete"][0]
    assert complete["stepIndex"] == 0 and event["stepIndex"] == 0
    assert event["output"] == "first answer" and event["detail"] == "after"
    state = ws.state(run_id)
    assert state["approvalPhase"] == "after" and state["nextStepIndex"] == 1
    assert state["previousOutput"] == "first answer"

    lines = run_stream(sidecar, ws.request("flow", resumeRunId=run_id, editedOutput="changed"))
    assert done(lines)["status"] == "completed"
    starts = [(l["nodeId"], l["stepIndex"]) for l in lines if l.get("stage") == "step_start"]
    assert starts == [("n2", 1)]
    assert prompts(fake_ollama)[-1] == "Previous step output:\nchanged"


# An empty edit is the output the run went on with too: no final output, not the initial input
# that an input node passed over on the way would hand to a step.
@pytest.mark.parametrize("edit, final", [("the host's text", "the host's text"), (None, "model text"),
                                         ("", None)])
def test_the_final_output_is_what_the_run_went_on_with_after_the_last_steps_approval(
        sidecar, ws, fake_ollama, edit, final):
    ws.agent("a")
    ws.linear("flow", ("n1", "a", {"approvalTiming": "after"}))
    fake_ollama.set_route("/api/chat", chat_reply("model text"))
    run_id = run_id_of(run_stream(sidecar, ws.request("flow")))
    extra = {} if edit is None else {"editedOutput": edit}
    lines = run_stream(sidecar, ws.request("flow", resumeRunId=run_id, **extra))
    assert done(lines)["status"] == "completed", lines
    final_file = ws.run_dir(run_id) / "final-output.md"
    if final is None:
        assert not final_file.exists()
        assert "finalOutputPath" not in ws.manifest(run_id)
    else:
        assert final_file.read_text() == final
        assert ws.manifest(run_id)["finalOutputPath"] == "final-output.md"
    # The step's record keeps what the model answered.
    assert [s["output"] for s in stored_run(sidecar, run_id)["steps"]] == ["model text"]


def test_both_asks_before_and_after(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.linear("flow", ("n1", "a", {"approvalTiming": "both"}), ("n2", "a"))
    first = run_stream(sidecar, ws.request("flow"))
    run_id = run_id_of(first)
    assert stages(first) == ["run_start", "awaiting_approval", "done"]
    second = run_stream(sidecar, ws.request("flow", resumeRunId=run_id))
    assert [l["detail"] for l in second if l.get("stage") == "awaiting_approval"] == ["after"]
    assert [l["nodeId"] for l in second if l.get("stage") == "step_start"] == ["n1"]
    third = run_stream(sidecar, ws.request("flow", resumeRunId=run_id))
    assert [l["nodeId"] for l in third if l.get("stage") == "step_start"] == ["n2"]
    assert done(third)["status"] == "completed"
    assert [s["nodeId"] for s in stored_run(sidecar, run_id)["steps"]] == ["n1", "n2"]


def test_a_phase_mcp_tool_resume_counts_as_the_before_approval(sidecar, ws, fake_ollama):
    # A node asking before it runs, parked for its tool call's approval: the resume runs it.
    ws.agent("a")
    ws.linear("flow", ("n1", "a", {"approvalTiming": "before"}))
    ws.write_state("r-mcp", checkpoint(
        "r-mcp", "flow", 0, order=["in", "n1", "out"], status="awaiting_approval",
        previous="Start here", approvalPhase="mcp_tool", pendingNodeId="n1",
        pendingMcpCall={"serverId": "s", "toolName": "t", "arguments": {}}))
    (ws.run_dir("r-mcp") / "outputs").mkdir()
    lines = run_stream(sidecar, ws.request("flow", resumeRunId="r-mcp"))
    assert "awaiting_approval" not in stages(lines)
    assert done(lines)["status"] == "completed", lines
    assert [l["nodeId"] for l in lines if l.get("stage") == "step_start"] == ["n1"]


# ---- revision loops ----

def review_flow(ws, final_timing=None, loop_max=2):
    ws.agent("drafter", model="draft:1")
    ws.agent("reviewer", model="review:1")
    ws.agent("closer", model="close:1")
    final = {"approvalTiming": final_timing} if final_timing else {}
    ws.linear("flow", ("draft", "drafter"),
              ("review", "reviewer", {"loopMaxIterations": loop_max, "loopTargetNodeId": "draft"}),
              ("final", "closer", final))


def step_starts(lines):
    return [(l["nodeId"], l["stepIndex"]) for l in lines if l.get("stage") == "step_start"]


def test_a_revision_loop_jumps_back_as_often_as_allowed(sidecar, ws, fake_ollama):
    review_flow(ws)
    fake_ollama.set_route("/api/chat", {"by_model": {"review:1": chat_reply("needs_revision please"),
                                                     "*": chat_reply("text")}})
    lines = run_stream(sidecar, ws.request("flow"))
    assert step_starts(lines) == [("draft", 0), ("review", 1), ("draft", 2), ("review", 3),
                                  ("draft", 4), ("review", 5), ("final", 6)]
    assert done(lines)["status"] == "completed"
    assert len(stored_run(sidecar, run_id_of(lines))["steps"]) == 7


def test_a_run_parked_after_a_revision_loop_resumes_at_its_node(sidecar, ws, fake_ollama):
    review_flow(ws, final_timing="before", loop_max=1)
    fake_ollama.set_route("/api/chat", {"by_model": {"review:1": chat_reply("NEEDS_REVISION"),
                                                     "*": chat_reply("text")}})
    first = run_stream(sidecar, ws.request("flow"))
    run_id = run_id_of(first)
    assert step_starts(first) == [("draft", 0), ("review", 1), ("draft", 2), ("review", 3)]
    state = ws.state(run_id)
    assert state["nextStepIndex"] == 4 and state["pendingNodeId"] == "final"
    assert state["resumeAt"] == {"nodeId": "final", "stepIndex": 4}
    assert state["loopRemaining"] == 0
    lines = run_stream(sidecar, ws.request("flow", resumeRunId=run_id))
    # Counting four steps from the start would pass over "final", which never ran.
    assert step_starts(lines) == [("final", 4)]
    assert done(lines)["status"] == "completed"
    assert [s["nodeId"] for s in stored_run(sidecar, run_id)["steps"]] == [
        "draft", "review", "draft", "review", "final"]


def test_the_revision_budget_survives_a_failure(sidecar, ws, fake_ollama):
    review_flow(ws, loop_max=1)
    fake_ollama.set_route("/api/chat", {"by_model": {
        "review:1": chat_reply("NEEDS_REVISION"),
        "draft:1": [chat_reply("d1"), {"status": 500, "body": "down"}, chat_reply("d3")],
        "*": chat_reply("text")}})
    first = run_stream(sidecar, ws.request("flow"))
    run_id = run_id_of(first)
    assert step_starts(first) == [("draft", 0), ("review", 1), ("draft", 2)]
    assert done(first)["status"] == "failed"
    assert ws.state(run_id)["loopRemaining"] == 0
    lines = run_stream(sidecar, ws.request("flow", resumeRunId=run_id))
    # The loop's one iteration is spent: the review goes on to the end this time.
    assert step_starts(lines) == [("draft", 2), ("review", 3), ("final", 4)]
    assert done(lines)["status"] == "completed"


# ---- a run interrupted by an error ----

def test_a_host_that_leaves_mid_step_leaves_the_run_paused(sidecar, ws, fake_ollama):
    ws.agent("a", model="fast:1")
    ws.agent("b", model="slow:1")
    ws.linear("flow", ("n1", "a"), ("n2", "b"))
    fake_ollama.set_route("/api/chat", {"by_model": {
        "slow:1": dict(chat_reply(*["x"] * 100), chunk_delay=0.1), "*": chat_reply("one")}})
    stream = sidecar.open_stream(PATH, ws.request("flow"))
    seen = []
    for line in stream.lines():
        seen.append(line)
        if "delta" in line and line["node_id"] == "n2":
            break
    run_id = run_id_of(seen)
    assert stored_run(sidecar, run_id)["status"] == "running"
    stream.close()
    # The checkpoint is settled paused first, then the row.
    wait_for(lambda: stored_run(sidecar, run_id)["status"] == "paused"
             and (ws.state(run_id) or {}).get("status") == "paused", what="paused run")
    assert ws.state(run_id)["nextStepIndex"] == 1
    assert len(stored_run(sidecar, run_id)["steps"]) == 1


def test_an_error_after_a_saved_step_leaves_the_run_failed(sidecar, ws, fake_ollama):
    ws.agent("a")
    ws.linear("flow", ("n1", "a"), ("n2", "ghost"))
    lines = run_stream(sidecar, ws.request("flow"))
    assert lines[-1] == {"done": True, "error": "Invalid params: agent not found: ghost", "status": "failed"}
    run_id = run_id_of(lines)
    assert stored_run(sidecar, run_id)["status"] == "failed"
    state = ws.state(run_id)
    assert state["status"] == "failed" and state["nextStepIndex"] == 1


def test_a_run_killed_mid_step_resumes_without_losing_or_repeating_a_step(sidecar_factory, tmp_path, fake_ollama):
    ws = Workspace(tmp_path / "ws")
    db = str(tmp_path / "db" / "data.db")
    ws.agent("a", model="a:1")
    ws.agent("b", model="b:1")
    ws.agent("c", model="c:1")
    ws.linear("flow", ("n1", "a"), ("n2", "b"), ("n3", "c"))
    fake_ollama.set_route("/api/chat", {"by_model": {"b:1": {"hang": True}, "*": chat_reply("done")}})
    first = sidecar_factory(db_path=db)
    stream = first.open_stream(PATH, ws.request("flow"))
    seen = []
    for line in stream.lines():
        seen.append(line)
        if line.get("stage") == "step_start" and line["nodeId"] == "n2":
            break
    run_id = run_id_of(seen)
    fake_ollama.wait_for_request("/api/chat", count=2)
    first.kill()
    fake_ollama.set_route("/api/chat", chat_reply("done"))
    second = sidecar_factory(db_path=db)
    # Nothing executes the run any more: a restart or a read settles it paused.
    wait_for(lambda: stored_run(second, run_id)["status"] == "paused", what="run settled paused")
    lines = run_stream(second, ws.request("flow", resumeRunId=run_id))
    assert step_starts(lines) == [("n2", 1), ("n3", 2)]
    assert done(lines)["status"] == "completed"
    assert [s["nodeId"] for s in stored_run(second, run_id)["steps"]] == ["n1", "n2", "n3"]


# ---- the agent step ----

def test_without_input_node_the_first_step_gets_the_initial_input(sidecar, ws, fake_ollama):
    ws.agent("a", executionBackend="MCP")  # only "mcp" exactly leaves Ollama
    ws.linear("flow", ("n1", "a"), input=False, output=False)
    lines = run_stream(sidecar, ws.request("flow"))
    assert done(lines)["status"] == "completed"
    assert prompts(fake_ollama) == ["Start here"]


def test_a_cloud_step_with_the_local_server_down(sidecar, ws, fake_ollama):
    ws.agent("c", model="big-model", useCloud=True)
    ws.linear("flow", ("n1", "c"))
    fake_ollama.set_route("/api/tags", {"status": 500, "body": "down"})
    lines = run_stream(sidecar, ws.request("flow", initialInput="Ask MyService about fetch_user"))
    run_id = run_id_of(lines)
    assert "model_swap" not in stages(lines)
    failed = [l for l in lines if l.get("stage") == "step_failed"][0]
    assert "OLLAMA_API_KEY" in failed["detail"] or "key" in failed["detail"].lower()
    assert chats(fake_ollama) == []
    rows = sidecar.rpc("workflow.audit.list", {"runId": run_id})["result"]["records"]
    assert len(rows) == 1
    assert rows[0]["nodeId"] == "n1" and rows[0]["model"] == "big-model" and rows[0]["stepIndex"] == 0
    step = stored_run(sidecar, run_id)["steps"][0]
    assert step["input"] == "Previous step output:\nAsk MyService about fetch_user"
    trace = [a for a in ws.actions(run_id) if a["stage"] == "step_prompt"][0]
    detail = json.loads(trace["detail"])
    assert "Ask MyService about fetch_user" in detail["userPrompt"]
    assert detail["useCloud"] is True
    assert [r["json"]["model"] for r in fake_ollama.requests("/api/generate")] == []
