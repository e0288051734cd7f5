"""Token check and CORS layer, seen from outside."""

import pytest


VARY = "origin, access-control-request-method, access-control-request-headers"
PING = {"jsonrpc": "2.0", "id": 1, "method": "ping"}


def no_access_control(resp):
    return not any(k.lower().startswith("access-control-") for k, _ in resp.headers)


@pytest.mark.parametrize("headers, admitted", [
    ([("x-sidecar-token", "{secret}")], True),
    ([("X-SIDECAR-TOKEN", "{secret}")], True),
    ([("X-Sidecar-Token", "{secret}")], True),
    ([], False),
    ([("x-sidecar-token", "")], False),
    ([("x-sidecar-token", "wrong")], False),
    ([("x-sidecar-token", "{secret}x")], False),
    ([("x-sidecar-token", "{secret_short}")], False),
    ([("x-sidecar-token", "{secret}"), ("x-sidecar-token", "wrong")], True),
    ([("x-sidecar-token", "wrong"), ("x-sidecar-token", "{secret}")], False),
    ([("x-sidecar-token", "{secret_upper}")], False),
])
def test_token_table(sidecar, headers, admitted):
    fill = {"secret": sidecar.secret, "secret_short": sidecar.secret[:-1], "secret_upper": sidecar.secret.upper()}
    hdrs = [(k, v.format(**fill)) for k, v in headers]
    resp = sidecar.post_json("/rpc", PING, headers=hdrs, token=None)
    if admitted:
        assert resp.status == 200
        assert resp.json()["result"]["status"] == "ok"
    else:
        assert resp.status == 401
        assert resp.body == b""
        assert resp.header("content-type") is None
    assert resp.header_all("vary") == [VARY]
    assert no_access_control(resp)


# Bytes beyond ASCII or control characters never arrive as a token, and HTTP takes spaces and
# tabs off both ends of a header's value: such a secret would refuse every request.
@pytest.mark.parametrize("secret", ["abc\u00e9", "abc\x01d", "abc\x7f", "abc\r\nd", " abcd", "abcd ", "\tabcd",
                                    "abcd\t"])
def test_a_secret_that_no_token_can_match_is_refused_at_start_up(run_sidecar, tmp_path, secret):
    db = tmp_path / "db" / "data.db"
    port_file = tmp_path / "port"
    r = run_sidecar(["--secret", secret, "--db-path", str(db), "--port-file", str(port_file)])
    assert r.returncode == 1, r
    assert r.stderr.startswith("Error: --secret "), r.stderr
    assert "abc" not in r.stdout + r.stderr
    assert not db.parent.exists() and not port_file.exists()


@pytest.mark.parametrize("secret", ["a b", "a\tb", "!~"])
def test_a_secret_with_spaces_or_tabs_inside_admits_its_token(sidecar_factory, secret):
    sc = sidecar_factory(secret=secret)
    assert sc.post_json("/rpc", PING, token=secret).json()["result"]["status"] == "ok"
    assert sc.post_json("/rpc", PING, token=secret.replace(secret[1], "x")).status == 401


def test_without_secret_every_request_is_refused(sidecar_factory):
    sc = sidecar_factory(secret=None)
    for token in (None, "", "anything"):
        resp = sc.post_json("/rpc", PING, token=token)
        assert resp.status == 401 and resp.body == b""
    assert "every request will be refused" in sc.stdout()


@pytest.mark.parametrize("path", ["/rpc", "/does-not-exist", "/mcp", "/stream/workflow/execute"])
@pytest.mark.parametrize("with_origin", [False, True])
def test_options_is_answered_by_cors_layer_without_token(sidecar, path, with_origin):
    headers = [("Origin", "https://evil.example"), ("Access-Control-Request-Method", "POST"),
               ("Access-Control-Request-Headers", "x-sidecar-token")] if with_origin else []
    resp = sidecar.request("OPTIONS", path, headers=headers, token=None)
    assert resp.status == 200
    assert resp.body == b""
    assert resp.header_all("vary") == [VARY]
    assert no_access_control(resp)
    names = {k.lower() for k, _ in resp.headers}
    assert names <= {"vary", "content-length"}


@pytest.mark.parametrize("method, path, with_token, status", [
    ("POST", "/nope", False, 401),
    ("POST", "/nope", True, 404),
    ("GET", "/", True, 404),
    ("POST", "/rpc/", True, 404),
    ("POST", "/rpcx", True, 404),
    ("GET", "/rpc", False, 401),
    ("GET", "/rpc", True, 405),
    ("PUT", "/rpc", True, 405),
    ("DELETE", "/rpc", True, 405),
    # Endpoints not built yet are absent, behind the token like every path.
    ("POST", "/mcp", False, 401),
    ("POST", "/stream/ollama/generate", False, 401),
    ("POST", "/stream/workflow/execute", False, 401),
    ("POST", "/stream/review/execute", False, 401),
])
def test_routing_after_the_layers(sidecar, method, path, with_token, status):
    resp = sidecar.request(method, path, token=sidecar.secret if with_token else None,
                           headers={"Origin": "https://evil.example"})
    assert resp.status == status
    assert resp.body == b""
    assert resp.header_all("vary") == [VARY]
    assert no_access_control(resp)


def test_query_string_does_not_change_the_route(sidecar):
    resp = sidecar.post_json("/rpc?x=1", PING)
    assert resp.status == 200 and resp.json()["result"]["status"] == "ok"


def test_rpc_answers_carry_vary_and_no_access_control(sidecar):
    resp = sidecar.post_json("/rpc", PING, headers={"Origin": "https://evil.example"})
    assert resp.status == 200
    assert resp.header_all("vary") == [VARY]
    assert no_access_control(resp)


def test_refused_request_with_unread_body_does_not_poison_the_connection(sidecar):
    # A 401 leaves its body unread; the body must never be taken for a second request.
    body = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'
    smuggled = b"POST /rpc HTTP/1.1\r\nHost: x\r\nx-sidecar-token: {token}\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)
    data = b"POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s" % (len(smuggled), smuggled)
    s = sidecar.connect()
    try:
        s.sendall(data.replace(b"{token}", sidecar.secret.encode()))
        s.settimeout(5)
        received = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            received += chunk
    finally:
        s.close()
    assert received.startswith(b"HTTP/1.1 401")
    assert received.count(b"HTTP/1.1") == 1


def read_all(s, timeout=5):
    s.settimeout(timeout)
    received = b""
    while chunk := s.recv(65536):
        received += chunk
    return received


# HTTP/1.1 asks for exactly one Host line, holding a host as URIs write it (and a port of digits).
BAD_HOST_LINES = [(), ("localhost", "evil.com"), ("localhost", "localhost"), ("localhost", ""),
                  ("a b",), ("a/b",), ("a@b",), ("a:b:c",), ("[::1",), ("localhost:port",),
                  ("a\tb",), ("\u00fc.example",), ("[::1]x",), ("[1.2.3.4]",), ("a%4g",)]


@pytest.mark.parametrize("method, path, with_token", [
    ("POST", "/rpc", True),
    ("PUT", "/rpc", True),
    ("POST", "/stream/ollama/generate", True),
    ("POST", "/mcp", True),
    ("GET", "/mcp", True),
    ("DELETE", "/mcp/x", True),
    ("OPTIONS", "/rpc", False),  # before the CORS layer
    ("POST", "/rpc", False),     # before the token layer
    ("GET", "/nope", False),
])
def test_two_host_lines_or_none_are_refused_before_every_layer(sidecar, method, path, with_token):
    body = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'
    # A well-formed ping follows on the same connection; the connection ends before it.
    ping = (b"POST /rpc HTTP/1.1\r\nHost: localhost\r\nx-sidecar-token: %s\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n%s" % (sidecar.secret.encode(), len(body), body))
    for hosts in BAD_HOST_LINES:
        head = [f"{method} {path} HTTP/1.1"] + [f"{name}: {value}" for name, value in zip(("Host", "host"), hosts)]
        if with_token:
            head.append(f"x-sidecar-token: {sidecar.secret}")
        head += ["Accept: application/json, text/event-stream", "Content-Type: application/json",
                 f"Content-Length: {len(body)}"]
        s = sidecar.connect()
        try:
            s.sendall("\r\n".join(head).encode() + b"\r\n\r\n" + body + ping)
            received = read_all(s)
        finally:
            s.close()
        status_line, _, rest = received.partition(b"\r\n")
        assert status_line == b"HTTP/1.1 400 Bad Request", hosts
        headers, _, content = rest.partition(b"\r\n\r\n")
        assert b"content-length: 0" in headers.lower() and content == b"", hosts
        assert b"access-control-allow" not in headers.lower(), hosts
        assert received.count(b"HTTP/1.1") == 1, hosts


def test_every_host_as_uris_write_it_is_served(sidecar):
    body = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'
    # A name, an IPv4 or IPv6 address or a future one in brackets, with or without a port (which
    # may be empty); escapes and sub-delimiters in a name; the empty value of a URI without host.
    for host in ["localhost", "LocalHost:8080", "127.0.0.1:1", "[::1]", "[::1]:80", "[v1.x:y]", "localhost:",
                 "a%41b", "x-y_z~.!$&'()*+,;=", "1.2.3.999", ""]:
        s = sidecar.connect()
        try:
            s.sendall(b"POST /rpc HTTP/1.1\r\nHost: %s\r\nx-sidecar-token: %s\r\nContent-Type: application/json\r\n"
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                      % (host.encode(), sidecar.secret.encode(), len(body), body))
            received = read_all(s)
        finally:
            s.close()
        assert received.startswith(b"HTTP/1.1 200 "), (host, received[:200])


@pytest.mark.parametrize("path, extra, status", [
    ("/rpc", [], 200),
    # The MCP service refuses a request that names no loopback host itself.
    ("/mcp", ["Accept: application/json, text/event-stream"], 403),
])
def test_an_http_1_0_request_may_leave_host_out(sidecar, path, extra, status):
    body = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'
    head = [f"POST {path} HTTP/1.0", f"x-sidecar-token: {sidecar.secret}", *extra,
            "Content-Type: application/json", f"Content-Length: {len(body)}"]
    s = sidecar.connect()
    try:
        s.sendall("\r\n".join(head).encode() + b"\r\n\r\n" + body)
        received = read_all(s)
    finally:
        s.close()
    assert received.startswith(b"HTTP/1.0 %d " % status), received[:200]
