"""Answers of HTTP peers that the sidecar's HTTP client reads as the web does: a redirect with an
empty Location (or a fragment alone) leads to the URL it answers, so the request goes there again
(MCP over HTTP, the review's GitHub client); a body in a content coding that the client does not
decode (gzip) fails naming the coding. The peers are small servers of the test's own."""

import gzip
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from catalog_helpers import INTERNAL, error, result, write


class Peer:
    """An HTTP server on 127.0.0.1 whose answers come from `answer(method, path, body, n)`, n
    counting the requests with that method, path and body from 1: (status, headers, body)."""

    def __init__(self, answer):
        self.seen = []
        lock = threading.Lock()
        counts = {}
        peer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_any(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                key = (self.command, self.path, body)
                with lock:
                    counts[key] = counts.get(key, 0) + 1
                    peer.seen.append((self.command, self.path, body))
                    n = counts[key]
                status, headers, content = answer(self.command, self.path, body, n)
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(content)))
                self.end_headers()
                self.wfile.write(content)

            do_GET = do_POST = do_DELETE = handle_any

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def peers():
    made = []

    def start(answer):
        made.append(Peer(answer))
        return made[-1]

    yield start
    for peer in made:
        peer.close()


# --- MCP over HTTP ---------------------------------------------------------------------------

def mcp_answer(body):
    """What a plain MCP server answers to one POSTed message: (status, body)."""
    message = json.loads(body)
    if "id" not in message:
        return 202, b""
    results = {"initialize": {"protocolVersion": message.get("params", {}).get("protocolVersion"),
                              "capabilities": {"tools": {}}, "serverInfo": {"name": "peer", "version": "1"}},
               "tools/list": {"tools": [{"name": "echo", "inputSchema": {"type": "object"}}]}}
    return 200, json.dumps({"jsonrpc": "2.0", "id": message["id"],
                            "result": results.get(message["method"], {})}).encode()


def server_test(sc, tmp_path, url):
    root = tmp_path / "ws"
    write(root / ".orvikflow" / "mcp-servers.yaml", json.dumps({"servers": {"p": {"transport": "http", "url": url}}}))
    return sc.rpc("mcp.server.test", {"serverId": "p", "workspaceRoot": str(root)})


@pytest.mark.parametrize("location", ["", "  ", "#again"])
def test_an_mcp_redirect_to_an_empty_reference_sends_the_request_to_its_url_again(sidecar, tmp_path, peers,
                                                                                  location):
    def answer(method, path, body, n):
        if path != "/mcp/sub?x=1":
            return 404, [], b"not here"
        if method == "DELETE":
            return 200, [], b""
        # Each message is sent back once, with an empty reference to where it came.
        if n == 1:
            return 307, [("Location", location)], b""
        status, content = mcp_answer(body)
        return status, [("Content-Type", "application/json")], content

    peer = peers(answer)
    assert result(server_test(sidecar, tmp_path, peer.base + "/mcp/sub?x=1"))["tools"] == ["echo"]
    assert {path for _, path, _ in peer.seen} == {"/mcp/sub?x=1"}, peer.seen
    posted = [json.loads(body).get("method") for method, _, body in peer.seen if method == "POST"]
    assert posted == ["initialize"] * 2 + ["notifications/initialized"] * 2 + ["tools/list"] * 2


@pytest.mark.parametrize("content_type", ["application/json", "text/event-stream"])
def test_an_mcp_answer_in_gzip_is_refused_naming_its_coding(sidecar, tmp_path, peers, content_type):
    def answer(method, path, body, n):
        if method == "DELETE":
            return 200, [], b""
        status, content = mcp_answer(body)
        if content_type == "text/event-stream" and content:
            content = b"event: message\ndata: " + content + b"\n\n"
        return status, [("Content-Type", content_type), ("Content-Encoding", "gzip")], gzip.compress(content)

    peer = peers(answer)
    assert error(server_test(sidecar, tmp_path, peer.base + "/mcp")) == (
        INTERNAL, "connect mcp p: response body in a content encoding that is not supported: gzip")


# --- the review's GitHub client ------------------------------------------------------------

@pytest.mark.parametrize("location", ["", "#files"])
def test_a_github_redirect_to_an_empty_reference_asks_the_same_url_again(sidecar_factory, peers, location):
    compare = "/repos/octo/app/compare/main...f"

    def answer(method, path, body, n):
        if path != compare:
            return 404, [], b'{"message": "Not Found"}'
        if n == 1:
            return 307, [("Location", location)], b""
        return 200, [("Content-Type", "application/json")], b'{"files": []}'

    peer = peers(answer)
    sc = sidecar_factory(env={"GITHUB_API_BASE": peer.base})
    _, lines = sc.stream("/stream/review/execute", {"gatewayToken": "tok", "projectId": "p", "repoId": "octo/app",
                                                    "target": {"type": "branch", "refName": "f"}})
    assert lines[-1]["status"] == "done", lines
    assert [path for _, path, _ in peer.seen] == [compare, compare]
