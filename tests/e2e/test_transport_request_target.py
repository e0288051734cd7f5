"""A request target in absolute form ("POST http://localhost:P/rpc HTTP/1.1", which servers must
accept) is served on every route as its path, its authority standing for the Host line: one that
the Host check would not serve is refused as that Host line would be."""

import json

import pytest

GENERATE = json.dumps({"model": "m", "systemPrompt": "s", "userText": "u"})
INITIALIZE = json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                         "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                                    "clientInfo": {"name": "e2e", "version": "1"}}})
PING = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping"})
MCP_ACCEPT = ["Accept: application/json, text/event-stream"]

# (path, body, extra header lines, what an origin-form request gets: status and content type)
ROUTES = [
    ("/rpc", PING, [], (200, "application/json")),
    ("/stream/ollama/generate", GENERATE, [], (200, "application/x-ndjson")),
    ("/mcp", INITIALIZE, MCP_ACCEPT, (200, "text/event-stream")),
    ("/mcp/below", INITIALIZE, MCP_ACCEPT, (200, "text/event-stream")),
]
ROUTE_IDS = [path for path, *_ in ROUTES]


def exchange(sc, target, body, extra, host="localhost"):
    """One request on its own connection, read until the sidecar ends it: (status, headers, all)."""
    head = [f"POST {target} HTTP/1.1", f"Host: {host}", f"x-sidecar-token: {sc.secret}", *extra,
            "Content-Type: application/json", f"Content-Length: {len(body)}", "Connection: close"]
    s = sc.connect()
    try:
        s.sendall("\r\n".join(head).encode() + b"\r\n\r\n" + body.encode())
        received = b""
        while chunk := s.recv(65536):
            received += chunk
    finally:
        s.close()
    status_line, _, rest = received.partition(b"\r\n")
    headers = {}
    for line in rest.partition(b"\r\n\r\n")[0].split(b"\r\n"):
        name, _, value = line.decode().partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(status_line.split(b" ")[1]), headers, received


@pytest.mark.parametrize("path, body, extra, expected", ROUTES, ids=ROUTE_IDS)
def test_each_route_serves_its_absolute_form_as_its_path(sidecar, path, body, extra, expected):
    port = sidecar.port
    origin = exchange(sidecar, path, body, extra)
    assert (origin[0], origin[1].get("content-type")) == expected, origin[2][:300]
    for target in [f"http://localhost:{port}{path}", f"HTTP://LocalHost:{port}{path}",
                   f"http://127.0.0.1{path}", f"http://[::1]:{port}{path}?q=1"]:
        status, headers, received = exchange(sidecar, target, body, extra)
        assert (status, headers.get("content-type")) == expected, (target, received[:300])
    if path == "/rpc":
        assert b'"status":"ok"' in exchange(sidecar, f"http://localhost:{port}/rpc", body, extra)[2]


@pytest.mark.parametrize("path, body, extra, expected", ROUTES, ids=ROUTE_IDS)
def test_an_authority_that_no_host_line_may_hold_is_refused_and_ends_the_connection(sidecar, path, body, extra,
                                                                                   expected):
    for target in [f"http://user@localhost{path}", f"http://user:pw@localhost:1{path}", f"http://{path}",
                   f"http://localhost:port{path}", f"http://a%4g{path}"]:
        status, headers, received = exchange(sidecar, target, body, extra)
        assert (status, headers.get("content-length")) == (400, "0"), (target, received[:300])
        assert received.count(b"HTTP/1.1") == 1


def test_the_mcp_host_check_reads_the_authority_of_an_absolute_target(sidecar):
    for target, host in [("http://evil.example/mcp", "localhost"), ("http://10.0.0.1:80/mcp/x", "127.0.0.1")]:
        status, _, received = exchange(sidecar, target, INITIALIZE, MCP_ACCEPT, host=host)
        message = json.loads(received.partition(b"\r\n\r\n")[2])["error"]["message"]
        assert (status, message) == (403, "Forbidden: Host header is not a loopback name"), received
    # The target's authority is the one that counts, as it is for a proxy.
    status, _, received = exchange(sidecar, f"http://localhost:{sidecar.port}/mcp", INITIALIZE, MCP_ACCEPT,
                                   host="evil.example")
    assert status == 200, received[:300]


def test_other_targets_keep_their_answers(sidecar):
    # Only the http scheme names this server; anything else is no path of it.
    for target in ["https://localhost/rpc", "ftp://localhost/rpc", "http:/rpc", "rpc"]:
        assert exchange(sidecar, target, PING, [])[0] == 404, target
