"""Speaking the MCP streamable HTTP transport to the sidecar over raw HTTP, registering
delegated steps through the mcp_harness's standard input, and starting the fake MCP peer over
HTTP for the sidecar's client."""

import json
import os
import pathlib
import subprocess
import sys
import time

import pytest

ACCEPT = "application/json, text/event-stream"
VERSION = "2025-11-25"
SOURCE = pathlib.Path(os.environ.get("CORVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
PEER = SOURCE / "tests" / "mcp_peer"
FAKE_HTTP = SOURCE / "tests" / "fakes" / "fake_mcp_http.py"


@pytest.fixture
def started():
    """started(args, **popen) starts a peer process in tests/mcp_peer; the peers end with the test."""
    procs = []

    def start(args, **kw):
        proc = subprocess.Popen(args, cwd=str(PEER), stdin=subprocess.DEVNULL, **kw)
        procs.append(proc)
        return proc

    yield start
    for proc in procs:
        proc.kill()
        proc.wait()


@pytest.fixture
def http_fakes(tmp_path, started):
    """http_fakes(*args) starts tests/fakes/fake_mcp_http.py with `args` (its modes and options),
    waits until it listens and gives its server definition."""
    ports = []

    def start(*args):
        port_file = tmp_path / f"http-fake-{len(ports)}.port"
        ports.append(port_file)
        proc = started([sys.executable, str(FAKE_HTTP), "--port-file", str(port_file), *map(str, args)])
        deadline = time.monotonic() + 20
        while not (port_file.exists() and port_file.read_text()):
            assert proc.poll() is None and time.monotonic() < deadline, "the HTTP fake never listened"
            time.sleep(0.02)
        return {"transport": "http", "url": f"http://127.0.0.1:{int(port_file.read_text())}/mcp"}

    return start


def events(body):
    """The data of each "message" event of a text/event-stream body, parsed."""
    out = []
    for block in body.decode().split("\n\n"):
        lines = block.split("\n")
        if "event: message" in lines:
            data = "\n".join(line[len("data: "):] for line in lines if line.startswith("data: "))
            out.append(json.loads(data))
    return out


class McpSession:
    def __init__(self, sc, version=VERSION, client_name=b'"e2e"'):
        """`client_name`: the JSON text of the name the client gives itself, as it is sent."""
        self.sc = sc
        self.next_id = 0
        resp = self.post(b'{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":%s,'
                         b'"capabilities":{},"clientInfo":{"name":%s,"version":"1"}}}'
                         % (json.dumps(version).encode(), client_name), session=False)
        assert resp.status == 200, resp
        self.id = resp.header("mcp-session-id")
        self.init = events(resp.body)[0]["result"]
        assert self.post({"jsonrpc": "2.0", "method": "notifications/initialized"}).status == 202

    def post(self, message, session=True, headers=None):
        pairs = [("Accept", ACCEPT), ("Content-Type", "application/json")]
        if session:
            pairs.append(("Mcp-Session-Id", self.id))
        pairs += list((headers or {}).items())
        body = message if isinstance(message, (bytes, str)) else json.dumps(message)
        return self.sc.request("POST", "/mcp", body, headers=pairs)

    def call(self, method, params=None):
        """The one answer message of a request."""
        self.next_id += 1
        msg = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            msg["params"] = params
        resp = self.post(msg)
        assert resp.status == 200, resp
        assert resp.header("content-type") == "text/event-stream"
        (answer,) = events(resp.body)
        assert answer["id"] == self.next_id
        return answer

    def tool(self, name, arguments=None):
        """("ok", text) or ("error", code, message)."""
        params = {"name": name}
        if arguments is not None:
            params["arguments"] = arguments
        answer = self.call("tools/call", params)
        if "error" in answer:
            return ("error", answer["error"]["code"], answer["error"]["message"])
        content = answer["result"]["content"]
        assert len(content) == 1 and content[0]["type"] == "text", answer
        return ("ok", content[0]["text"])

    def delete(self):
        return self.sc.request("DELETE", "/mcp", headers={"Mcp-Session-Id": self.id})


def task(run_id="run-1", step=3, **extra):
    t = {"runId": run_id, "workflowId": "wf", "stepIndex": step, "nodeId": "n3", "agentId": "coder",
         "agentName": "Coder", "systemPrompt": "You write code.", "userPrompt": "Fix the bug",
         "initialInput": "the report", "previousOutput": "the plan", "workspaceRoot": None,
         "status": "pending", "claimedBy": None, "createdAt": "2025-01-01T10:00:00+00:00",
         "updatedAt": "2025-01-01T10:00:00+00:00"}
    t.update(extra)
    return t


def register(sc, runs_dir, the_task, timeout=10):
    """Sends one registration line to the harness; returns its answer line."""
    return tell_harness(sc, {"runsDir": None if runs_dir is None else str(runs_dir), "task": the_task}, timeout)


def advance_mcp_clock(sc, ms):
    """Moves the harness's MCP session clock `ms` ahead; returns once it has."""
    assert tell_harness(sc, {"advanceMcpClockMs": ms}) == "ok"


def tell_harness(sc, message, timeout=10):
    """Sends one line to the harness's standard input; returns its answer line."""
    before = sc.stderr().count("\n")
    line = json.dumps(message)
    sc.proc.stdin.write((line + "\n").encode())
    sc.proc.stdin.flush()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = sc.stderr().split("\n")
        if len(lines) - 1 > before:
            return lines[before]
        time.sleep(0.005)
    raise AssertionError("the harness never answered\n" + sc.stderr())
