"""Connection handling: an answer without keep-alive ends the connection, on TCP and the socket."""

import socket
import time

import pytest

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
