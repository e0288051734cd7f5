#!/usr/bin/python3
"""A small MCP server over stdio (one JSON-RPC message per line). Standard library only.

Run as `fake_mcp_stdio.py [MODE ...] [--log PATH] [--pid PATH] [--delay SECONDS]
[--version REVISION]`. Without a mode it offers two tools on one page:

    delete_repo  {"repo": text}  answers the text "deleted {repo}"
    echo         any arguments   answers the arguments as compact JSON (keys sorted)

Modes (several may be given):

    pages       the tools search and fetch instead, one per page (nextCursor "2")
    empty       no tools at all
    err         every tool call answers isError with the text "tool failed"
    img         every tool call answers isError with one image item and no text
    mixed       every tool call answers the items: text "a", an image, text "b"
    slow        a tool call is answered after --delay seconds (default 30)
    banner      a line that is not JSON is written before each answer
    chatty      before the initialize answer: a notification, a ping and a sampling request
                (their answers are logged like any other message received)
    exit-start  exits at once with status 3, before reading anything
    exit-call   exits with status 4 when a tool call arrives
    never       reads every message and answers none
    grandchild  starts `sleep 300` as a child of its own and writes its pid to PATH.grandchild

--log PATH appends every line received, as received; --pid PATH holds this process's id.
--version REVISION answers initialize with that revision (default: the one asked for).
Ends when its standard input ends.
"""

import json
import os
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


def main():
    modes, options = parse_args(sys.argv[1:])
    if options["pid"]:
        with open(options["pid"], "w") as f:
            f.write(str(os.getpid()))
    if "exit-start" in modes:
        sys.exit(3)
    if "grandchild" in modes and options["pid"]:
        sleeper = subprocess.Popen(["sleep", "300"], stdin=subprocess.DEVNULL)
        with open(options["pid"] + ".grandchild", "w") as f:
            f.write(str(sleeper.pid))

    log = open(options["log"], "a") if options["log"] else None
    out = sys.stdout

    def send(message):
        if "banner" in modes:
            out.write("starting up, please wait\n")
        out.write(json.dumps(message) + "\n")
        out.flush()

    def answer(msg_id, result):
        send({"jsonrpc": "2.0", "id": msg_id, "result": result})

    for line in sys.stdin:
        if log:
            log.write(line if line.endswith("\n") else line + "\n")
            log.flush()
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        if "never" in modes or not isinstance(msg, dict) or "method" not in msg or "id" not in msg:
            continue
        method, msg_id, params = msg["method"], msg["id"], msg.get("params") or {}
        if method == "initialize":
            if "chatty" in modes:
                send({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
                send({"jsonrpc": "2.0", "id": "srv-1", "method": "ping"})
                send({"jsonrpc": "2.0", "id": "srv-2", "method": "sampling/createMessage", "params": {}})
            answer(msg_id, {"protocolVersion": options["version"] or params.get("protocolVersion"),
                            "capabilities": {"tools": {}},
                            "serverInfo": {"name": "fake-mcp-stdio", "version": "1.0.0"}})
        elif method == "tools/list":
            if "empty" in modes:
                answer(msg_id, {"tools": []})
            elif "pages" in modes:
                page = 1 if params.get("cursor") == "2" else 0
                result = {"tools": [PAGED_TOOLS[page]]}
                if page == 0:
                    result["nextCursor"] = "2"
                answer(msg_id, result)
            else:
                answer(msg_id, {"tools": TEXT_TOOLS})
        elif method == "tools/call":
            if "exit-call" in modes:
                sys.exit(4)
            if "slow" in modes:
                time.sleep(options["delay"])
            name, arguments = params.get("name"), params.get("arguments")
            if "err" in modes:
                answer(msg_id, {"content": [{"type": "text", "text": "tool failed"}], "isError": True})
            elif "img" in modes:
                answer(msg_id, {"content": [IMAGE], "isError": True})
            elif "mixed" in modes:
                answer(msg_id, {"content": [{"type": "text", "text": "a"}, IMAGE, {"type": "text", "text": "b"}]})
            elif name == "delete_repo":
                answer(msg_id, {"content": [{"type": "text", "text": f"deleted {arguments.get('repo')}"}]})
            elif name in ("echo", "search", "fetch"):
                text = json.dumps(arguments, sort_keys=True, separators=(",", ":"))
                answer(msg_id, {"content": [{"type": "text", "text": text}]})
            else:
                send({"jsonrpc": "2.0", "id": msg_id, "error": {"code": -32602, "message": f"Unknown tool: {name}"}})
        elif method == "ping":
            answer(msg_id, {})
        else:
            send({"jsonrpc": "2.0", "id": msg_id, "error": {"code": -32601, "message": "Method not found"}})


if __name__ == "__main__":
    main()
