#!/usr/bin/python3
"""The peer of tests/fakes/fake_mcp_stdio.py over streamable HTTP. Standard library only.

Run as `fake_mcp_http.py --port-file PATH [MODE ...] [--log PATH] [--pid PATH] [--delay SECONDS]
[--version REVISION]`: binds 127.0.0.1 on a free port, writes the port to PATH and serves /mcp.
The modes and options are those of fake_mcp_stdio.py. Each POST body is taken as one line
received: a request is answered 200 as text/event-stream, one event per line the peer sends
(the initialize answer with an Mcp-Session-Id header); a request the peer leaves unanswered
is held open until the client gives up; anything else gets 202. DELETE answers 200.

Modes of its own:

    echo-auth      every POST is answered 401 with a text/plain body that quotes the request's
                   Authorization header ("Authorization: {value} (refused)"), after --pad N bytes
                   of "x" (default 0): a server that puts the credentials it was sent into its error
    echo-forms     every POST is answered 401 with a JSON body that quotes the request's
                   credentials in credential_echo.FORMS[--form NAME] (credential_echo.body)
    json-answers   a request's answer comes as an application/json body (the last line the peer
                   sends), not as events
    redirect       a request to a path that does not end with "/" is answered 307 with the
                   relative Location "{path}/", as web frameworks do for a mounted app
    redirect308    the same with 308 and the whole URL as Location
    redirect-away  the same with 307 to http://localhost:{port}{path}/, another origin
    redirect-loop  every request is answered 307 with the Location "{path}x"

With `flood`, the answer that never ends comes as the data of one event (or, with `flood-json`
as well, as an application/json body), without a length, until the client leaves. --seen PATH
appends one JSON line per request received: {"httpMethod", "path", "headers" (names in lower
case), "body"}.
"""

import json
import sys
import threading
from http.server import BaseHTTPRequestHandler

import credential_echo
import serving
from fake_mcp_stdio import FLOOD, parse_args, start, write_flood

PEER = None
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self, body):
        if PEER.options.get("seen"):
            with LOCK, open(PEER.options["seen"], "a") as f:
                f.write(json.dumps({"httpMethod": self.command, "path": self.path,
                                    "headers": {k.lower(): v for k, v in self.headers.items()},
                                    "body": body.decode("utf-8", "replace")}) + "\n")

    def redirected(self):
        """Answers a redirect when a redirect mode asks for one."""
        modes, path = PEER.modes, self.path
        if "redirect-loop" in modes:
            status, location = 307, path + "x"
        elif path.endswith("/") or not modes & {"redirect", "redirect308", "redirect-away"}:
            return False
        elif "redirect308" in modes:
            status, location = 308, f"http://127.0.0.1:{self.server.server_port}{path}/"
        elif "redirect-away" in modes:
            status, location = 307, f"http://localhost:{self.server.server_port}{path}/"
        else:
            status, location = 307, path.rsplit("/", 1)[-1] + "/"
        self.send_response(status)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()
        return True

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.note(body)
        if self.redirected():
            return
        try:
            msg = json.loads(body)
        except ValueError:
            msg = None
        is_request = isinstance(msg, dict) and "method" in msg and "id" in msg
        if "echo-auth" in PEER.modes:
            pad = "x" * int(PEER.options.get("pad") or 0)
            echo = f"{pad}Authorization: {self.headers.get('Authorization')} (refused)".encode()
            self.send_response(401)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(echo)))
            self.end_headers()
            self.wfile.write(echo)
            return
        if "echo-forms" in PEER.modes:
            echo = credential_echo.body(self.headers, PEER.options.get("form")).encode()
            self.send_response(401)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(echo)))
            self.end_headers()
            self.wfile.write(echo)
            return
        with LOCK:
            answers = PEER.answers(body)
        if not is_request:
            self.send_response(202)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not answers:
            threading.Event().wait()
        if answers == [FLOOD]:
            self.flood("flood-json" in PEER.modes)
            return
        if "json-answers" in PEER.modes:
            stream, content_type = answers[-1], "application/json"
        else:
            stream = b"".join(b"event: message\ndata: " + a + b"\n\n" for a in answers)
            content_type = "text/event-stream"
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        if msg["method"] == "initialize":
            self.send_header("Mcp-Session-Id", "fake-session")
        self.send_header("Content-Length", str(len(stream)))
        self.end_headers()
        self.wfile.write(stream)

    def flood(self, as_json):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/json" if as_json else "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        if not as_json:
            self.wfile.write(b"event: message\ndata: ")
        write_flood(self.wfile.write)

    def do_DELETE(self):
        self.note(b"")
        if self.redirected():
            return
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    global PEER
    modes, options = parse_args(sys.argv[1:])
    PEER = start(modes, options)
    serving.serve_on_free_port(Handler, "127.0.0.1", options["port-file"])


if __name__ == "__main__":
    main()
