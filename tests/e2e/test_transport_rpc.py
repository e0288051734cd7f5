"""The JSON-RPC envelope of POST /rpc: refusals, limits, id echo, positional form, ping."""

import http.client
import json
import os
import pathlib
import re
import socket
import threading
import time

import pytest

from conftest import NO_ID

LIMIT = 2_097_152
PING = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'
JSON = {"Content-Type": "application/json"}
SHAPE = "Failed to deserialize the JSON body into the target type: "
SYNTAX = "Failed to parse the request body as JSON: "
TS = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


def padded(size):
    """A valid ping request of exactly `size` bytes (white space after the object)."""
    return PING + b" " * (size - len(PING))


@pytest.mark.parametrize("headers, body, status, text", [
    pytest.param({}, PING, 415, "Expected request with `Content-Type: application/json`", id="no-content-type"),
    pytest.param({"Content-Type": "text/plain"}, PING, 415, "Expected request with `Content-Type: application/json`", id="text-plain"),
    pytest.param({"Content-Type": "application/jsonx"}, PING, 415, None, id="jsonx"),
    pytest.param({"Content-Type": "text/json"}, PING, 415, None, id="text-json"),
    pytest.param({"Content-Type": "application/json; charset=utf-8"}, PING, 200, None, id="charset"),
    pytest.param({"Content-Type": "Application/JSON"}, PING, 200, None, id="upper-case"),
    pytest.param({"Content-Type": "application/vnd.api+json"}, PING, 200, None, id="plus-json"),
    # 415 comes before 413.
    pytest.param({"Content-Type": "text/plain"}, b"x" * (LIMIT + 1), 415, None, id="415-before-413"),
    # 413 comes before the JSON checks.
    pytest.param(JSON, b"{" * (LIMIT + 1), 413, "Failed to buffer the request body: length limit exceeded", id="413-before-json"),
    pytest.param(JSON, b"", 400, SYNTAX, id="empty"),
    pytest.param(JSON, b"{", 400, SYNTAX, id="open-brace"),
    pytest.param(JSON, b"nope", 400, SYNTAX, id="word"),
    pytest.param(JSON, PING + b" x", 400, SYNTAX, id="trailing-text"),
    pytest.param(JSON, b'{"jsonrpc":"2.0","id":1}', 422, SHAPE + "missing field `method`", id="missing-method"),
    pytest.param(JSON, b'{"id":1,"method":"ping"}', 422, SHAPE + "missing field `jsonrpc`", id="missing-jsonrpc"),
    pytest.param(JSON, b'{"jsonrpc":2,"id":1,"method":"ping"}', 422, SHAPE + "jsonrpc: invalid type: integer `2`, expected a string", id="jsonrpc-number"),
    pytest.param(JSON, b'{"jsonrpc":"2.0","id":1,"method":5}', 422, SHAPE + "method: invalid type: integer `5`, expected a string", id="method-number"),
    pytest.param(JSON, b'{"jsonrpc":"2.0","id":1,"id":2,"method":"ping"}', 422, SHAPE + "duplicate field `id`", id="duplicate-id"),
    pytest.param(JSON, b'[{"jsonrpc":"2.0","id":1,"method":"ping"}]', 422, SHAPE, id="batch"),
    pytest.param(JSON, b'"ping"', 422, SHAPE, id="bare-string"),
    pytest.param(JSON, b'["2.0", 1]', 422, SHAPE, id="short-array"),
])
def test_refusal_table(sidecar, headers, body, status, text):
    resp = sidecar.request("POST", "/rpc", body, headers=headers)
    assert resp.status == status, resp
    if status == 200:
        assert resp.json()["result"]["status"] == "ok"
        return
    assert resp.header("content-type") == "text/plain; charset=utf-8"
    if text is not None:
        assert resp.text.startswith(text), resp.text
    if status in (400, 422):
        assert re.search(r" at line \d+ column \d+$", resp.text), resp.text
    # The refusal never reached the registry.
    assert "incoming RPC request" not in sidecar.stdout()


def test_syntax_message_names_line_and_column(sidecar):
    resp = sidecar.request("POST", "/rpc", b'{\n  "jsonrpc": "2.0",\n  "method": }', headers=JSON)
    assert resp.status == 400
    assert re.search(r"line 3 column \d+$", resp.text), resp.text


def chunked(body, piece=65536):
    out = b""
    for i in range(0, len(body), piece):
        part = body[i:i + piece]
        out += b"%x\r\n%s\r\n" % (len(part), part)
    return out + b"0\r\n\r\n"


@pytest.mark.parametrize("size, status", [(LIMIT, 200), (LIMIT + 1, 413)])
@pytest.mark.parametrize("framing", ["length", "chunked"])
def test_body_limit_at_the_boundary(sidecar, size, status, framing):
    body = padded(size)
    if framing == "length":
        head = b"Content-Length: %d\r\n" % len(body)
        payload = body
    else:
        head = b"Transfer-Encoding: chunked\r\n"
        payload = chunked(body)
    data = (b"POST /rpc HTTP/1.1\r\nHost: x\r\nx-sidecar-token: {token}\r\nContent-Type: application/json\r\n"
            + head + b"\r\n" + payload)
    [resp] = sidecar.raw(data)
    assert resp.status == status, resp
    if status == 200:
        assert resp.json()["result"]["status"] == "ok"
    else:
        assert resp.text == "Failed to buffer the request body: length limit exceeded"


def read_head(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def test_expect_100_continue_is_answered_at_once(sidecar):
    body = padded(100_000)
    s = sidecar.connect()
    try:
        s.sendall(b"POST /rpc HTTP/1.1\r\nHost: x\r\nx-sidecar-token: %s\r\nContent-Type: application/json\r\n"
                  b"Content-Length: %d\r\nExpect: 100-continue\r\n\r\n" % (sidecar.secret.encode(), len(body)))
        # The body is sent only after the interim answer: a server waiting for it first
        # never answers.
        s.settimeout(5)
        interim = read_head(s)
        assert interim.startswith(b"HTTP/1.1 100 Continue\r\n"), interim
        s.settimeout(10)
        s.sendall(body)
        final = read_head(s)
        assert final.startswith(b"HTTP/1.1 200 OK"), final
    finally:
        s.close()


def test_expect_with_oversized_length_is_refused_without_continue(sidecar):
    s = sidecar.connect()
    try:
        s.sendall(b"POST /rpc HTTP/1.1\r\nHost: x\r\nx-sidecar-token: %s\r\nContent-Type: application/json\r\n"
                  b"Content-Length: %d\r\nExpect: 100-continue\r\n\r\n" % (sidecar.secret.encode(), LIMIT + 1))
        s.settimeout(5)
        head = read_head(s)
        assert head.startswith(b"HTTP/1.1 413"), head
    finally:
        s.close()


@pytest.mark.parametrize("id_text", [
    '"abc"', '""', "7", "-3", "0", "1.5", "9007199254740993", "true", '{"a":[1,{"b":null}]}', "[1,\"x\"]",
])
def test_id_is_echoed_exactly(sidecar, id_text):
    body = '{"jsonrpc":"2.0","id":%s,"method":"ping"}' % id_text
    resp = sidecar.request("POST", "/rpc", body, headers=JSON)
    assert resp.status == 200
    assert resp.text.startswith('{"jsonrpc":"2.0","id":%s,"result":' % json.dumps(json.loads(id_text), separators=(",", ":"), sort_keys=True))


@pytest.mark.parametrize("body", [
    '{"jsonrpc":"2.0","method":"ping"}',
    '{"jsonrpc":"2.0","id":null,"method":"ping"}',
])
def test_notification_and_null_id_are_answered_with_null(sidecar, body):
    resp = sidecar.request("POST", "/rpc", body, headers=JSON)
    assert resp.status == 200
    assert resp.text.startswith('{"jsonrpc":"2.0","id":null,"result":{')


def test_response_is_compact_in_envelope_order(sidecar):
    resp = sidecar.request("POST", "/rpc", PING, headers=JSON)
    assert resp.header("content-type") == "application/json"
    m = re.fullmatch(r'\{"jsonrpc":"2\.0","id":1,"result":\{"status":"ok","timestamp":"([^"]+)"\}\}', resp.text)
    assert m, resp.text
    assert TS.match(m.group(1)), m.group(1)


STAMP = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|\+00:00)")
UUID = re.compile(rb"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")


def test_answers_are_written_byte_for_byte(sidecar):
    """Whole answers as bytes, in turn: results with nested records and free values (keys
    sorted), the positional form, a command's error text, an unknown method."""
    record = (b'{"created_at":"T","data":{"a":"\xc3\xa9","b":[1,{"z":null}]},"id":"U",'
              b'"kind":"k","name":"n","updated_at":"T"}')
    idle = b'{"active":false,"done":false,"error":null,"message":null}'
    cases = [
        (b'{"jsonrpc":"2.0","id":1,"method":"ping"}',
         b'{"jsonrpc":"2.0","id":1,"result":{"status":"ok","timestamp":"T"}}'),
        (b'{"jsonrpc":"2.0","id":5,"method":"schema.create",'
         b'"params":{"kind":"k","name":"n","data":{"b":[1,{"z":null}],"a":"\\u00e9"}}}',
         b'{"jsonrpc":"2.0","id":5,"result":' + record + b"}"),
        (b'{"jsonrpc":"2.0","id":6,"method":"schema.list","params":{}}',
         b'{"jsonrpc":"2.0","id":6,"result":[' + record + b"]}"),
        (b'{"jsonrpc":"2.0","id":"k","method":"ollama.pull_status","params":{"model":"llama3"}}',
         b'{"jsonrpc":"2.0","id":"k","result":' + idle + b"}"),
        (b'["2.0",[1],"ollama.pull_status",["m"]]', b'{"jsonrpc":"2.0","id":[1],"result":' + idle + b"}"),
        (b'{"jsonrpc":"2.0","id":2,"method":"ollama.pull_status","params":{}}',
         b'{"jsonrpc":"2.0","id":2,"error":{"code":-32602,'
         b'"message":"invalid pull status params: missing field `model`"}}'),
        (b'{"jsonrpc":"2.0","id":7,"method":"workflow.cancel","params":{"runId":"r1"}}',
         b'{"jsonrpc":"2.0","id":7,"result":{"cancelled":true}}'),
        (b'{"jsonrpc":"2.0","method":"no.such"}', b'{"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"no.such"}}'),
    ]
    for body, answer in cases:
        resp = sidecar.request("POST", "/rpc", body, headers=JSON)
        assert resp.status == 200, resp
        assert UUID.sub(b"U", STAMP.sub(b"T", resp.body)) == answer, body



FAKE_MCP = pathlib.Path(os.environ.get("CORVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2])) / "tests" / "fakes" / "fake_mcp_stdio.py"


def write_file(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def test_one_member_list_and_passed_through_answers_are_written_byte_for_byte(sidecar, tmp_path):
    """Results of one member, list pages, a run folder read back (free JSON inside a record),
    masked server settings and a tested server, as whole bytes."""
    for name, title in [("b", "Bee"), ("a", "Ant \u00e9")]:
        write_file(tmp_path / "agents" / f"{name}.agent.yaml", f"id: {name}\nname: {title}\nsystemPrompt: p\nmodel: m\n")
    run = tmp_path / "runs" / "r1"
    write_file(run / "manifest.json", '{"status": "done", "runId": "r1", "n": [1.5, null]}')
    write_file(run / "actions.jsonl", '{"z": 1, "a": "\u00e9"}\n{"stage": "b"}\n')
    write_file(run / "outputs" / "o.md", "hi")
    ws = tmp_path / "ws"
    write_file(ws / ".orvikflow" / "mcp-servers.yaml", json.dumps({"servers": {
        "web": {"transport": "http", "url": "http://u:pw@127.0.0.1:9/mcp", "headers": {"Authorization": "Bearer x"}},
        "f": {"transport": "stdio", "command": "/usr/bin/python3", "args": [str(FAKE_MCP)]}}}))
    tmp = str(tmp_path).encode()
    cases = [
        ("agent.list", {"agentsDir": str(tmp_path / "agents"), "limit": 1},
         b'{"agents":[{"id":"a","model":"m","name":"Ant \xc3\xa9"}],"nextCursor":"1"}'),
        ("agent.list", {"agentsDir": str(tmp_path / "agents")},
         b'{"agents":[{"id":"a","model":"m","name":"Ant \xc3\xa9"},{"id":"b","model":"m","name":"Bee"}]}'),
        ("workflow.list", {"workflowsDir": str(tmp_path / "none"), "cursor": "3"}, b'{"nextCursor":null,"workflows":[]}'),
        ("schema.delete", {"id": "nope"}, b'{"deleted":false}'),
        ("worktree.poll", None, b'{"changed":false}'),
        ("worktree.unwatch", None, b'{"unwatched":"corvane-worktrees"}'),
        ("source.watch", {"id": "w", "path": str(tmp_path)}, b'{"watching":"w"}'),
        ("source.unwatch", {"id": "w"}, b'{"unwatched":"w"}'),
        ("workflow.run.list", {}, b'{"runs":[]}'),
        ("review.analyze_diff", {"files": []}, b'{"complexityWarnings":[]}'),
        ("export.database", {"output_path": str(tmp_path / "e.json")}, b'{"exported_to":"' + tmp + b'/e.json"}'),
        ("workflow.run.trace", {"id": "r1", "runsDir": str(tmp_path / "runs")},
         b'{"actions":[{"a":"\xc3\xa9","z":1},{"stage":"b"}],"manifest":{"n":[1.5,null],"runId":"r1",'
         b'"status":"done"},"outputs":[{"path":"outputs/o.md","preview":"hi"}],"runId":"r1"}'),
        ("mcp.server.list", {"workspaceRoot": str(ws)},
         b'{"servers":[{"args":["' + str(FAKE_MCP).encode() + b'"],"command":"/usr/bin/python3","description":null,'
         b'"headers":{},"id":"f","transport":"stdio","url":null},{"args":[],"command":null,"description":null,'
         b'"headers":{"Authorization":"***"},"id":"web","transport":"http","url":"http://u:***@127.0.0.1:9/mcp"}]}'),
        ("mcp.server.test", {"serverId": "f", "workspaceRoot": str(ws)},
         b'{"ok":true,"serverId":"f","toolCount":2,"tools":["delete_repo","echo"]}'),
    ]
    for n, (method, params, answer) in enumerate(cases):
        request = {"jsonrpc": "2.0", "id": n, "method": method}
        if params is not None:
            request["params"] = params
        resp = sidecar.request("POST", "/rpc", json.dumps(request).encode(), headers=JSON)
        assert resp.status == 200, resp
        assert resp.body == b'{"jsonrpc":"2.0","id":%d,"result":' % n + answer + b"}", method

def test_ping_timestamp_uses_fewest_fraction_digits(sidecar):
    for _ in range(20):
        ts = sidecar.rpc("ping")["result"]["timestamp"]
        assert TS.match(ts), ts
        frac = ts[20:-6]
        if frac:
            # 3, 6 or 9 digits, and no shorter width would hold the value.
            assert not frac.endswith("000"), ts


@pytest.mark.parametrize("params", [{}, {"x": 1}, [1, 2], 5, "s", None, True])
def test_ping_ignores_params(sidecar, params):
    result = sidecar.rpc("ping", params)["result"]
    assert result["status"] == "ok" and set(result) == {"status", "timestamp"}


def test_jsonrpc_version_text_is_not_checked_and_extra_keys_are_ignored(sidecar):
    resp = sidecar.request("POST", "/rpc", '{"jsonrpc":"1.0","id":3,"method":"ping","extra":{"a":1}}', headers=JSON)
    assert resp.json()["jsonrpc"] == "2.0"
    assert resp.json()["result"]["status"] == "ok"


@pytest.mark.parametrize("method", ["Ping", "ping ", "PING", "nope.method", ""])
def test_unknown_methods_are_method_not_found_with_the_bare_name(sidecar, method):
    resp = sidecar.rpc(method, id="q")
    assert resp == {"jsonrpc": "2.0", "id": "q", "error": {"code": -32601, "message": method}}


@pytest.mark.parametrize("body, ok", [
    ('["2.0", 1, "ping"]', True),
    ('["2.0", null, "ping", {"a": 1}]', True),
    ('["2.0", "x", "ping", null, "extra"]', False),
    ('["2.0", 1]', False),
    ("[]", False),
    ('["2.0", 1, 5]', False),
])
def test_positional_form(sidecar, body, ok):
    resp = sidecar.request("POST", "/rpc", body, headers=JSON)
    if ok:
        assert resp.status == 200, resp
        assert resp.json()["result"]["status"] == "ok"
        assert resp.json()["id"] == json.loads(body)[1]
    else:
        assert resp.status == 422, resp
        assert resp.text.startswith(SHAPE)


def test_invalid_utf8_in_the_body_is_refused_and_the_process_goes_on(sidecar):
    resp = sidecar.request("POST", "/rpc", b'{"jsonrpc":"2.0","id":"\xff\xfe","method":"ping"}', headers=JSON)
    assert resp.status == 400
    assert sidecar.rpc("ping")["result"]["status"] == "ok"


def test_keep_alive_and_pipelined_requests_are_answered_in_order(sidecar):
    one = (b"POST /rpc HTTP/1.1\r\nHost: x\r\nx-sidecar-token: {token}\r\nContent-Type: application/json\r\n"
           b"Content-Length: %d\r\n\r\n%s")
    data = b"".join(one % (len(b), b) for b in (
        b'{"jsonrpc":"2.0","id":"a","method":"ping"}',
        b'{"jsonrpc":"2.0","id":"b","method":"nope"}',
        b'{"jsonrpc":"2.0","id":"c","method":"ping"}'))
    resps = sidecar.raw(data, responses=3)
    assert [r.json()["id"] for r in resps] == ["a", "b", "c"]
    assert "error" in resps[1].json()


def test_rpc_is_logged_by_method_name(sidecar):
    sidecar.rpc("ping")
    out = sidecar.wait_for_log("incoming RPC request method=ping")
    assert sidecar.secret not in out


def test_standard_output_that_is_never_read_does_not_stall_requests(sidecar_factory):
    # At debug level every request logs a line: 5,000 of them fill a pipe many times over.
    sc = sidecar_factory(env={"SPDLOG_LEVEL": "debug"}, stdout_pipe=True)
    conn = http.client.HTTPConnection("127.0.0.1", sc.port, timeout=10)
    headers = {"Content-Type": "application/json", "x-sidecar-token": sc.secret}
    slowest = 0.0
    try:
        for i in range(5000):
            t0 = time.monotonic()
            conn.request("POST", "/rpc", PING, headers)
            resp = conn.getresponse()
            answer = resp.read()
            slowest = max(slowest, time.monotonic() - t0)
            assert resp.status == 200 and json.loads(answer)["result"]["status"] == "ok", (i, answer)
    finally:
        conn.close()
    # A stalled logger blocks a request for good; a loaded machine may stall one for a while.
    assert slowest < 2.0, f"the slowest ping took {slowest * 1000:.0f} ms"

    # Once the pipe is read, what was queued comes out and new lines follow.
    seen = bytearray()

    def drain():
        for chunk in iter(lambda: sc.proc.stdout.read(65536), b""):
            seen.extend(chunk)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    try:
        deadline = time.monotonic() + 10
        while b"method=after.draining" not in seen:
            assert time.monotonic() < deadline, bytes(seen[-2000:])
            sc.rpc("after.draining")
            time.sleep(0.05)
    finally:
        sc.kill()
        reader.join(10)
    assert b"incoming RPC request" in seen
