#!/usr/bin/python3
"""A small GitHub REST API for review tests. Standard library only; HTTP/1.1 with keep-alive.

Run as `fake_github.py HOST PORT_FILE`: binds HOST on a free port and writes the port to
PORT_FILE. Control paths (not recorded):

    PUT /__scenario   the body replaces the scenario: {"routes": {TARGET: ANSWER, ...}}
    GET /__requests   every other request since the last scenario, in order, as
                      {"method", "target", "headers": [[name, value], ...]}
    GET /__left       the hung requests whose client has left, as {"target", "time"}

TARGET is the raw target of the request line (http.server folds leading slashes in
self.path, so the raw line is what is matched and logged). ANSWER is an object:

    {"status": 200, "json": VALUE}        VALUE as JSON
    {"status": 200, "body": "text"}       the text as it is
    {"status": 503, "unreadable": true}   announces a body, sends part of it and closes
    {"status": 301, "location": URL}      a redirect
    {"status": 401, "echo": true}         a body quoting the request's credentials in every form
                                          (credential_echo.py); "echo": NAME quotes them in
                                          credential_echo.FORMS[NAME] alone
    {"hang": true}                        never answers (until the client leaves)

A target without an answer gets 404 {"message": "Not Found", ...} as GitHub sends it.
"""

import json
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

import credential_echo
import serving

STATE = {"routes": {}, "requests": [], "left": []}
LOCK = threading.Lock()
NOT_FOUND = {"message": "Not Found", "documentation_url": "https://docs.github.com/rest", "status": "404"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def _hang(self, target):
        while True:
            readable, _, _ = select.select([self.connection], [], [], 0.05)
            if readable:
                try:
                    gone = not self.connection.recv(1, socket.MSG_PEEK)
                except OSError:
                    gone = True
                if gone:
                    with LOCK:
                        STATE["left"].append({"target": target, "time": time.time()})
                    self.close_connection = True
                    return
                time.sleep(0.05)

    def do_PUT(self):
        length = int(self.headers.get("Content-Length") or 0)
        scenario = json.loads(self.rfile.read(length) or b"{}")
        # JSON answers are written once here, not again for every request (a large one takes
        # seconds).
        for answer in scenario.get("routes", {}).values():
            if "json" in answer:
                answer["body_bytes"] = json.dumps(answer.pop("json")).encode()
        with LOCK:
            STATE["routes"] = scenario.get("routes", {})
            STATE["requests"] = []
            STATE["left"] = []
        self._send(204, b"")

    def do_GET(self):
        target = self.requestline.split(" ")[1]
        if target in ("/__requests", "/__left"):
            with LOCK:
                body = json.dumps(STATE[target[3:]]).encode()
            return self._send(200, body, [("Content-Type", "application/json")])
        with LOCK:
            STATE["requests"].append(
                {"method": "GET", "target": target, "headers": [[k, v] for k, v in self.headers.items()]})
            answer = STATE["routes"].get(target)
        if answer is None:
            return self._send(404, json.dumps(NOT_FOUND).encode(), [("Content-Type", "application/json")])
        if answer.get("hang"):
            return self._hang(target)
        status = answer.get("status", 200)
        if answer.get("unreadable"):
            self.send_response(status)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"\xff\xfe partial")
            self.wfile.flush()
            self.close_connection = True
            return
        if "location" in answer:
            return self._send(status, b"", [("Location", answer["location"])])
        if answer.get("echo"):
            form = answer["echo"] if isinstance(answer["echo"], str) else None
            body = credential_echo.body(self.headers, form).encode()
        elif "body_bytes" in answer:
            body = answer["body_bytes"]
        elif "json" in answer:
            body = json.dumps(answer["json"]).encode()
        else:
            body = answer.get("body", "").encode()
        self._send(status, body, [("Content-Type", "application/json; charset=utf-8")])


def main():
    serving.serve_on_free_port(Handler, sys.argv[1], sys.argv[2])


if __name__ == "__main__":
    main()
