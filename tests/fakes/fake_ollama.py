#!/usr/bin/env python3
"""A stand-in for the Ollama server, for tests. Python standard library only.

It speaks the parts of the API the sidecar uses (/api/chat streamed and one-shot,
/api/embeddings, /api/generate, /api/tags) and answers from a scenario file that is read
again on every request, so a test rewrites the file to change the next answers. Every request
is appended to a log file (one JSON object per line) before it is answered.

    fake_ollama.py [--host 127.0.0.1] [--port 11434 | --port 0] [--port-file F]
                   [--scenario S.json] [--log L.jsonl] [--tls-cert C --tls-key K]

Scenario: {"routes": {"/api/chat": REPLY, ...}}. A route holds one REPLY, a list of
REPLYs used by successive calls (the last one repeats), or {"by_model": {"name": REPLY,
"*": REPLY}} chosen by the request's "model". A REPLY is an object:

    status        HTTP status (200)
    headers       extra response headers
    delay         seconds to wait before the head
    hang          true: read the request and never answer (until the client leaves)
    hang_seconds  how long a hang lasts at most (600)
    log_leave     true: when the client leaves a hang, log {"event": "client left",
                  "path": ..., "time": ...}
    body          text sent whole
    echo          true: a body quoting the request's credentials in every form
                  (credential_echo.py), after `body` when that is given too; a NAME: in
                  credential_echo.FORMS[NAME] alone, and logs {"event": "echoed", "path",
                  "quotes": the quotes sent, "edge": what credential_echo.EDGE allows of them}
    json          a value sent whole as JSON
    lines         values sent as NDJSON, one line per chunk
    chunks        raw chunks: text, or {"hex": "c3"} for bytes (to split a character)
    chunk_delay   seconds between chunks
    log_stall     true: when the client reads none of the chunks for half a second (its side
                  is full), log {"event": "client stopped reading", "path": ..., "sent": chunks
                  written, "time": ...} once, then go on writing as it lets
    repeat        {"line": value, "count": N, "batch": K}: N lines sent as fast as
                  possible, K chunks per socket write (1)
    hang_after    true: after the chunks, keep the reply open without ending it
    flood         {"bytes": N}: after the chunks, N bytes of "x" without a line feed, as
                  fast as the client reads them; without "bytes", until the client leaves

Without a route: /api/chat answers a short reply (streamed when the request asks for it),
/api/generate {"done": true}, /api/tags {"models": []}, /api/embeddings a small vector,
anything else 404.
"""

import argparse
import json
import os
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

import credential_echo
import serving

HANG_LIMIT_SECONDS = 600


class State:
    def __init__(self, scenario_path, log_path):
        self.scenario_path = scenario_path
        self.log_path = log_path
        self.lock = threading.Lock()
        self.scenario_text = None
        self.scenario = {}
        self.calls = {}

    def load(self):
        """Re-reads the scenario; call counters restart when its text changes."""
        text = ""
        if self.scenario_path and os.path.exists(self.scenario_path):
            with open(self.scenario_path, encoding="utf-8") as f:
                text = f.read()
        if text != self.scenario_text:
            self.scenario_text = text
            self.scenario = json.loads(text) if text.strip() else {}
            self.calls = {}
        return self.scenario

    def pick(self, path, request_json):
        with self.lock:
            routes = self.load().get("routes", {})
            if path not in routes:
                return None
            reply = routes[path]
            if isinstance(reply, dict) and "by_model" in reply:
                model = request_json.get("model") if isinstance(request_json, dict) else None
                table = reply["by_model"]
                reply = table.get(model, table.get("*"))
                path = "%s#%s" % (path, model)
                if reply is None:
                    return None
            if isinstance(reply, list):
                n = self.calls.get(path, 0)
                self.calls[path] = n + 1
                reply = reply[min(n, len(reply) - 1)]
            return reply

    def log(self, entry):
        if not self.log_path:
            return
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
                f.flush()


def default_reply(path, request_json):
    if path == "/api/chat":
        if isinstance(request_json, dict) and request_json.get("stream"):
            return {"lines": [{"message": {"role": "assistant", "content": "Hello"}, "done": False},
                              {"message": {"role": "assistant", "content": " world"}, "done": False},
                              {"message": {"role": "assistant", "content": ""}, "done": True}]}
        return {"json": {"message": {"role": "assistant", "content": "Hello world"}, "done": True}}
    if path == "/api/generate":
        return {"json": {"model": (request_json or {}).get("model", ""), "done": True}}
    if path == "/api/tags":
        return {"json": {"models": []}}
    if path == "/api/embeddings":
        return {"json": {"embedding": [0.1, 0.2, 0.3]}}
    return {"status": 404, "body": "404 page not found"}


def chunk_bytes(chunk):
    if isinstance(chunk, dict) and "hex" in chunk:
        return bytes.fromhex(chunk["hex"])
    return chunk.encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake-ollama"

    def log_message(self, fmt, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        raw = self.read_body()
        text = raw.decode("utf-8", errors="replace")
        try:
            request_json = json.loads(text) if text else None
        except ValueError:
            request_json = None
        path = self.path.split("?", 1)[0]
        state = self.server.state
        state.log({
            "method": self.command,
            "path": path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": text,
            "json": request_json,
            "time": time.time(),
        })
        reply = state.pick(path, request_json)
        if reply is None:
            reply = default_reply(path, request_json)
        try:
            self.answer(reply)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = handle_any
    do_POST = handle_any
    do_DELETE = handle_any

    def wait_for_client_to_leave(self, seconds):
        """Sleeps until the client closes its side or the time is up; True when it left."""
        deadline = time.time() + seconds
        sock = self.connection
        while time.time() < deadline:
            readable, _, _ = select.select([sock], [], [], 0.1)
            if readable:
                try:
                    if not sock.recv(1, socket.MSG_PEEK):
                        return True
                except OSError:
                    return True
                time.sleep(0.1)
        self.close_connection = True
        return False

    def hang(self, reply):
        left = self.wait_for_client_to_leave(reply.get("hang_seconds", HANG_LIMIT_SECONDS))
        if left and reply.get("log_leave"):
            self.server.state.log({"event": "client left", "path": self.path.split("?", 1)[0],
                                   "time": time.time()})
        self.close_connection = True

    def answer(self, reply):
        if reply.get("delay"):
            time.sleep(reply["delay"])
        if reply.get("hang"):
            self.hang(reply)
            return
        status = reply.get("status", 200)
        streamed = any(k in reply for k in ("lines", "chunks", "repeat", "flood"))
        self.send_response_only(status)
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, value)
        if streamed:
            self.send_header("Content-Type", "application/x-ndjson")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.flush()
            self.stream(reply)
            return
        if "json" in reply:
            body = json.dumps(reply["json"]).encode("utf-8")
            ctype = "application/json; charset=utf-8"
        else:
            body = reply.get("body", "").encode("utf-8")
            if reply.get("echo"):
                form = reply["echo"] if isinstance(reply["echo"], str) else None
                body += credential_echo.body(self.headers, form).encode("utf-8")
                if form is not None:
                    self.server.state.log({"event": "echoed", "path": self.path.split("?", 1)[0],
                                           "quotes": credential_echo.forms(self.headers.get("Authorization"), form),
                                           "edge": credential_echo.EDGE.get(form, 0)})
            ctype = "text/plain; charset=utf-8"
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def write_chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))

    STALL_SECONDS = 0.5

    def log_when_stalled(self, reply, sent):
        """With log_stall, logs once that the client stopped reading when no room comes soon."""
        if not reply.get("log_stall") or getattr(self, "stall_logged", False):
            return
        _, writable, _ = select.select([], [self.connection], [], self.STALL_SECONDS)
        if not writable:
            self.stall_logged = True
            self.server.state.log({"event": "client stopped reading", "path": self.path.split("?", 1)[0],
                                   "sent": sent, "time": time.time()})

    def stream(self, reply):
        delay = reply.get("chunk_delay", 0)
        pieces = [(line if isinstance(line, str) else json.dumps(line)).encode("utf-8") + b"\n"
                  for line in reply.get("lines", [])]
        pieces += [chunk_bytes(c) for c in reply.get("chunks", [])]
        for i, data in enumerate(pieces):
            if i and delay:
                time.sleep(delay)
            self.log_when_stalled(reply, i)
            self.write_chunk(data)
            self.wfile.flush()
        if "repeat" in reply:
            spec = reply["repeat"]
            data = (json.dumps(spec["line"]) + "\n").encode("utf-8")
            framed = b"%x\r\n%s\r\n" % (len(data), data)
            batch = max(1, spec.get("batch", 1))
            remaining = spec["count"]
            while remaining > 0:
                n = min(batch, remaining)
                self.wfile.write(framed * n)
                remaining -= n
                if delay:
                    time.sleep(delay)
        if "flood" in reply:
            remaining = reply["flood"].get("bytes")
            block = b"x" * (1 << 20)
            while remaining is None or remaining > 0:
                data = block if remaining is None or remaining >= len(block) else block[:remaining]
                self.write_chunk(data)
                if remaining is not None:
                    remaining -= len(data)
            self.wfile.flush()
        if reply.get("hang_after"):
            self.hang(reply)
            return
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


class Server(serving.FakeServer):
    allow_reuse_address = True
    request_queue_size = 128


def main():
    parser = argparse.ArgumentParser(description="fake Ollama server for tests")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=11434)
    parser.add_argument("--port-file")
    parser.add_argument("--scenario")
    parser.add_argument("--log")
    parser.add_argument("--tls-cert", help="serve HTTPS with this certificate")
    parser.add_argument("--tls-key")
    args = parser.parse_args()

    server = Server((args.host, args.port), Handler)
    if args.tls_cert:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.state = State(args.scenario, args.log)
    serving.serve(server, args.port_file, poll_interval=0.1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
