#!/usr/bin/python3
"""A small MCP server over stdio (one JSON-RPC message per line). Standard library only.
tests/fakes/fake_mcp_http.py serves the same peer over streamable HTTP.

Run as `fake_mcp_stdio.py [MODE ...] [--log PATH] [--pid PATH] [--delay SECONDS]
[--version REVISION] [--size BYTES]`. Without a mode it offers two tools on one page:

    delete_repo  {"repo": text}  answers the text "deleted {repo}"
    echo         any arguments   answers the arguments as compact JSON (keys sorted)

Modes (several may be given):

    pages       the tools search and fetch instead, one per page (nextCursor "2")
    empty-cursor  with pages: the last page carries the nextCursor "" (no more pages)
    empty       no tools at all
    err         every tool call answers isError with the text "tool failed"
    img         every tool call answers isError with one image item and no text
    mixed       every tool call answers the items: text "a", an image, text "b"
    large       every tool call answers one text item of --size bytes (default 60,000,000) of
                letters and blanks
    slow        a tool call is answered after --delay seconds (default 30)
    banner      a line that is not JSON is written before each answer
    chatty      before the initialize answer: a notification, a ping and a sampling request
                (their answers are logged like any other message received)
    exit-start  exits at once with status 3, before reading anything
    exit-call   exits with status 4 when a tool call arrives
    never       reads every message and answers none
    mute-list   answers initialize, but never tools/list
    same-cursor every tools/list page holds one tool and the nextCursor "again"
    endless     every tools/list page holds one tool and a new nextCursor
    bad-utf8    tools/list and tools/call answer with a name or text holding the byte 0xff
    lone-surrogate  the same with the escape \\udcff instead (what json.dumps writes for a file
                name that is not UTF-8)
    deep        tools/list and tools/call answer with arrays nested 500,000 levels deep
    flood       tools/list is answered with a message that never ends: its start, then "x"
                without a line break until the client stops reading
    wrong-id    tools/list and tools/call are answered for the request's id plus 1000 (a result,
                then an error), then for the request's own id
    string-ids  every answer comes first with its request's id as text ("0" for 0), then as sent
    float-ids   every answer's id is written as a number with a fraction ("1.0" for 1), as JSON
                libraries of languages with one number type write it
    stray-NAME  every answer comes after one message the protocol's own client cannot use (see
                STRAYS: a notification whose params are a text, an answer with the id null ...)
    grandchild  starts `sleep 300` as a child of its own and writes its pid to PATH.grandchild
    setsid-grandchild  the same, but the child leads a session (and process group) of its own
    stubborn    sleeps for five minutes once its standard input ends, and on SIGTERM only writes
                "TERM" to PATH.signal (the --pid PATH) and goes on

--log PATH appends every line received, as received; --pid PATH holds this process's id.
--stray-before METHOD sends the stray-NAME messages only before the answers to METHOD.
--version REVISION answers initialize with that revision (default: the one asked for).
Ends when its standard input ends (unless stubborn).
"""

import json
import os
import signal
import subprocess
import sys
import time

TEXT_TOOLS = [
    {"name": "delete_repo", "description": "Delete a repository",
     "inputSchema": {"type": "object", "properties": {"repo": {"type": "string"}}, "required": ["repo"]}},
    {"name": "echo", "description": "Echo the arguments", "inputSchema": {"type": "object"}},
]
PAGED_TOOLS = [
    {"name": "search", "description": "Search", "inputSchema": {"type": "object"}},
    {"name": "fetch", "description": "Fetch", "inputSchema": {"type": "object"}},
]
IMAGE = {"type": "image", "data": "iVBORw0KGgo=", "mimeType": "image/png"}
# The answer of the flood mode: its start, then "x" without end (see write_flood).
FLOOD = b'{"jsonrpc":"2.0","id":1,"result":{"tools":"'


def write_flood(write):
    """FLOOD, then blocks of "x" through `write` until the reader goes away."""
    block = b"x" * (1 << 20)
    try:
        write(FLOOD)
        while True:
            write(block)
    except (BrokenPipeError, ConnectionResetError):
        pass


def parse_args(argv):
    modes, options = set(), {"log": None, "pid": None, "delay": 30.0, "version": None}
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg.startswith("--"):
            options[arg[2:]] = argv[i + 1]
            i += 2
        else:
            modes.add(arg)
            i += 1
    options["delay"] = float(options["delay"])
    return modes, options


# Answers whose bytes no strict JSON reader takes as a message, by mode.
BROKEN = {
    "bad-utf8": lambda msg_id: b'{"jsonrpc":"2.0","id":%d,"result":{"tools":[{"name":"bad\xffname",'
                               b'"inputSchema":{"type":"object"}}],"content":[{"type":"text","text":"\xff"}]}}' % msg_id,
    "lone-surrogate": lambda msg_id: json.dumps({"jsonrpc": "2.0", "id": msg_id, "result": {
        "tools": [{"name": "bad\udcffname", "inputSchema": {"type": "object"}}],
        "content": [{"type": "text", "text": "\udcff"}]}}).encode(),
    "deep": lambda msg_id: b'{"jsonrpc":"2.0","id":%d,"result":{"tools":%s%s}}' % (
        msg_id, b"[" * 500000, b"]" * 500000),
}


# Messages the protocol's own client passes over, each sent before an answer to the request of
# id `msg_id` (modes stray-NAME).
STRAYS = {
    "log-text": lambda msg_id: b'{"jsonrpc":"2.0","method":"notifications/message","params":"starting"}',
    "null-id": lambda msg_id: b'{"jsonrpc":"2.0","id":null,"result":{}}',
    "huge-id": lambda msg_id: b'{"jsonrpc":"2.0","id":1e300,"result":{}}',
    "old-version": lambda msg_id: b'{"jsonrpc":"1.0","id":%d,"result":{}}' % msg_id,
    "no-version": lambda msg_id: b'{"id":%d,"result":{}}' % msg_id,
    "null-id-error": lambda msg_id: b'{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}}',
    "bad-error": lambda msg_id: b'{"jsonrpc":"2.0","id":%d,"error":{"code":"x","message":"m"}}' % msg_id,
    "cut": lambda msg_id: b'{"jsonrpc":"2.0","id":%d,"result":{"tools":[' % msg_id,
}


def with_float_id(message):
    """The message's text with its integer id written as "N.0"."""
    text = json.dumps(message).encode()
    return text.replace(b'"id": %d,' % message["id"], b'"id": %d.0,' % message["id"], 1)


class Peer:
    """The server's answers to the lines it receives, without the transport."""

    def __init__(self, modes, options):
        self.modes, self.options = modes, options
        self.log = open(options["log"], "a") if options["log"] else None

    def answers(self, line):
        """The lines (bytes, without line breaks) to send for one line received."""
        text = line.decode("utf-8", "replace")
        if self.log:
            self.log.write(text if text.endswith("\n") else text + "\n")
            self.log.flush()
        try:
            msg = json.loads(text)
        except ValueError:
            return []
        if "never" in self.modes or not isinstance(msg, dict) or "method" not in msg or "id" not in msg:
            return []
        out = []
        strays = [STRAYS[mode[len("stray-"):]] for mode in self.modes if mode.startswith("stray-")]
        if self.options.get("stray-before") not in (None, msg["method"]):
            strays = []
        for message in self.handle(msg["method"], msg["id"], msg.get("params") or {}):
            if "banner" in self.modes:
                out.append(b"starting up, please wait")
            out += [stray(msg["id"]) for stray in strays]
            if isinstance(message, bytes):
                out.append(message)
            elif "float-ids" in self.modes and isinstance(message.get("id"), int):
                out.append(with_float_id(message))
            else:
                out.append(json.dumps(message).encode())
        return out

    def handle(self, method, msg_id, params):
        answers = self.answer(method, msg_id, params)
        strays = []
        if "string-ids" in self.modes:
            strays = [dict(a, id=str(msg_id)) for a in answers if isinstance(a, dict) and a.get("id") == msg_id]
        if "wrong-id" in self.modes and method in ("tools/list", "tools/call"):
            strays = [{"jsonrpc": "2.0", "id": msg_id + 1000, "result": {}},
                      {"jsonrpc": "2.0", "id": msg_id + 1000, "error": {"code": -32603, "message": "stray"}}]
        return strays + answers

    def answer(self, method, msg_id, params):
        modes = self.modes
        answer_id = msg_id

        def answer(result):
            return {"jsonrpc": "2.0", "id": answer_id, "result": result}

        if method in ("tools/list", "tools/call"):
            for mode, broken in BROKEN.items():
                if mode in modes:
                    return [broken(msg_id)]
        if method == "initialize":
            out = []
            if "chatty" in modes:
                out.append({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
                out.append({"jsonrpc": "2.0", "id": "srv-1", "method": "ping"})
                out.append({"jsonrpc": "2.0", "id": "srv-2", "method": "sampling/createMessage", "params": {}})
            out.append(answer({"protocolVersion": self.options["version"] or params.get("protocolVersion"),
                               "capabilities": {"tools": {}},
                               "serverInfo": {"name": "fake-mcp-stdio", "version": "1.0.0"}}))
            return out
        if method == "tools/list":
            if "mute-list" in modes:
                return []
            if "flood" in modes:
                return [FLOOD]
            if "same-cursor" in modes or "endless" in modes:
                cursor = params.get("cursor") or "0"
                page = int(cursor) if cursor.isdigit() else 0
                cursor = "again" if "same-cursor" in modes else str(page + 1)
                return [answer({"tools": [dict(PAGED_TOOLS[0], name=f"t{page}")], "nextCursor": cursor})]
            if "empty" in modes:
                return [answer({"tools": []})]
            if "pages" in modes:
                page = 1 if params.get("cursor") == "2" else 0
                result = {"tools": [PAGED_TOOLS[page]]}
                if page == 0:
                    result["nextCursor"] = "2"
                elif "empty-cursor" in modes:
                    result["nextCursor"] = ""
                return [answer(result)]
            return [answer({"tools": TEXT_TOOLS})]
        if method == "tools/call":
            if "exit-call" in modes:
                sys.exit(4)
            if "slow" in modes:
                time.sleep(self.options["delay"])
            name, arguments = params.get("name"), params.get("arguments")
            if "err" in modes:
                return [answer({"content": [{"type": "text", "text": "tool failed"}], "isError": True})]
            if "img" in modes:
                return [answer({"content": [IMAGE], "isError": True})]
            if "large" in modes:
                size = int(self.options.get("size") or 60_000_000)
                line = b"abcdefghijklmnopqrstuvwxyz0123456789 the quick brown fox jumps over"
                text = (line * (size // len(line) + 1))[:size]
                return [b'{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"%s"}]}}' % (
                    json.dumps(answer_id).encode(), text)]
            if "mixed" in modes:
                return [answer({"content": [{"type": "text", "text": "a"}, IMAGE, {"type": "text", "text": "b"}]})]
            if name == "delete_repo":
                return [answer({"content": [{"type": "text", "text": f"deleted {arguments.get('repo')}"}]})]
            if name in ("echo", "search", "fetch"):
                text = json.dumps(arguments, sort_keys=True, separators=(",", ":"))
                return [answer({"content": [{"type": "text", "text": text}]})]
            return [{"jsonrpc": "2.0", "id": answer_id,
                     "error": {"code": -32602, "message": f"Unknown tool: {name}"}}]
        if method == "ping":
            return [answer({})]
        return [{"jsonrpc": "2.0", "id": answer_id, "error": {"code": -32601, "message": "Method not found"}}]


def note_signal(options):
    if options["pid"]:
        with open(options["pid"] + ".signal", "w") as f:
            f.write("TERM")


def write_pid(path, pid):
    # Renamed into place, so a test that sees the file never reads it half written.
    with open(path + ".tmp", "w") as f:
        f.write(str(pid))
    os.replace(path + ".tmp", path)


def start(modes, options):
    """The pid file, the early exit and the grandchild of the modes; then the peer."""
    if "stubborn" in modes:
        signal.signal(signal.SIGTERM, lambda signum, frame: note_signal(options))
    if options["pid"]:
        write_pid(options["pid"], os.getpid())
    if "exit-start" in modes:
        sys.exit(3)
    grandchild = modes & {"grandchild", "setsid-grandchild"}
    if grandchild and options["pid"]:
        sleeper = subprocess.Popen(["sleep", "300"], stdin=subprocess.DEVNULL,
                                   start_new_session="setsid-grandchild" in grandchild)
        write_pid(options["pid"] + ".grandchild", sleeper.pid)
    return Peer(modes, options)


def main():
    peer = start(*parse_args(sys.argv[1:]))
    out = sys.stdout.buffer
    for line in sys.stdin.buffer:
        for answer in peer.answers(line):
            if answer is FLOOD:
                write_flood(out.write)
                return
            out.write(answer + b"\n")
            out.flush()
    if "stubborn" in peer.modes:
        time.sleep(300)


if __name__ == "__main__":
    main()
