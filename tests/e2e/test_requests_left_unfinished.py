"""Connections that never finish their request. One whose request head has not come within the
head time-out (30 s; the harness's --request-head-ms shortens it), counted from the connection's
start or from the end of its last answer, is closed, after a 408 when it had begun a request.
Out of descriptors, the connection that has waited longest for a request (idle, or with a request
not read whole) is closed for the new one, so half-sent connections cannot starve the others.
Answers under way, the streams among them, are cut by neither."""

import json
import os
import select
import socket
import time

import pytest

from conftest import HARNESS_BIN
from mcp_support import McpSession
from ollama_support import chat_lines, fake_ollama  # noqa: F401
from storage_helpers import result

HALF = b"POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
PING_BODY = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'
CLOSED_FOR_NEWER = "out of descriptors: closed the connection that waited longest for a request"
GENERATE = {"model": "m", "systemPrompt": "s", "userText": "u"}


def ping(sc):
    return (b"POST /rpc HTTP/1.1\r\nHost: x\r\nx-sidecar-token: %s\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n%s" % (sc.secret.encode(), len(PING_BODY), PING_BODY))


def read_answer(s, timeout=30):
    """One whole answer with a Content-Length, read off the connection."""
    s.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        assert chunk, data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = next(int(line.split(b":")[1]) for line in head.lower().split(b"\r\n") if line.startswith(b"content-length:"))
    while len(body) < length:
        chunk = s.recv(65536)
        assert chunk, data
        body += chunk
    return head, body


def read_until_closed(s, timeout=30):
    """What the sidecar sends until it ends the connection (a reset counts as its end); a
    connection it keeps open fails the test by the socket's time-out."""
    s.settimeout(timeout)
    data = b""
    try:
        while chunk := s.recv(65536):
            data += chunk
    except ConnectionResetError:
        pass
    return data


def ended(s):
    """Whether the sidecar has ended the connection by now (nothing else is expected on it)."""
    readable, _, _ = select.select([s], [], [], 0)
    if not readable:
        return False
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except ConnectionResetError:
        return True


def open_events(sc, session):
    """The session's event stream, its head read."""
    s = sc.connect()
    s.sendall((f"GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nx-sidecar-token: {sc.secret}\r\n"
               f"Accept: text/event-stream\r\nMcp-Session-Id: {session.id}\r\n\r\n").encode())
    next_keep_alive(s)
    return s


def next_keep_alive(s):
    """Reads the event stream up to its next keep-alive comment."""
    s.settimeout(30)
    data = b""
    while b": keep-alive" not in data:
        chunk = s.recv(4096)
        assert chunk, data
        data += chunk


@pytest.mark.parametrize("via", ["tcp", "unix"])
def test_a_request_head_that_does_not_come_in_time_ends_its_connection(sidecar_factory, via):
    sc = sidecar_factory(bin=HARNESS_BIN, args=["--request-head-ms", "300"], socket=via == "unix")
    silent = sc.connect(via)
    half = sc.connect(via)
    half.sendall(HALF)
    kept = sc.connect(via)
    kept.sendall(ping(sc))
    assert b'"status":"ok"' in read_answer(kept)[1]

    assert read_until_closed(silent) == b""
    refused = read_until_closed(half)
    head, _, body = refused.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 408 Request Timeout\r\n") and body == b"", refused
    assert b"connection: close" in head.lower() and b"content-length: 0" in head.lower(), refused
    # A connection kept alive after its answer waits for the next head as long as a new one.
    assert read_until_closed(kept) == b""
    assert result(sc.rpc("ping", via=via))["status"] == "ok"


def test_a_connection_kept_alive_has_the_whole_time_after_each_answer(sidecar_factory):
    limit = 2.0
    sc = sidecar_factory(bin=HARNESS_BIN, args=["--request-head-ms", str(int(limit * 1000))])
    s = sc.connect()
    started = time.monotonic()
    # Requests close together for longer than the limit, all on the one connection.
    while True:
        s.sendall(ping(sc))
        assert b'"status":"ok"' in read_answer(s)[1]
        last = time.monotonic()
        if last - started > 1.5 * limit:
            break
        time.sleep(0.05)
    assert read_until_closed(s) == b""
    # Counted from the last answer's end: not closed before about the limit after it (less the
    # time the answer took to be read, however loaded the machine).
    assert time.monotonic() - last > 0.5 * limit


def test_streams_outlive_the_head_time_out(sidecar_factory, fake_ollama):
    sc = sidecar_factory(bin=HARNESS_BIN, args=["--request-head-ms", "200", "--mcp-keep-alive-ms", "100"])
    pieces = [f"p{i}" for i in range(6)]
    fake_ollama.set_route("/api/chat", dict(chat_lines(*pieces), chunk_delay=0.2))
    generate = sc.open_stream("/stream/ollama/generate", GENERATE)
    lines = generate.lines()
    assert next(lines)["log"].startswith("Waiting for model output")
    events = open_events(sc, McpSession(sc))
    # A request begun as the streams started, left unfinished, is refused in the meantime.
    probe = sc.connect()
    probe.sendall(HALF)
    assert read_until_closed(probe).startswith(b"HTTP/1.1 408 ")
    # Both streams go on past it.
    next_keep_alive(events)
    rest = list(lines)
    assert [line["delta"] for line in rest if "delta" in line] == pieces, rest
    assert rest[-1] == {"done": True, "raw": "".join(pieces)}
    next_keep_alive(events)
    events.close()
    generate.close()


@pytest.fixture
def limited(sidecar_factory, tmp_path):
    """The harness (heads wait ten minutes, keep-alive comments every 100 ms) under `ulimit -n
    256`. Under the instrumented build, the check of an object's dynamic type probes memory through
    a pipe, which a process out of descriptors cannot make: that check alone is suppressed here."""
    env = {}
    if "UBSAN_OPTIONS" in os.environ:
        suppressions = tmp_path / "ubsan.supp"
        suppressions.write_text("vptr:*\n")
        env["UBSAN_OPTIONS"] = f"{os.environ['UBSAN_OPTIONS']}:suppressions={suppressions}"
    return sidecar_factory(bin=HARNESS_BIN, env=env, args=["--request-head-ms", "600000", "--mcp-keep-alive-ms", "100"],
                           wrapper=["bash", "-c", 'ulimit -n 256; exec "$@"', "sh"])


def test_half_sent_connections_past_the_descriptor_limit_make_way_oldest_first(limited):
    sc = limited
    events = open_events(sc, McpSession(sc))
    held = []
    for _ in range(300):
        s = sc.connect()
        s.sendall(HALF)
        held.append(s)
    try:
        # Long before any head time-out, the new connection is served in place of old ones.
        s = sc.connect()
        s.sendall(ping(sc))
        assert b'"status":"ok"' in read_answer(s, timeout=60)[1]
        s.close()
        assert read_until_closed(held[0]) == b""
        assert not ended(held[-1])
        assert "accept failed" not in sc.wait_for_log(CLOSED_FOR_NEWER)
        # The event stream, older than all of them, is being answered: it goes on.
        next_keep_alive(events)
        assert result(sc.rpc("ping"))["status"] == "ok"
    finally:
        for s in held:
            s.close()
        events.close()
