"""Connection handling: an answer without keep-alive ends the connection, on TCP and the socket."""

import json
import socket
import time

import pytest

from mcp_support import McpSession

PING = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'
GENERATE = b'{"model":"llama3:8b","systemPrompt":"s","userText":"u"}'


def request(path, body, version, connection, token):
    head = b"POST %s HTTP/%s\r\nHost: x\r\nx-sidecar-token: %s\r\nContent-Type: application/json\r\n" % (
        path, version, token)
    if connection:
        head += b"Connection: %s\r\n" % connection
    return head + b"Content-Length: %d\r\n\r\n%s" % (len(body), body)


def read_to_end(s, timeout=5):
    """Everything up to end of stream, and when the last byte of it arrived."""
    s.settimeout(timeout)
    data, last = b"", time.monotonic()
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return data, last, time.monotonic()
        data += chunk
        last = time.monotonic()


@pytest.mark.parametrize("via", ["tcp", "unix"])
@pytest.mark.parametrize("path,body,version,connection", [
    (b"/rpc", PING, b"1.1", b"close"),
    (b"/rpc", PING, b"1.0", None),
    (b"/stream/ollama/generate", GENERATE, b"1.1", b"close"),
])
def test_an_answer_without_keep_alive_ends_the_stream(sidecar_factory, via, path, body, version, connection):
    sc = sidecar_factory(socket=True)
    s = sc.connect(via)
    try:
        s.sendall(request(path, body, version, connection, sc.secret.encode()))
        data, last_byte, eof = read_to_end(s)
    except socket.timeout:
        pytest.fail("the connection stayed open after the answer")
    finally:
        s.close()
    assert data.startswith(b"HTTP/1.%s 200 OK\r\n" % version[-1:]), data[:200]
    if version == b"1.1":
        assert b"\r\nconnection: close\r\n" in data.split(b"\r\n\r\n")[0].lower() + b"\r\n"
    assert eof - last_byte < 0.1


@pytest.mark.parametrize("via", ["tcp", "unix"])
def test_keep_alive_keeps_the_connection_for_the_next_request(sidecar_factory, via):
    sc = sidecar_factory(socket=True)
    token = sc.secret.encode()
    s = sc.connect(via)
    try:
        s.sendall(request(b"/rpc", PING, b"1.1", None, token) + request(b"/rpc", PING, b"1.1", b"close", token))
        data, _, _ = read_to_end(s)
    finally:
        s.close()
    assert data.count(b"HTTP/1.1 200 OK\r\n") == 2
    first, second = data.split(b"HTTP/1.1 200 OK\r\n")[1:]
    assert b"Connection: close" not in first
    assert b"Connection: close" in second


def split_answer(data):
    head, _, body = data.partition(b"\r\n\r\n")
    status, *lines = head.decode("latin-1").split("\r\n")
    fields = [tuple(part.strip().lower() for part in line.split(":", 1)) for line in lines]
    return status, fields, body


def stream_bodies(tmp_path):
    runs = tmp_path / "runs"
    runs.mkdir(exist_ok=True)
    return {
        b"/stream/ollama/generate": GENERATE,
        b"/stream/workflow/execute": json.dumps({"workflowId": "none", "initialInput": "x",
                                                 "runsDir": str(runs)}).encode(),
        b"/stream/review/execute": json.dumps({"gatewayToken": "t", "projectId": "p", "repoId": "octo/app",
                                               "target": {"type": "branch", "refName": "x"}}).encode(),
    }


def refused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("path", [b"/stream/ollama/generate", b"/stream/workflow/execute", b"/stream/review/execute"])
@pytest.mark.parametrize("connection", [None, b"keep-alive"])
def test_a_stream_to_an_http_1_0_client_ends_with_the_connection(sidecar_factory, tmp_path, path, connection):
    sc = sidecar_factory(env={"GITHUB_API_BASE": f"http://127.0.0.1:{refused_port()}"})
    body = stream_bodies(tmp_path)[path]
    s = sc.connect()
    try:
        s.sendall(request(path, body, b"1.0", connection, sc.secret.encode()))
        data, _, _ = read_to_end(s, timeout=20)
    except socket.timeout:
        pytest.fail("the stream's connection stayed open")
    finally:
        s.close()
    status, fields, content = split_answer(data)
    assert status == "HTTP/1.0 200 OK"
    names = [name for name, *_ in fields]
    assert "transfer-encoding" not in names and "content-length" not in names, fields
    assert ("connection", "close") in fields and ("content-type", "application/x-ndjson") in fields
    # The body is the NDJSON lines themselves, not chunks of them.
    assert content.endswith(b"\n") and content
    lines = [json.loads(line) for line in content.split(b"\n")[:-1]]
    assert lines, content


def test_the_mcp_event_stream_to_an_http_1_0_client_ends_with_the_connection(sidecar):
    session = McpSession(sidecar)
    s = sidecar.connect()
    try:
        s.sendall((f"GET /mcp HTTP/1.0\r\nHost: 127.0.0.1\r\nx-sidecar-token: {sidecar.secret}\r\n"
                   f"Accept: text/event-stream\r\nMcp-Session-Id: {session.id}\r\n\r\n").encode())
        s.settimeout(10)
        head = b""
        while b"\r\n\r\n" not in head:
            head += s.recv(4096)
        assert session.delete().status == 200
        rest, _, _ = read_to_end(s)
    except socket.timeout:
        pytest.fail("the event stream's connection stayed open")
    finally:
        s.close()
    status, fields, content = split_answer(head + rest)
    assert status == "HTTP/1.0 200 OK"
    names = [name for name, *_ in fields]
    assert "transfer-encoding" not in names and "content-length" not in names, fields
    assert ("connection", "close") in fields and ("content-type", "text/event-stream") in fields
    assert content in (b"", b": keep-alive\n\n"), content
