"""mcp.server.list and mcp.server.test over /rpc: the merged mcp-servers.yaml files of the
workspace and the user, and the sidecar as an MCP client of real peers (the protocol's reference
server over stdio and streamable HTTP, a library server that wants a bearer token) and of
tests/fakes/fake_mcp_stdio.py (over HTTP: tests/fakes/fake_mcp_http.py)."""

import base64
import json
import os
import pathlib
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest

from catalog_helpers import INTERNAL, INVALID, error, result, write
from credential_forms import FORMS, TOKEN, shown
from conftest import HARNESS_BIN
from mcp_support import started  # noqa: F401 (fixture)

SOURCE = pathlib.Path(os.environ.get("CORVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
FAKE = SOURCE / "tests" / "fakes" / "fake_mcp_stdio.py"
PEER = SOURCE / "tests" / "mcp_peer"
KEYS = ["args", "command", "description", "headers", "id", "transport", "url"]


def user_file(sc):
    return sc.data_home / "corvane-orvik" / "mcp-servers.yaml"


def ws_file(root):
    return pathlib.Path(root) / ".orvikflow" / "mcp-servers.yaml"


def servers(sc, params):
    return result(sc.rpc("mcp.server.list", params))["servers"]


# --- mcp.server.list ---------------------------------------------------------------------------

def test_no_files_give_an_empty_list_and_params_must_be_an_object_or_array(sidecar):
    assert servers(sidecar, {}) == []
    assert servers(sidecar, []) == []
    assert servers(sidecar, {"workspaceRoot": None}) == []
    answers = [sidecar.rpc("mcp.server.list")] + [sidecar.rpc("mcp.server.list", p) for p in (None, "ws", 3)]
    for resp in answers:
        code, message = error(resp)
        assert code == INVALID and "struct McpServerListParams" in message, message


def test_the_user_file_wins_whole_ids_sort_bytewise_and_header_values_are_masked(sidecar, tmp_path):
    ws = tmp_path / "ws"
    write(ws_file(ws), "servers:\n"
                       "  shared:\n    description: only in the workspace\n    transport: stdio\n"
                       "    command: ws-server\n    args: [--a, --b]\n"
                       "  docs:\n    transport: websocket\n"
                       "other: ignored\n")
    write(user_file(sidecar), "servers:\n"
                              "  shared:\n    transport: http\n    url: http://127.0.0.1:9/mcp\n"
                              "    headers:\n      X-Trace: on\n      Authorization: Bearer secret-token\n"
                              "  b: {transport: stdio, command: b}\n"
                              "  A: {transport: stdio, command: A}\n"
                              "  a: {transport: stdio, command: a, unknown: 1}\n")
    listed = servers(sidecar, {"workspaceRoot": str(ws)})
    assert [s["id"] for s in listed] == ["A", "a", "b", "docs", "shared"]
    assert all(sorted(s) == KEYS for s in listed)
    by_id = {s["id"]: s for s in listed}
    assert by_id["shared"] == {"id": "shared", "description": None, "transport": "http", "command": None,
                               "args": [], "url": "http://127.0.0.1:9/mcp",
                               "headers": {"Authorization": "***", "X-Trace": "***"}}
    assert by_id["docs"] == {"id": "docs", "description": None, "transport": "websocket", "command": None,
                             "args": [], "url": None, "headers": {}}
    # The array form and the object form read the same; without the root only the user file counts.
    assert servers(sidecar, [str(ws)]) == listed
    assert [s["id"] for s in servers(sidecar, {})] == ["A", "a", "b", "shared"]
    raw = sidecar.request("POST", "/rpc", {"jsonrpc": "2.0", "id": 1, "method": "mcp.server.list",
                                           "params": {}}).text
    assert "secret-token" not in raw
    assert "secret-token" not in sidecar.stdout() + sidecar.stderr()


def test_an_empty_root_reads_the_working_folder_and_a_folder_in_place_of_a_file_is_skipped(sidecar):
    write(ws_file(sidecar.tmp), "servers:\n  here: {transport: stdio, command: x}\n")
    user_file(sidecar).mkdir(parents=True)
    assert [s["id"] for s in servers(sidecar, {"workspaceRoot": ""})] == ["here"]
    write(ws_file(sidecar.tmp / "none"), "servers: {}\n")
    assert servers(sidecar, {"workspaceRoot": str(sidecar.tmp / "none")}) == []


@pytest.mark.parametrize("where,text,code,part", [
    ("ws", b"servers:\n  x: {command: run}\n", INVALID, "missing field `transport`"),
    ("ws", b"other: 1\n", INVALID, "missing field `servers`"),
    ("ws", b"", INVALID, "invalid mcp-servers.yaml"),
    ("ws", b"servers:\n  x:\n    transport: stdio\n    command: a\n    command: b\n", INVALID,
     "duplicate field `command`"),
    ("ws", b"servers:\n  x: {transport: stdio, args: run}\n", INVALID, "invalid type"),
    ("ws", b"servers: [\n", INVALID, "invalid mcp-servers.yaml"),
    ("ws", b"servers:\n  x: {transport: \xff}\n", INTERNAL, "stream did not contain valid UTF-8"),
    ("user", b"servers:\n  x: {command: run}\n", INVALID, "missing field `transport`"),
])
def test_a_bad_file_fails_the_whole_listing_with_its_path(sidecar, tmp_path, where, text, code, part):
    ws = tmp_path / "ws"
    write(ws_file(ws), "servers:\n  fine: {transport: stdio, command: x}\n")
    path = ws_file(ws) if where == "ws" else user_file(sidecar)
    write(path, text)
    got_code, message = error(sidecar.rpc("mcp.server.list", {"workspaceRoot": str(ws)}))
    prefix = "invalid mcp-servers.yaml " if code == INVALID else "read "
    assert (got_code, message.startswith(prefix + str(path) + ": ")) == (code, True), message
    assert part in message


# Header values written where another type belongs: the parse error names the place and the
# type found, never the value.
@pytest.mark.parametrize("headers, found", [
    ('"Authorization: Bearer tok-SECRET-1"', "string"),
    ("Bearer tok-SECRET-1", "string"),
    ("12345678901234567890", "integer"),
    ("[Bearer tok-SECRET-1]", "sequence"),
])
def test_a_parse_error_of_the_headers_quotes_no_value(sidecar, headers, found):
    write(user_file(sidecar), f"servers:\n  x:\n    transport: http\n    headers: {headers}\n")
    code, message = error(sidecar.rpc("mcp.server.list", {}))
    assert code == INVALID and message.endswith(
        f": servers.x.headers: invalid type: {found}, expected a map at line 4 column 14"), message
    assert "SECRET" not in message and "1234567890" not in message
    assert "SECRET" not in sidecar.stdout() + sidecar.stderr()


# --- mcp.server.test ---------------------------------------------------------------------------

def configure(root, servers_by_id):
    """Writes the workspace file under `root` (JSON is YAML); returns the root as text."""
    write(ws_file(root), json.dumps({"servers": servers_by_id}))
    return str(root)


def fake(*args):
    return {"transport": "stdio", "command": "/usr/bin/python3", "args": [str(FAKE), *map(str, args)]}


def alive(pid):
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state not in ("Z", "X")


def gone_within(pids, seconds=5):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not any(alive(p) for p in pids):
            return True
        time.sleep(0.02)
    return False


def read_pid(path, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if path.exists() and path.read_text().strip():
            return int(path.read_text())
        time.sleep(0.02)
    raise AssertionError(f"no pid in {path}")


def test_a_stdio_server_is_tested_and_its_process_group_is_gone_afterwards(sidecar, tmp_path):
    log, pid = tmp_path / "fake.log", tmp_path / "fake.pid"
    root = configure(tmp_path / "ws", {"Fake-1": fake("grandchild", "--log", log, "--pid", pid)})
    got = result(sidecar.rpc("mcp.server.test", {"serverId": "Fake-1", "workspaceRoot": root}))
    assert got == {"ok": True, "serverId": "Fake-1", "toolCount": 2, "tools": ["delete_repo", "echo"]}
    received = [json.loads(line) for line in log.read_text().splitlines()]
    assert [m.get("method") for m in received] == ["initialize", "notifications/initialized", "tools/list"]
    assert received[0]["params"] == {"protocolVersion": "2025-11-25", "capabilities": {},
                                     "clientInfo": {"name": "corvane-sidecar", "version": "0.1.0"}}
    assert gone_within([read_pid(pid), read_pid(pathlib.Path(f"{pid}.grandchild"))])


@pytest.mark.parametrize("modes,tools", [
    (["pages"], ["search", "fetch"]),
    # The last page's empty cursor ends the listing; it is not asked for again.
    (["pages", "empty-cursor"], ["search", "fetch"]),
    (["empty"], []),
    (["chatty", "banner"], ["delete_repo", "echo"]),
])
def test_listing_follows_pages_and_survives_server_requests_and_banners(sidecar, tmp_path, modes, tools):
    log = tmp_path / "fake.log"
    root = configure(tmp_path / "ws", {"f": fake(*modes, "--log", log)})
    got = result(sidecar.rpc("mcp.server.test", ["f", root]))
    assert (got["toolCount"], got["tools"]) == (len(tools), tools)
    received = [json.loads(line) for line in log.read_text().splitlines()]
    if "pages" in modes:
        assert [m.get("params") for m in received if m.get("method") == "tools/list"] == [None, {"cursor": "2"}]
    if "chatty" in modes:
        answers = {m["id"]: m for m in received if "method" not in m}
        assert answers["srv-1"]["result"] == {}
        assert answers["srv-2"]["error"]["code"] == -32601
    if "banner" in modes:
        out = sidecar.wait_for_log("not a message")  # the log is written asynchronously
        assert "please wait" not in out


def test_test_params_and_lookup(sidecar, tmp_path):
    root = configure(tmp_path / "ws", {"docs": fake()})
    cases = [
        ({}, INVALID, "missing field `serverId`"),
        ([], INVALID, "struct McpServerTestParams with 2 elements"),
        (None, INVALID, "struct McpServerTestParams"),
        ({"serverId": "docs"}, INVALID, "mcp server not found: docs"),
        ({"serverId": "Docs", "workspaceRoot": root}, INVALID, "mcp server not found: Docs"),
        ({"serverId": "", "workspaceRoot": root}, INVALID, "mcp server not found: "),
    ]
    for params, code, text in cases:
        got_code, message = error(sidecar.rpc("mcp.server.test", params))
        assert (got_code, text in message) == (code, True), (params, message)
    assert result(sidecar.rpc("mcp.server.test", {"serverId": "docs", "workspaceRoot": root,
                                                   "other": 1}))["serverId"] == "docs"


def test_every_connect_error(sidecar, tmp_path):
    servers = {
        "upper": {"transport": "HTTP", "url": "http://127.0.0.1:9/mcp"},
        "mixed": {"transport": "Stdio", "command": "x"},
        "ws": {"transport": "websocket"},
        "nocmd": {"transport": "stdio"},
        "missing": {"transport": "stdio", "command": "/no/such/server"},
        "emptycmd": {"transport": "stdio", "command": ""},
        "nourl": {"transport": "http"},
        "emptyurl": {"transport": "http", "url": ""},
        "refused": {"transport": "http", "url": "http://127.0.0.1:9/mcp"},
        "badname": {"transport": "http", "url": "http://127.0.0.1:9/mcp", "headers": {"Bad Name": "v"}},
        "exits": fake("exit-start"),
        "oldrev": fake("--version", "1999-01-01"),
        "notmcp": {"transport": "stdio", "command": "/bin/echo", "args": ["hello"]},
    }
    root = configure(tmp_path / "ws", servers)
    expected = {
        "upper": (INVALID, "unsupported mcp transport: HTTP"),
        "mixed": (INVALID, "unsupported mcp transport: Stdio"),
        "ws": (INVALID, "unsupported mcp transport: websocket"),
        "nocmd": (INVALID, "stdio server missing command"),
        "missing": (INTERNAL, "spawn mcp server missing: No such file or directory"),
        "emptycmd": (INTERNAL, "spawn mcp server emptycmd: No such file or directory"),
        "nourl": (INVALID, "http server missing url"),
        "emptyurl": (INTERNAL, "connect mcp emptyurl: "),
        "refused": (INTERNAL, "connect mcp refused: "),
        "badname": (INVALID, "invalid header name Bad Name: "),
        "exits": (INTERNAL, "connect mcp exits: server closed the connection"),
        "oldrev": (INTERNAL, "connect mcp oldrev: unsupported protocol version 1999-01-01"),
        "notmcp": (INTERNAL, "connect mcp notmcp: server closed the connection"),
    }
    for server_id, (code, start) in expected.items():
        got = error(sidecar.rpc("mcp.server.test", {"serverId": server_id, "workspaceRoot": root}))
        assert got[0] == code and got[1].startswith(start), (server_id, got)


def test_an_abandoned_test_kills_the_server(sidecar, tmp_path):
    pid = tmp_path / "fake.pid"
    root = configure(tmp_path / "ws", {"hang": fake("never", "grandchild", "--pid", pid)})
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "mcp.server.test",
                       "params": {"serverId": "hang", "workspaceRoot": root}})
    s = sidecar.connect()
    s.sendall((f"POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               f"x-sidecar-token: {sidecar.secret}\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode())
    pids = [read_pid(pid), read_pid(pathlib.Path(f"{pid}.grandchild"))]
    time.sleep(0.3)
    assert all(alive(p) for p in pids)
    s.close()
    assert gone_within(pids)
    assert result(sidecar.rpc("ping"))["status"] == "ok"


# --- real peers --------------------------------------------------------------------------------

EVERYTHING = PEER / "node_modules" / ".bin" / "mcp-server-everything"


def node_processes(word):
    """Pids of running processes whose command line holds `word`."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if word in cmdline and alive(int(entry.name)):
            found.append(int(entry.name))
    return found


def wait_for_port(port_or_file, proc, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        assert proc.poll() is None, "the peer exited"
        if isinstance(port_or_file, pathlib.Path):
            if port_or_file.exists() and port_or_file.read_text().strip():
                return int(port_or_file.read_text())
        else:
            try:
                socket.create_connection(("127.0.0.1", port_or_file), timeout=1).close()
                return port_or_file
            except OSError:
                pass
        time.sleep(0.05)
    raise AssertionError("the peer never listened")


def test_the_reference_server_over_stdio_and_streamable_http(sidecar, tmp_path, started):
    port = 3001
    http_peer = started([str(EVERYTHING), "streamableHttp"], env={**os.environ, "PORT": str(port)},
                        stdout=subprocess.DEVNULL)
    root = configure(tmp_path / "ws", {
        "stdio": {"transport": "stdio", "command": str(EVERYTHING), "args": ["stdio"]},
        "http": {"transport": "http", "url": f"http://127.0.0.1:{port}/mcp"},
    })
    wait_for_port(port, http_peer)
    for server_id in ("stdio", "http"):
        got = result(sidecar.rpc("mcp.server.test", {"serverId": server_id, "workspaceRoot": root}))
        assert got["ok"] is True and got["serverId"] == server_id
        assert "echo" in got["tools"] and got["toolCount"] == len(got["tools"]), got
    deadline = time.monotonic() + 5
    while node_processes("server-everything stdio") and time.monotonic() < deadline:
        time.sleep(0.05)
    assert node_processes("server-everything stdio") == []


def test_configured_headers_reach_the_http_peer_and_a_bad_one_sends_nothing(sidecar, tmp_path, started):
    port_file, log = tmp_path / "peer.port", tmp_path / "peer.log"
    peer = started(["node", str(PEER / "auth_server.mjs"), str(port_file), str(log)])
    url = f"http://127.0.0.1:{wait_for_port(port_file, peer)}/mcp"
    root = configure(tmp_path / "ws", {
        "authed": {"transport": "http", "url": url, "headers": {"Authorization": "Bearer t", "X-Trace": "abc"}},
        "anonymous": {"transport": "http", "url": url},
        "badvalue": {"transport": "http", "url": url, "headers": {"Authorization": "Bearer t", "X-Bad": "a\nb"}},
    })
    got = result(sidecar.rpc("mcp.server.test", {"serverId": "authed", "workspaceRoot": root}))
    assert got == {"ok": True, "serverId": "authed", "toolCount": 2, "tools": ["delete_repo", "echo"]}
    entries = [json.loads(line) for line in log.read_text().splitlines()]
    assert [(e["httpMethod"], e["method"]) for e in entries] == [
        ("POST", "initialize"), ("POST", "notifications/initialized"), ("POST", "tools/list"), ("DELETE", None)]
    session = entries[1]["headers"]["mcp-session-id"]
    for i, entry in enumerate(entries):
        h = entry["headers"]
        assert (h["authorization"], h["x-trace"]) == ("Bearer t", "abc"), entry
        if entry["httpMethod"] == "POST":
            assert h["content-type"] == "application/json", entry
            assert h["accept"] == "application/json, text/event-stream", entry
        after_initialize = i > 0
        assert (h.get("mcp-session-id") == session) == after_initialize, entry
        assert (h.get("mcp-protocol-version") == "2025-11-25") == after_initialize, entry

    code, message = error(sidecar.rpc("mcp.server.test", {"serverId": "anonymous", "workspaceRoot": root}))
    assert (code, message) == (INTERNAL, "connect mcp anonymous: HTTP 401 Unauthorized: missing or wrong bearer token")
    before = log.read_text()
    code, message = error(sidecar.rpc("mcp.server.test", {"serverId": "badvalue", "workspaceRoot": root}))
    assert code == INVALID and message.startswith("invalid header value for X-Bad: "), message
    assert log.read_text() == before
    assert "Bearer t" not in sidecar.stdout() + sidecar.stderr()


# --- servers that never end a wait -------------------------------------------------------------

FAKE_HTTP = SOURCE / "tests" / "fakes" / "fake_mcp_http.py"


# --- credentials are never shown ---------------------------------------------------------------

TOKEN = "Bearer tok-SECRET-4711"
PASSWORD = "pw-SECRET"
BASIC = base64.b64encode(f"alice:{PASSWORD}".encode()).decode()


def test_a_url_password_is_listed_masked(sidecar):
    write(user_file(sidecar), json.dumps({"servers": {
        "both": {"transport": "http", "url": f"http://alice:{PASSWORD}@127.0.0.1:9/mcp?a=b@c",
                 "headers": {"Authorization": TOKEN}},
        "user": {"transport": "http", "url": "http://alice@127.0.0.1:9/mcp"},
        "stdio": {"transport": "stdio", "command": "server", "args": ["--port", "9"]},
    }}))
    by_id = {s["id"]: s for s in servers(sidecar, {})}
    assert (by_id["both"]["url"], by_id["both"]["headers"]) == (
        "http://alice:***@127.0.0.1:9/mcp?a=b@c", {"Authorization": "***"})
    assert by_id["user"]["url"] == "http://alice@127.0.0.1:9/mcp"
    assert by_id["stdio"]["url"] is None and by_id["stdio"]["args"] == ["--port", "9"]
    raw = sidecar.request("POST", "/rpc", {"jsonrpc": "2.0", "id": 1, "method": "mcp.server.list",
                                           "params": {}}).text
    assert "SECRET" not in raw


# A pad of 270 puts the echoed credentials across the 300th byte of the quoted body.
@pytest.mark.parametrize("pad", [0, 270])
def test_a_server_that_echoes_the_credentials_sent_gets_them_masked(sidecar, tmp_path, started, pad):
    port_file = tmp_path / "echo.port"
    peer = started([sys.executable, str(FAKE_HTTP), "--port-file", str(port_file), "echo-auth",
                    "--pad", str(pad)])
    port = wait_for_port(port_file, peer)
    root = configure(tmp_path / "ws", {
        "header": {"transport": "http", "url": f"http://127.0.0.1:{port}/mcp", "headers": {"Authorization": TOKEN}},
        "userinfo": {"transport": "http", "url": f"http://alice:{PASSWORD}@127.0.0.1:{port}/mcp"},
    })
    for server_id, shown in (("header", "***"), ("userinfo", "***")):
        code, message = error(sidecar.rpc("mcp.server.test", {"serverId": server_id, "workspaceRoot": root}))
        # The body is quoted up to its 300th byte, masked before the cut.
        body = f"{'x' * pad}Authorization: {shown} (refused)"[:300]
        assert (code, message) == (INTERNAL, f"connect mcp {server_id}: HTTP 401 Unauthorized: {body}")
    log = sidecar.stdout() + sidecar.stderr()
    for secret in ("SECRET", BASIC[:6]):
        assert secret not in log


@pytest.mark.parametrize("form", list(FORMS))
def test_a_server_quoting_the_credentials_as_any_encoder_writes_them_shows_none_of_them(
        sidecar, tmp_path, started, form):
    port_file = tmp_path / "echo.port"
    peer = started([sys.executable, str(FAKE_HTTP), "--port-file", str(port_file), "echo-forms", "--form", form])
    port = wait_for_port(port_file, peer)
    password = "pw+SECRET/9=&<"
    root = configure(tmp_path / "ws", {
        "header": {"transport": "http", "url": f"http://127.0.0.1:{port}/mcp",
                   "headers": {"Authorization": "Bearer " + TOKEN}},
        "userinfo": {"transport": "http", "url": f"http://alice:{urllib.parse.quote(password, safe='')}@127.0.0.1:{port}/mcp"},
    })
    basic = "Basic " + base64.b64encode(f"alice:{password}".encode()).decode()
    for server_id, value in (("header", "Bearer " + TOKEN), ("userinfo", basic)):
        code, message = error(sidecar.rpc("mcp.server.test", {"serverId": server_id, "workspaceRoot": root}))
        assert code == INTERNAL and message.startswith(f"connect mcp {server_id}: HTTP 401 Unauthorized: "), message
        assert "***" in message and shown(message, value, form) == [], message
    assert "SECRET" not in sidecar.stdout() + sidecar.stderr()


def fake_on(transport, started, tmp_path, *args):
    """A server definition for the fake peer of `args` over "stdio" or "http" (started here)."""
    if transport == "stdio":
        return fake(*args)
    port_file = tmp_path / f"http-{len(list(tmp_path.glob('http-*.port')))}.port"
    peer = started([sys.executable, str(FAKE_HTTP), "--port-file", str(port_file), *map(str, args)])
    return {"transport": "http", "url": f"http://127.0.0.1:{wait_for_port(port_file, peer)}/mcp"}


def requests_of(log, method):
    if not log.exists():
        return 0
    return sum(1 for line in log.read_text().splitlines() if json.loads(line).get("method") == method)


# The server's fault, the start of the error, how many tools/list requests it got, and the
# transports it is tried over. An answer too deep to read is passed over: over HTTP its answer
# stream then ends, over stdio the wait runs to the limit (the time limit's test holds it).
BROKEN_PEERS = [
    ("same-cursor", "mcp client error: tools/list repeated the cursor of an earlier page", 2, ("stdio", "http")),
    ("endless", "mcp client error: tools/list did not end within 1000 pages", 1000, ("stdio",)),
    ("deep", "mcp client error: server closed the connection", 1, ("http",)),
]

# What servers send that the protocol's own client takes, and the tools listed then: text that
# is not clean UTF-8 reads with U+FFFD in place of each bad sequence, an answer to an id never
# sent (or "0" for 0) is logged and passed over.
UNCLEAN_PEERS = [
    (["bad-utf8"], ["bad\ufffdname"]),
    (["lone-surrogate"], ["bad\ufffdname"]),
    (["wrong-id"], ["delete_repo", "echo"]),
    (["string-ids"], ["delete_repo", "echo"]),
]


@pytest.mark.parametrize("transport", ["stdio", "http"])
def test_a_listing_that_never_ends_or_an_answer_stream_that_ends_unanswered_fails_at_once(
        sidecar, tmp_path, started, transport):
    for mode, start, lists, transports in BROKEN_PEERS:
        # 1,000 HTTP requests take seconds, too near the test's 30 s on a loaded machine: the
        # workflow step's test holds the endless listing over HTTP.
        if transport not in transports:
            continue
        log, pid = tmp_path / f"{mode}.log", tmp_path / f"{mode}.pid"
        root = configure(tmp_path / "ws", {"f": fake_on(transport, started, tmp_path, mode, "--log", log,
                                                        "--pid", pid)})
        code, message = error(sidecar.rpc("mcp.server.test", {"serverId": "f", "workspaceRoot": root}))
        assert (code, message.startswith(start)) == (INTERNAL, True), (mode, message)
        assert requests_of(log, "tools/list") == lists, mode
        if transport == "stdio":
            assert gone_within([read_pid(pid)]), mode
    # A banner is still no message: skipped, as before.
    root = configure(tmp_path / "ws", {"f": fake_on(transport, started, tmp_path, "banner")})
    assert result(sidecar.rpc("mcp.server.test", ["f", root]))["tools"] == ["delete_repo", "echo"]


@pytest.mark.parametrize("transport", ["stdio", "http", "http-json"])
def test_unclean_text_and_stray_answers_are_taken_as_the_protocols_client_takes_them(
        sidecar, tmp_path, started, transport):
    for modes, tools in UNCLEAN_PEERS:
        if transport == "http-json" and modes != ["lone-surrogate"]:
            continue  # an application/json body holds one answer
        extra = ["json-answers"] if transport == "http-json" else []
        root = configure(tmp_path / "ws", {"f": fake_on(transport.split("-")[0], started, tmp_path, *modes, *extra)})
        got = result(sidecar.rpc("mcp.server.test", {"serverId": "f", "workspaceRoot": root}))
        assert got["tools"] == tools, (modes, got)
    if transport == "http-json":
        return
    out = sidecar.wait_for_log("answered an id that was not asked")
    # The id as the server sent it: the text "0" while 0 was waited for.
    assert 'id="\\"0\\"" waitingFor=0' in out and "id=1001 waitingFor=1" in out, out


# Servers whose answers the protocol's own client takes, each after messages it cannot use or
# with ids written its way: the mode of tests/fakes/fake_mcp_stdio.py, and a word of the log
# line that tells what was passed over (none where nothing is).
PROBES = [
    ("float-ids", None),                # "id":1.0 answers the request of id 1
    ("stray-log-text", "params must be an object"),
    ("stray-null-id", "id must be a string or an integer"),
    ("stray-huge-id", "id must be a string or an integer"),
    ("stray-old-version", 'jsonrpc must be \\"2.0\\"'),
    ("stray-no-version", 'jsonrpc must be \\"2.0\\"'),
    ("stray-null-id-error", "answered an error for no request"),
    ("stray-bad-error", "error must hold an integer code and a message"),
    ("stray-cut", "cannot be used"),
]


@pytest.mark.parametrize("transport", ["stdio", "http"])
def test_messages_the_protocols_client_passes_over_never_end_the_session(sidecar, tmp_path, started, transport):
    for mode, logged in PROBES:
        log = tmp_path / f"{mode}.log"
        root = configure(tmp_path / "ws", {"f": fake_on(transport, started, tmp_path, mode, "--log", log)})
        got = sidecar.rpc("mcp.server.test", {"serverId": "f", "workspaceRoot": root})
        assert result(got)["tools"] == ["delete_repo", "echo"], (mode, got)
        assert requests_of(log, "tools/list") == 1, mode
        if logged:
            sidecar.wait_for_log(logged)


# A server mounted in a web app: its redirect to "/mcp/" is followed, one elsewhere is not.
REDIRECTS = [
    ("redirect", None),
    ("redirect308", None),
    ("redirect-away", "connect mcp r: HTTP 307 Temporary Redirect: redirect to http://localhost:{port}/mcp/ "
                      "not followed (another origin)"),
    ("redirect-loop", "connect mcp r: HTTP 307 Temporary Redirect: redirect to http://127.0.0.1:{port}/mcpxxxxxx "
                      "not followed (more than 5 redirects)"),
]


def test_redirects_are_followed_within_the_origin_only(sidecar, tmp_path, started):
    for mode, refusal in REDIRECTS:
        seen = tmp_path / f"{mode}.seen"
        server = fake_on("http", started, tmp_path, mode, "--seen", seen)
        server["headers"] = {"X-Probe": "p1"}
        root = configure(tmp_path / "ws", {"r": server})
        port = server["url"].split(":")[2].split("/")[0]
        answer = sidecar.rpc("mcp.server.test", {"serverId": "r", "workspaceRoot": root})
        requests = [json.loads(line) for line in seen.read_text().splitlines()]
        if refusal is None:
            assert result(answer)["tools"] == ["delete_repo", "echo"], mode
            # Every request went on to /mcp/ with its method, body and headers.
            served = [r for r in requests if r["path"] == "/mcp/"]
            assert [r["httpMethod"] for r in served] == ["POST", "POST", "POST", "DELETE"], (mode, requests)
            assert [json.loads(r["body"]).get("method") for r in served[:3]] == [
                "initialize", "notifications/initialized", "tools/list"]
            assert all(r["headers"]["x-probe"] == "p1" for r in requests), requests
            assert [r["path"] for r in requests] == ["/mcp", "/mcp/"] * 4, (mode, requests)
        else:
            assert error(answer) == (INTERNAL, refusal.format(port=port)), mode
            assert all(r["headers"]["host"] == f"127.0.0.1:{port}" for r in requests), requests
            assert len(requests) == (6 if mode == "redirect-loop" else 1), (mode, requests)


# The real limit is 30 s; the harness shortens it, so the test need not wait it out.
LIMIT_S = 1.5


def test_a_server_test_gets_its_time_limit_in_all(sidecar_factory, tmp_path, started):
    sidecar = sidecar_factory(bin=HARNESS_BIN, args=["--mcp-server-test-ms", str(int(LIMIT_S * 1000))])
    cases = {  # id: (transport, mode, error)
        "mute-stdio": ("stdio", "never", "connect mcp mute-stdio: timed out"),
        "mute-http": ("http", "never", "connect mcp mute-http: timed out"),
        "list-stdio": ("stdio", "mute-list", "mcp client error: timed out"),
        "list-http": ("http", "mute-list", "mcp client error: timed out"),
        # An answer too deep to read is passed over, and the wait goes on.
        "deep-stdio": ("stdio", "deep", "mcp client error: timed out"),
    }
    pids = {i: tmp_path / f"{i}.pid" for i in cases}
    root = configure(tmp_path / "ws", {i: fake_on(t, started, tmp_path, mode, "--pid", pids[i])
                                       for i, (t, mode, _) in cases.items()})
    answers = {}

    def test(server_id):
        began = time.monotonic()
        answers[server_id] = (error(sidecar.rpc("mcp.server.test", {"serverId": server_id, "workspaceRoot": root})),
                              time.monotonic() - began)

    threads = [threading.Thread(target=test, args=(i,)) for i in cases]
    for t in threads:
        t.start()
    for t in threads:
        t.join(100)
    for server_id, (_, _, message) in cases.items():
        (code, got), took = answers[server_id]
        assert (code, got) == (INTERNAL, message), server_id
        # The limit, and a wide margin for a loaded machine.
        assert LIMIT_S <= took < LIMIT_S + 20, (server_id, took)
    assert gone_within([read_pid(pids[i]) for i in ("mute-stdio", "list-stdio", "deep-stdio")])
