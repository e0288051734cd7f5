#!/usr/bin/python3
"""A small HTTP API for probe tests. Standard library only; HTTP/1.1 with keep-alive.

Run as `fake_api.py HOST PORT_FILE`: binds HOST on a free port and writes the port to
PORT_FILE. Every request but GET /__requests is recorded as
{"method", "path", "version", "headers": [[name, value], ...] as sent, "body"} and listed, in
order, by GET /__requests; a chunked body is read by its chunks (body null: none was sent).
Answers by path (the query is ignored):

    /ok 200, /created 201, /no-content 204, /fail 500,
    /moved 301 with Location /moved-target (which answers 200 and is recorded like any path),
    /hang   never answers (until the process ends),
    /echo   200 with the request as JSON,
    /echo-forms/NAME  401 with a JSON body quoting the request's credentials in
            credential_echo.FORMS[NAME] (NAME percent-encoded),
    other   404.
"""

import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

import credential_echo
import serving

REQUESTS = []
LOCK = threading.Lock()
STATUS = {"/ok": 200, "/created": 201, "/no-content": 204, "/fail": 500, "/moved-target": 200, "/echo": 200}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _read_chunked(self):
        body = b""
        while True:
            size = int(self.rfile.readline().split(b";")[0].strip(), 16)
            if size == 0:
                while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return body
            body += self.rfile.read(size)
            self.rfile.readline()

    def _handle(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            body = self._read_chunked().decode("utf-8", "replace")
        else:
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else None
        # The raw request line: http.server folds leading slashes in self.path.
        raw_path = self.requestline.split(" ")[1] if " " in self.requestline else self.path
        if self.command == "GET" and raw_path == "/__requests":
            with LOCK:
                self._send(200, json.dumps(REQUESTS).encode())
            return
        record = {"method": self.command, "path": raw_path, "version": self.request_version,
                  "headers": [[k, v] for k, v in self.headers.items()], "body": body}
        with LOCK:
            REQUESTS.append(record)
        route = raw_path.split("?")[0]
        if route == "/hang":
            time.sleep(3600)
            return
        if route == "/moved":
            self._send(301, b"", [("Location", "/moved-target")])
            return
        if route.startswith("/echo-forms/"):
            form = urllib.parse.unquote(route[len("/echo-forms/"):])
            self._send(401, credential_echo.body(self.headers, form).encode())
            return
        payload = json.dumps(record).encode() if route == "/echo" else b"{}"
        self._send(STATUS.get(route, 404), payload)

    def _send(self, status, payload, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if status != 204 and self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_PURGE = _handle


def main():
    serving.serve_on_free_port(Handler, sys.argv[1], sys.argv[2])


if __name__ == "__main__":
    main()
