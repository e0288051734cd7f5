#!/usr/bin/python3
"""A program that leaves the process group it was started in, as some launchers do: it forks a
helper that stays in that group, then moves itself into a group that a second helper leads, and
runs on. The end of its input, SIGTERM, SIGINT and SIGHUP end none of the three; only SIGKILL
does. Standard library only.

Run as `group_leaver.py [--mcp] ...` with GROUP_LEAVER_PIDS naming a file: it receives the
three pids (the program first), one per line, once all three run. Other arguments are ignored,
so it stands in for a converter or for graphify; `--version` alone exits 0 at once, as an
availability check asks. With --mcp it answers initialize and tools/list (no tools) on its
standard streams first, as an MCP stdio server.
"""

import json
import os
import signal
import sys
import time


def serve_mcp():
    for line in sys.stdin.buffer:
        message = json.loads(line)
        if "id" not in message:
            continue
        answer = {"tools": []} if message.get("method") == "tools/list" else {
            "protocolVersion": message.get("params", {}).get("protocolVersion", "2025-11-25"),
            "capabilities": {"tools": {}}, "serverInfo": {"name": "group-leaver", "version": "1"}}
        sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": answer}) + "\n")
        sys.stdout.flush()


def main():
    if sys.argv[1:] == ["--version"]:
        return 0
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_IGN)
    pids = [os.getpid()]
    for kind in ("stays", "leads"):
        pid = os.fork()
        if pid == 0:
            if kind == "leads":
                os.setpgid(0, 0)
            time.sleep(600)
            os._exit(0)
        if kind == "leads":
            os.setpgid(pid, pid)  # made by whichever of the two comes first
        pids.append(pid)
    os.setpgid(0, pids[2])
    with open(os.environ["GROUP_LEAVER_PIDS"] + ".tmp", "w") as f:
        f.write("\n".join(map(str, pids)) + "\n")
    os.rename(os.environ["GROUP_LEAVER_PIDS"] + ".tmp", os.environ["GROUP_LEAVER_PIDS"])
    if "--mcp" in sys.argv[1:]:
        serve_mcp()
    time.sleep(600)
    return 0


if __name__ == "__main__":
    sys.exit(main())
