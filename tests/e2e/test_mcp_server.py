"""The MCP server at /mcp over raw HTTP: the transport's handshake and refusals, the tools, the
prompt and the resources, and delegated steps registered through the mcp_harness."""

import concurrent.futures
import json
import re
import socket
import time

import pytest

from conftest import HARNESS_BIN
from mcp_support import ACCEPT, McpSession, advance_mcp_clock, events, register, task
from test_workflow_runs import make_run, put_runs, sql


@pytest.fixture
def harness(sidecar_factory):
    return sidecar_factory(bin=HARNESS_BIN, stdin=True)


def test_initialize_opens_a_session_and_answers_as_an_event(sidecar):
    s = McpSession(sidecar, version="2025-06-18")
    assert re.fullmatch(r"[0-9a-f]{32}", s.id)
    assert s.init == {
        "protocolVersion": "2025-06-18",
        "capabilities": {"prompts": {}, "resources": {}, "tools": {}},
        "serverInfo": {"name": "corvane-sidecar", "version": "0.1.0"},
        "instructions": "CorvaneOrvik MCP server \u2014 manage agents and delegated workflow steps for "
                        "external AI executors (Claude Code, Cursor, Copilot).",
    }
    assert s.call("ping") == {"jsonrpc": "2.0", "id": 1, "result": {}}
    assert s.call("sampling/createMessage")["error"]["code"] == -32601
    # A client's answer to a server request is accepted like a notification.
    assert s.post({"jsonrpc": "2.0", "id": 99, "result": {}}).status == 202
    assert McpSession(sidecar).id != s.id


@pytest.mark.parametrize("asked, answered", [
    ("2024-11-05", "2024-11-05"), ("2025-03-26", "2025-03-26"), ("2025-06-18", "2025-06-18"),
    ("2025-11-25", "2025-11-25"), ("1999-01-01", "2025-11-25"), ("2030-01-01", "2025-11-25")])
def test_initialize_echoes_a_supported_revision_else_the_latest(sidecar, asked, answered):
    assert McpSession(sidecar, version=asked).init["protocolVersion"] == answered


@pytest.mark.parametrize("header, status", [
    (None, 200), ("2024-11-05", 200), ("2025-03-26", 200), ("2025-06-18", 200), ("2025-11-25", 200),
    ("1999-01-01", 400), ("2025-11-26", 400), ("", 400)])
def test_protocol_version_header(sidecar, header, status):
    s = McpSession(sidecar)
    headers = {} if header is None else {"MCP-Protocol-Version": header}
    resp = s.post({"jsonrpc": "2.0", "id": 5, "method": "ping"}, headers=headers)
    assert resp.status == status, resp
    if status == 400:
        assert resp.json()["id"] is None and resp.json()["error"]["code"] == -32000


PING = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping"})


@pytest.mark.parametrize("name, method, headers, body, status, code", [
    ("no accept", "POST", {"Accept": "application/json"}, PING, 406, -32000),
    ("json only", "POST", {"Accept": "text/event-stream"}, PING, 406, -32000),
    ("text body", "POST", {"Content-Type": "text/plain"}, PING, 415, -32000),
    ("bad json", "POST", {}, "{not json", 400, -32700),
    ("empty", "POST", {}, "", 400, -32700),
    ("number overflow", "POST", {}, '{"jsonrpc": "2.0", "id": 1, "method": "ping", "params": [1e400]}', 400, -32700),
    ("batch", "POST", {}, "[" + PING + "]", 400, -32600),
    ("not a message", "POST", {}, '{"hello": 1}', 400, -32600),
    ("no session", "POST", {"Mcp-Session-Id": None}, PING, 400, -32000),
    ("unknown session", "POST", {"Mcp-Session-Id": "0" * 32}, PING, 404, -32000),
    ("get without accept", "GET", {"Accept": "application/json"}, None, 406, -32000),
    ("get unknown session", "GET", {"Accept": "text/event-stream", "Mcp-Session-Id": "f" * 32}, None, 404, -32000),
    ("delete without session", "DELETE", {"Mcp-Session-Id": None}, None, 400, -32000),
    ("put", "PUT", {}, PING, 405, -32000),
    ("foreign origin", "POST", {"Origin": "http://evil.example"}, PING, 403, -32000),
    ("null origin", "POST", {"Origin": "null"}, PING, 403, -32000),
])
def test_transport_refusals(sidecar, name, method, headers, body, status, code):
    s = McpSession(sidecar)
    pairs = {"Accept": ACCEPT, "Content-Type": "application/json", "Mcp-Session-Id": s.id}
    pairs.update(headers)
    pairs = [(k, v) for k, v in pairs.items() if v is not None]
    resp = sidecar.request(method, "/mcp", body, headers=pairs)
    assert resp.status == status, resp
    answer = resp.json()
    assert answer["jsonrpc"] == "2.0" and answer["id"] is None and answer["error"]["code"] == code, answer
    if status == 405:
        assert resp.header("allow") == "GET, POST, DELETE"


def ping(i):
    return {"jsonrpc": "2.0", "id": i, "method": "ping"}


NOTE = {"jsonrpc": "2.0", "method": "notifications/roots/list_changed"}

# Batches in a session of a revision that has them: what each answers (the ids of the events,
# in the batch's order) or its refusal.
BATCHES = [
    ("requests and notes", [ping("a"), NOTE, {"jsonrpc": "2.0", "id": "t", "method": "tools/call",
                                              "params": {"name": "nope"}}, ping(1)], ["a", "t", 1]),
    ("notes and answers only", [NOTE, {"jsonrpc": "2.0", "id": 9, "result": {}}], 202),
    ("one request", [ping(5)], [5]),
    ("a hundred", [ping(i) for i in range(100)], list(range(100))),
    ("a hundred and one", [ping(i) for i in range(101)],
     (400, -32600, "Invalid Request: Batch must not exceed 100 messages")),
    ("empty", [], (400, -32600, "Invalid Request: empty batch")),
    ("not a message", [ping(1), {"hello": 1}], (400, -32600, "Invalid Request: jsonrpc must be \"2.0\"")),
    ("a batch in a batch", [[ping(1)]], (400, -32600, "Invalid Request: batches are not supported")),
    ("initialize", [{"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-03-26"}}],
     (400, -32600, "Invalid Request: Server already initialized")),
]


@pytest.mark.parametrize("version", ["2024-11-05", "2025-03-26"])
def test_a_batch_of_a_revision_that_has_them_is_answered_request_by_request(sidecar, version):
    s = McpSession(sidecar, version=version)
    for name, batch, expected in BATCHES:
        resp = s.post(batch)
        if expected == 202:
            assert (resp.status, resp.body) == (202, b""), name
        elif isinstance(expected, tuple):
            assert (resp.status, resp.json()["error"]["code"], resp.json()["error"]["message"]) == expected, name
            assert resp.json()["id"] is None, name
        else:
            assert (resp.status, resp.header("content-type")) == (200, "text/event-stream"), (name, resp)
            answers = events(resp.body)
            assert [a["id"] for a in answers] == expected, name
            # The pings answer {}, the call of a tool that is not there its refusal.
            assert all(a.get("result") == {} for a in answers if a["id"] != "t"), name
            assert [a["error"]["message"] for a in answers if a["id"] == "t"] == (
                ["tool not found"] if "t" in expected else []), name
    # A batch needs its session, as every message after initialize does.
    resp = s.post([ping(1)], session=False)
    assert (resp.status, resp.json()["error"]["code"]) == (400, -32000)
    # The session goes on after a refused batch.
    assert s.call("ping")["result"] == {}


@pytest.mark.parametrize("host, status", [
    ("localhost", 200), ("LocalHost:1234", 200), ("127.0.0.1:9", 200), ("[::1]:80", 200),
    ("evil.example", 403), ("localhost.evil.example", 403), ("127.0.0.2", 403),
    # Without Host an HTTP/1.1 request is malformed, refused before the service sees it.
    (None, 400)])
def test_host_check(sidecar, host, status):
    body = json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"protocolVersion": "2025-11-25"}})
    host_line = "" if host is None else f"Host: {host}\r\n"
    (resp,) = sidecar.raw(f"POST /mcp HTTP/1.1\r\n{host_line}x-sidecar-token: {{token}}\r\nAccept: {ACCEPT}\r\n"
                          f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n{body}")
    assert resp.status == status, resp


def test_token_layer_and_paths_below(sidecar):
    s = McpSession(sidecar)
    assert sidecar.request("POST", "/mcp", PING, token=None,
                           headers={"Accept": ACCEPT, "Content-Type": "application/json"}).status == 401
    # Every path under /mcp is the service's; /mcpx is not under it.
    for path in ("/mcp/", "/mcp/x", "/mcp/x/y?z=1"):
        resp = sidecar.request("POST", path, PING, headers={"Accept": ACCEPT, "Content-Type": "application/json",
                                                            "Mcp-Session-Id": s.id})
        assert resp.status == 200 and events(resp.body) == [{"jsonrpc": "2.0", "id": 1, "result": {}}], (path, resp)
    assert sidecar.request("POST", "/mcpx", PING, headers={"Accept": ACCEPT}).status == 404


@pytest.mark.parametrize("lines, status", [
    ([("Accept", "application/json"), ("Accept", "text/event-stream")], 200),
    ([("Accept", "text/event-stream;q=1"), ("Accept", "APPLICATION/JSON")], 200),
    ([("Accept", "application/json"), ("Accept", "application/json")], 406),
])
def test_accept_sent_as_several_lines_is_one_list(sidecar, lines, status):
    s = McpSession(sidecar)
    resp = sidecar.request("POST", "/mcp", PING,
                           headers=lines + [("Content-Type", "application/json"), ("Mcp-Session-Id", s.id)])
    assert resp.status == status, resp


def test_a_second_initialize_of_a_session_is_refused_and_changes_nothing(sidecar):
    s = McpSession(sidecar)
    again = {"jsonrpc": "2.0", "id": 7, "method": "initialize",
             "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "e2e", "version": "1"}}}
    resp = s.post(again)
    assert resp.status == 400, resp
    assert resp.header("mcp-session-id") is None
    assert resp.json() == {"jsonrpc": "2.0", "id": None,
                           "error": {"code": -32600, "message": "Invalid Request: Server already initialized"}}
    assert s.call("ping")["result"] == {}
    # An id that names no session, never handed out or ended, is refused as for any message,
    # and opens nothing; without an id initialize opens a session.
    ended = McpSession(sidecar)
    assert ended.delete().status == 200
    for unknown in ("0" * 32, ended.id):
        refused = s.post(again, session=False, headers={"Mcp-Session-Id": unknown})
        assert (refused.status, refused.header("mcp-session-id")) == (404, None), refused
        assert refused.json() == {"jsonrpc": "2.0", "id": None, "error": {"code": -32000, "message": "Session not found"}}
    assert s.post(again, session=False).status == 200
    assert s.call("ping")["result"] == {}


def test_body_limit_is_64_mib(harness, tmp_path):
    assert register(harness, None, task()) == "ok"
    put_runs(harness, make_run("run-1", status="awaiting_external"))
    s = McpSession(harness)
    long_output = "x" * (3 * 1024 * 1024)  # more than the 2 MiB of other routes
    assert s.tool("workflow_step_complete", {"runId": "run-1", "stepIndex": 3, "output": long_output})[0] == "ok"
    (resp,) = harness.raw(f"POST /mcp HTTP/1.1\r\nHost: localhost\r\nx-sidecar-token: {{token}}\r\n"
                          f"Accept: {ACCEPT}\r\nContent-Type: application/json\r\nMcp-Session-Id: {s.id}\r\n"
                          f"Content-Length: {64 * 1024 * 1024 + 1}\r\n\r\n")
    assert resp.status == 413


def test_event_stream_keep_alive_conflict_and_delete(sidecar_factory):
    sc = sidecar_factory(bin=HARNESS_BIN, args=["--mcp-keep-alive-ms", "150"])
    s = McpSession(sc)
    sock = sc.connect()
    sock.sendall((f"GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nx-sidecar-token: {sc.secret}\r\n"
                  f"Accept: text/event-stream\r\nMcp-Session-Id: {s.id}\r\n\r\n").encode())
    received = b""
    deadline = time.monotonic() + 10
    while b": keep-alive" not in received and time.monotonic() < deadline:
        received += sock.recv(4096)
    head = received.split(b"\r\n\r\n")[0].decode().lower()
    assert head.startswith("http/1.1 200")
    assert "content-type: text/event-stream" in head
    assert b": keep-alive\n\n" in received

    second = sc.request("GET", "/mcp", headers={"Accept": "text/event-stream", "Mcp-Session-Id": s.id})
    assert second.status == 409

    assert s.delete().status == 200
    # The stream ends: the chunked body's last chunk arrives.
    while not received.endswith(b"0\r\n\r\n") and time.monotonic() < deadline:
        chunk = sock.recv(4096)
        if not chunk:
            break
        received += chunk
    assert received.endswith(b"0\r\n\r\n")
    sock.close()
    assert s.post({"jsonrpc": "2.0", "id": 1, "method": "ping"}).status == 404
    assert s.delete().status == 404


def test_a_dropped_event_stream_makes_room_for_another(sidecar):
    s = McpSession(sidecar)
    sock = sidecar.connect()
    sock.sendall((f"GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nx-sidecar-token: {sidecar.secret}\r\n"
                  f"Accept: text/event-stream\r\nMcp-Session-Id: {s.id}\r\n\r\n").encode())
    assert sock.recv(4096).startswith(b"HTTP/1.1 200")
    sock.close()
    deadline = time.monotonic() + 5
    while True:
        conn_sock = sidecar.connect()
        conn_sock.sendall((f"GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nx-sidecar-token: {sidecar.secret}\r\n"
                           f"Accept: text/event-stream\r\nMcp-Session-Id: {s.id}\r\n\r\n").encode())
        first = conn_sock.recv(4096)
        conn_sock.close()
        if first.startswith(b"HTTP/1.1 200") or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    assert first.startswith(b"HTTP/1.1 200"), first


def test_an_idle_session_ends(sidecar_factory):
    # Ten minutes, moved through on the session table's own clock: minutes of margin either
    # side, whatever the real time between the requests.
    sc = sidecar_factory(bin=HARNESS_BIN, stdin=True, args=["--mcp-idle-limit-ms", "600000"])
    idle = McpSession(sc)
    busy = McpSession(sc)
    advance_mcp_clock(sc, 400_000)
    assert busy.call("ping")["result"] == {}  # its idle time starts anew
    advance_mcp_clock(sc, 200_000)
    McpSession(sc)  # any request sweeps
    assert idle.post({"jsonrpc": "2.0", "id": 1, "method": "ping"}).status == 404
    assert busy.call("ping")["result"] == {}


def test_tools_list_and_schemas(sidecar):
    tools = McpSession(sidecar).call("tools/list", {"cursor": "ignored"})["result"]
    assert "nextCursor" not in tools
    names = [t["name"] for t in tools["tools"]]
    assert names == ["agent_get", "agent_list", "workflow_get", "workflow_run_get", "workflow_step_claim",
                     "workflow_step_complete", "workflow_step_fail"]
    by_name = {t["name"]: t for t in tools["tools"]}
    assert by_name["agent_list"] == {
        "name": "agent_list", "description": "List CorvaneOrvik agent definitions",
        "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "title": "AgentListToolParams",
                        "type": "object",
                        "properties": {k: {"type": ["string", "null"], "default": None}
                                       for k in ("workspaceRoot", "agentsDir", "bundledAgentsDir")}}}
    assert by_name["workflow_run_get"]["inputSchema"]["required"] == ["id"]
    assert by_name["workflow_step_claim"]["inputSchema"]["properties"]["stepIndex"] == {
        "type": "integer", "format": "uint", "minimum": 0}


@pytest.mark.parametrize("tool, arguments, code, start", [
    ("nope", {}, -32602, "tool not found"),
    ("agent_get", {}, -32602, "failed to deserialize parameters: missing field `id`"),
    ("workflow_step_claim", {"runId": "r", "stepIndex": "2"}, -32602, "failed to deserialize parameters: invalid type"),
    ("agent_get", {"id": "a/../b"}, -32603, "Invalid params: unsafe agent id: a/../b"),
    ("agent_get", {"id": " ghost "}, -32602, "agent not found:  ghost "),
    ("workflow_get", {"id": "ghost"}, -32602, "workflow not found: ghost"),
    ("workflow_step_complete", {"runId": "r", "stepIndex": 1, "output": "o"}, -32603,
     "Invalid params: mcp task not found: r:1"),
])
def test_tool_error_mapping(sidecar, tool, arguments, code, start):
    outcome = McpSession(sidecar).tool(tool, arguments)
    assert outcome[0] == "error" and outcome[1] == code and outcome[2].startswith(start), outcome


def test_a_broken_stored_run_is_a_storage_error(sidecar):
    sql(sidecar, "INSERT INTO workflow_runs (id, workflow_id, status, content, created_at, updated_at) "
                 "VALUES ('bad', 'wf', 'x', 'not json', 'a', 'b');")
    outcome = McpSession(sidecar).tool("workflow_run_get", {"id": "bad"})
    assert outcome[:2] == ("error", -32603) and outcome[2].startswith("Storage error: parse workflow run: ")


AGENT_YAML = "id: {id}\nname: {name}\nsystemPrompt: be brief\nmodel: {model}\n"
WORKFLOW_YAML = "id: review\nname: Review\nnodes: []\nedges: []\nversion: 1\n"


def test_read_tools_on_a_catalog(sidecar, tmp_path):
    ws = tmp_path / "ws"
    (ws / ".orvikflow" / "agents").mkdir(parents=True)
    (tmp_path / "named").mkdir()
    (tmp_path / "shipped").mkdir()
    (tmp_path / "shipped" / "a.agent.yaml").write_text(AGENT_YAML.format(id="a", name="Shipped", model="m0"))
    (tmp_path / "named" / "b.agent.yaml").write_text(AGENT_YAML.format(id="b", name="Beta", model="m1"))
    (ws / ".orvikflow" / "agents" / "a.agent.yaml").write_text(AGENT_YAML.format(id="a", name="Alpha", model="m2"))
    (ws / ".orvikflow" / "workflows").mkdir(parents=True)
    (ws / ".orvikflow" / "workflows" / "review.workflow.yaml").write_text(WORKFLOW_YAML)
    s = McpSession(sidecar)
    folders = {"workspaceRoot": str(ws), "agentsDir": str(tmp_path / "named"),
               "bundledAgentsDir": str(tmp_path / "shipped")}

    assert s.tool("agent_list") == ("ok", "[]")
    ok, text = s.tool("agent_list", folders)
    assert json.loads(text) == [{"id": "a", "name": "Alpha", "model": "m2"}, {"id": "b", "name": "Beta", "model": "m1"}]
    assert text.startswith('[\n  {\n    "id": "a",\n    "name": "Alpha"')
    ok, text = s.tool("agent_get", {"id": "a", **folders})
    assert list(json.loads(text))[:3] == ["id", "name", "systemPrompt"] and json.loads(text)["name"] == "Alpha"
    ok, text = s.tool("workflow_get", {"id": "review", "workspaceRoot": str(ws)})
    assert ok == "ok" and json.loads(text)["name"] == "Review" and "\n  " in text
    # An empty folder string is a folder (the working folder), not an absent one.
    assert s.tool("agent_get", {"id": "b", "agentsDir": ""})[0] == "error"

    run = make_run("r1", status="paused")
    put_runs(sidecar, run)
    ok, text = s.tool("workflow_run_get", {"id": "r1"})
    assert json.loads(text) == run and " " not in text and "\n" not in text
    assert s.tool("workflow_run_get", {"id": "missing"}) == ("ok", "null")


def test_prompt_and_resources(harness):
    s = McpSession(harness)
    assert s.call("resources/list")["result"] == {"resources": []}
    assert register(harness, None, task(step=2, systemPrompt="SYS", userPrompt="USER", initialInput="IN",
                                        previousOutput="PREV")) == "ok"
    # A run without a runs folder that waits for an outside executor.
    put_runs(harness, make_run("run-1", status="awaiting_external"))
    assert s.call("resources/list")["result"]["resources"] == [{
        "uri": "orvik://runs/run-1/steps/2/context", "name": "Coder step 2",
        "description": "Delegated workflow step for agent coder", "mimeType": "application/json"}]
    assert [t["uriTemplate"] for t in s.call("resources/templates/list")["result"]["resourceTemplates"]] == [
        "orvik://agents/{id}", "orvik://workflows/{id}", "orvik://runs/{runId}/steps/{index}/context"]
    assert s.call("prompts/list")["result"]["prompts"][0]["name"] == "execute-delegated-step"

    prompt = s.call("prompts/get", {"name": "execute-delegated-step",
                                    "arguments": {"runId": "run-1", "stepIndex": "2"}})["result"]
    assert prompt["description"] == "Execute delegated step for agent Coder"
    assert prompt["messages"] == [
        {"role": "assistant", "content": {"type": "text", "text": "SYS"}},
        {"role": "user", "content": {"type": "text",
                                     "text": "USER\n\n---\nInitial input:\nIN\n\nPrevious output:\nPREV"}}]
    for args, message in [({"runId": "run-1", "stepIndex": 2}, "stepIndex is required"),
                          ({"stepIndex": "2"}, "runId is required"),
                          ({"runId": "run-1", "stepIndex": "5"}, "no delegated task for run-1:5")]:
        err = s.call("prompts/get", {"name": "execute-delegated-step", "arguments": args})["error"]
        assert (err["code"], err["message"]) == (-32602, message)

    read = s.call("resources/read", {"uri": "orvik://runs/run-1/steps/2/context"})["result"]["contents"]
    assert read[0]["uri"] == "orvik://runs/run-1/steps/2/context" and read[0]["mimeType"] == "application/json"
    assert json.loads(read[0]["text"])["userPrompt"] == "USER"
    for uri, message in [("orvik://runs/run-1/steps/x/context", "invalid step index in URI"),
                         ("orvik://runs/run-1/steps/2/steps/2/context",
                          "unknown resource URI: orvik://runs/run-1/steps/2/steps/2/context"),
                         ("orvik://runs/run-1/steps/9/context", "no task for run-1:9"),
                         ("orvik://agents/ghost", "agent not found: ghost"),
                         ("https://example.com/", "unknown resource URI: https://example.com/")]:
        err = s.call("resources/read", {"uri": uri})["error"]
        assert (err["code"], err["message"]) == (-32602, message), uri


def lay_out_waiting_run(sc, runs, status="awaiting_external", next_step=3, store_run=True, run_id="run-1"):
    """A run that waits at step 3 for an outside executor: state.json and the stored run."""
    checkpoint = {"runId": run_id, "workflowId": "wf", "nextStepIndex": next_step, "activeNodeId": "n3",
                  "initialInput": "the report", "previousOutput": "the plan",
                  "completedSteps": [{"nodeId": "n2", "agentId": None, "agentName": None, "toolId": None,
                                      "toolName": None, "status": "completed", "input": "i", "output": "o",
                                      "error": None, "startedAt": None, "completedAt": None}],
                  "executionOrder": ["n1", "n2", "n3", "n4"], "status": status,
                  "updatedAt": "2025-01-01T10:00:00+00:00", "approvalPhase": None, "pendingNodeId": None,
                  "pendingMcpCall": None, "loopRemaining": None}
    (runs / run_id).mkdir(parents=True, exist_ok=True)
    (runs / run_id / "state.json").write_text(json.dumps(checkpoint, indent=2))
    if store_run:
        put_runs(sc, make_run(run_id, status=status, steps=[{"nodeId": "n2", "status": "completed", "input": "i"}]))


def state(runs, run_id="run-1"):
    return json.loads((runs / run_id / "state.json").read_text())


def stored_run(sc, s):
    return json.loads(s.tool("workflow_run_get", {"id": "run-1"})[1])


def test_claim_then_complete_without_runs_folder(harness, tmp_path):
    assert register(harness, None, task()) == "ok"
    put_runs(harness, make_run("run-1", status="awaiting_external"))
    s = McpSession(harness)
    ok, text = s.tool("workflow_step_claim", {"runId": "run-1", "stepIndex": 3})
    claimed = json.loads(text)
    assert len(claimed) == 15 and claimed["status"] == "claimed" and claimed["claimedBy"] == "external-executor"
    assert s.tool("workflow_step_complete", {"runId": "run-1", "stepIndex": 3, "output": "done"}) == (
        "ok", '{\n  "runId": "run-1",\n  "stepIndex": 3,\n  "status": "completed",\n'
              '  "contextUri": "orvik://runs/run-1/steps/3/context"\n}')
    assert s.call("resources/list")["result"]["resources"] == []
    assert s.tool("workflow_step_claim", {"runId": "run-1", "stepIndex": 3})[2] == \
        "Invalid params: mcp task not found: run-1:3"


def test_complete_and_fail_with_runs_folder(harness, tmp_path):
    runs = tmp_path / "runs"
    assert register(harness, runs, task()) == "ok"
    written = json.loads((runs / "run-1" / "mcp-task.json").read_text())
    assert written == task() and list(written) == list(task())
    lay_out_waiting_run(harness, runs)
    s = McpSession(harness)
    assert s.tool("workflow_step_claim", {"runId": "run-1", "stepIndex": 3, "claimedBy": "bot"})[0] == "ok"
    ok, text = s.tool("workflow_step_complete", {"runId": "run-1", "stepIndex": 3, "output": "done",
                                                 "runsDir": str(runs) + "/"})
    assert ok == "ok", text
    cp = state(runs)
    assert (cp["nextStepIndex"], cp["status"], cp["previousOutput"]) == (4, "paused", "done")
    step = cp["completedSteps"][-1]
    assert step == {"nodeId": "n3", "agentId": "coder", "agentName": "Coder",
                    "status": "completed", "input": "Fix the bug", "output": "done",
                    "startedAt": "2025-01-01T10:00:00+00:00", "completedAt": cp["updatedAt"]}
    assert cp["executionOrder"] == ["n1", "n2", "n3", "n4"] and cp["activeNodeId"] == "n3"
    run = stored_run(harness, s)
    assert run["status"] == "paused" and len(run["steps"]) == 2 and run["steps"][-1]["output"] == "done"

    # The next delegated step of the same run, failed this time.
    assert register(harness, runs, task(step=4, nodeId="n4")) == "ok"
    cp["status"] = "awaiting_external"
    (runs / "run-1" / "state.json").write_text(json.dumps(cp))
    assert s.tool("workflow_step_fail", {"runId": "run-1", "stepIndex": 4, "error": "no luck",
                                         "runsDir": str(runs)}) == ("ok", '{"failed":true,"runId":"run-1"}')
    cp = state(runs)
    # The failed step stays the next one, with the output it was given.
    assert (cp["nextStepIndex"], cp["status"], cp["previousOutput"]) == (4, "failed", "done")
    assert cp["completedSteps"][-1]["error"] == "no luck" and "output" not in cp["completedSteps"][-1]
    run = stored_run(harness, s)
    assert run["status"] == "failed" and len(run["steps"]) == 3


# Text that is not clean UTF-8, as the protocol library's clients send it: a lone surrogate
# escape (a JavaScript string cut inside an emoji) and a byte that begins no character.
UNCLEAN = [(rb'done \ud83d', "done \ufffd"), (b"done \xff", "done \ufffd"),
           (rb'\ude00 and \ud83d\ude00 ' + b'\xc3', "\ufffd and \U0001f600 \ufffd")]


def test_requests_read_unclean_text_as_the_librarys_server_does_and_rpc_stays_strict(harness, tmp_path):
    runs = tmp_path / "runs"
    for i, (written, read) in enumerate(UNCLEAN):
        run_id = f"run-{i + 1}"
        assert register(harness, runs, task(run_id=run_id)) == "ok"
        lay_out_waiting_run(harness, runs, run_id=run_id)
        s = McpSession(harness, client_name=b'"e2e ' + written + b'"')
        body = (b'{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"workflow_step_complete",'
                b'"arguments":{"runId":"%s","stepIndex":3,"runsDir":%s,"output":"%s"}}}'
                % (run_id.encode(), json.dumps(str(runs)).encode(), written))
        resp = s.post(body)
        assert resp.status == 200, resp
        (answer,) = events(resp.body)
        assert json.loads(answer["result"]["content"][0]["text"])["status"] == "completed", answer
        cp = state(runs, run_id)
        assert (cp["previousOutput"], cp["completedSteps"][-1]["output"]) == (read, read), written
        # The JSON-RPC endpoint still refuses such text.
        refused = harness.request("POST", "/rpc", b'{"jsonrpc":"2.0","id":1,"method":"ping","params":["%s"]}'
                                  % written, headers={"Content-Type": "application/json"})
        assert refused.status == 400, (written, refused)


@pytest.mark.parametrize("case, message", [
    ("other folder", "runs folder does not match delegated step: run-1:3"),
    ("approval", "delegated step is not awaiting an external executor: run-1:3"),
    ("no checkpoint", "checkpoint not found: run-1"),
    ("run deleted", "workflow run not found: run-1"),
])
def test_completion_refusals_write_nothing(harness, tmp_path, case, message):
    runs = tmp_path / "runs"
    assert register(harness, runs, task()) == "ok"
    given = runs
    if case == "other folder":
        lay_out_waiting_run(harness, runs)
        given = tmp_path / "elsewhere"
        lay_out_waiting_run(harness, given, store_run=False)
    elif case == "approval":
        lay_out_waiting_run(harness, runs, status="awaiting_approval")
    elif case == "run deleted":
        lay_out_waiting_run(harness, runs, store_run=False)
    before = (runs / "run-1" / "state.json").read_bytes() if (runs / "run-1" / "state.json").exists() else None
    s = McpSession(harness)
    outcome = s.tool("workflow_step_complete", {"runId": "run-1", "stepIndex": 3, "output": "x",
                                                "runsDir": str(given)})
    assert outcome == ("error", -32603, "Invalid params: " + message)
    if before is not None:
        assert (runs / "run-1" / "state.json").read_bytes() == before
    if case == "other folder":
        assert state(given)["nextStepIndex"] == 3
        # The folder it was registered with still waits for it.
        assert len(s.call("resources/list")["result"]["resources"]) == 1
    else:
        # A step no completion would be accepted for is not offered.
        assert s.call("resources/list")["result"]["resources"] == []
        assert s.tool("workflow_step_claim", {"runId": "run-1", "stepIndex": 3}) == (
            "error", -32603, "Invalid params: " + message)


def test_a_retry_after_a_missing_run_records_the_step_once(harness, tmp_path):
    runs = tmp_path / "runs"
    assert register(harness, runs, task()) == "ok"
    lay_out_waiting_run(harness, runs, store_run=False)
    s = McpSession(harness)
    args = {"runId": "run-1", "stepIndex": 3, "output": "done", "runsDir": str(runs)}
    assert s.tool("workflow_step_complete", args) == ("error", -32603, "Invalid params: workflow run not found: run-1")
    assert len(state(runs)["completedSteps"]) == 1, "a refused completion writes nothing"
    put_runs(harness, make_run("run-1", status="awaiting_external", steps=[]))
    assert s.tool("workflow_step_complete", args)[0] == "ok"
    assert len(state(runs)["completedSteps"]) == 2
    run = stored_run(harness, s)
    assert [st["nodeId"] for st in run["steps"]] == ["n3"] and run["status"] == "paused"


def test_twenty_concurrent_completions_record_one_step(harness, tmp_path):
    runs = tmp_path / "runs"
    assert register(harness, runs, task()) == "ok"
    lay_out_waiting_run(harness, runs)
    sessions = [McpSession(harness) for _ in range(20)]

    def complete(i):
        return sessions[i].tool("workflow_step_complete", {"runId": "run-1", "stepIndex": 3,
                                                               "output": f"out {i}", "runsDir": str(runs)})

    with concurrent.futures.ThreadPoolExecutor(max_workers=20) as pool:
        outcomes = list(pool.map(complete, range(20)))
    assert sum(1 for o in outcomes if o[0] == "ok") == 1, outcomes
    assert all(o == ("error", -32603, "Invalid params: mcp task not found: run-1:3") for o in outcomes if o[0] != "ok")
    assert len(state(runs)["completedSteps"]) == 2
    assert len(stored_run(harness, sessions[0])["steps"]) == 2


def test_steps_outlive_sessions_and_bad_registrations_are_answered(harness, tmp_path):
    first = McpSession(harness)
    assert register(harness, None, task()) == "ok"
    put_runs(harness, make_run("run-1", status="awaiting_external"))
    assert first.delete().status == 200
    later = McpSession(harness)
    assert len(later.call("resources/list")["result"]["resources"]) == 1
    assert register(harness, tmp_path, task(run_id="../escape")) == "error: Invalid params: unsafe run id: ../escape"
    assert register(harness, None, {"runId": "r"}).startswith("error: Invalid params: missing field")
    assert register(harness, None, "not json").startswith("error: ")


def test_a_completion_racing_a_delete_never_brings_the_run_back(harness, tmp_path):
    # The two met on the run folder in about one race of fifteen: a hundred and twenty show it
    # all but surely (four seconds or so in all, the run laid out by hand).
    runs = tmp_path / "runs"
    s = McpSession(harness)
    complete = {"runId": "run-1", "stepIndex": 3, "output": "done", "runsDir": str(runs)}
    for trial in range(120):
        assert register(harness, runs, task()) == "ok"
        lay_out_waiting_run(harness, runs)
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            completed = pool.submit(s.tool, "workflow_step_complete", complete)
            deleted = pool.submit(harness.rpc, "workflow.run.delete", {"id": "run-1", "runsDir": str(runs)})
            completed, deleted = completed.result(), deleted.result()
        assert deleted == {"jsonrpc": "2.0", "id": 1, "result": {"deleted": True}}, (trial, deleted)
        # Recorded before the delete, or refused after it: never written into the deleted run.
        assert completed[0] == "ok" or completed == ("error", -32603, "Invalid params: checkpoint not found: run-1"), \
            (trial, completed)
        assert not (runs / "run-1").exists(), (trial, list((runs / "run-1").iterdir()))
        assert harness.rpc("workflow.run.get", {"id": "run-1"})["result"] is None, trial
        if completed[0] != "ok":
            # The step that was not recorded stays to be completed.
            s.tool("workflow_step_fail", {"runId": "run-1", "stepIndex": 3, "error": "gone"})


def test_two_deletes_at_once_remove_everything_and_one_of_them_the_run(harness, tmp_path):
    runs = tmp_path / "runs"
    for trial in range(6):
        lay_out_waiting_run(harness, runs)
        for i in range(300):
            (runs / "run-1" / "outputs").mkdir(exist_ok=True)
            (runs / "run-1" / "outputs" / f"step-{i:03}.md").write_text("x" * 100)
        params = {"id": "run-1", "runsDir": str(runs)}
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            answers = list(pool.map(lambda _: harness.rpc("workflow.run.delete", params), range(2)))
        got = [a.get("result") for a in answers]
        assert got in ([{"deleted": True}, {"deleted": False}], [{"deleted": False}, {"deleted": True}]), \
            (trial, answers)
        assert not (runs / "run-1").exists(), trial
