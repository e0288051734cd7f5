"""The body of bench/deep_trees/run.sh (see there)."""

import http.client
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT, BIN, BASE = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(ROOT, "bench", "lib"))
from model_bench import start_sidecar, stop_all  # noqa: E402

DEPTHS = (500, 1000, 2000, 4000)
NAME = "folder-of-16-byt"


def status_mib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def rpc(port, secret, method, params):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=900)
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})
    conn.request("POST", "/rpc", body, {"Content-Type": "application/json", "x-sidecar-token": secret})
    answer = json.loads(conn.getresponse().read())
    conn.close()
    if "error" in answer:
        sys.exit(f"{method}: {answer['error']}")
    return answer["result"]


def make_chain(root, depth):
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(depth):
        os.mkdir(NAME, dir_fd=fd)
        sub = os.open(NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = sub
    f = os.open("deep.py", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
    os.write(f, b"def f():\n    pass\n")
    os.close(f)
    os.close(fd)


def measure(binary, depth):
    """(graph.build peak growth, its seconds, its node count, source.watch peak growth, kept)."""
    tmp = tempfile.mkdtemp(prefix="deep-trees-")
    ws = os.path.join(tmp, "ws")
    os.mkdir(ws)
    make_chain(ws, depth)
    figures = []
    try:
        for method in ("graph.build", "source.watch"):
            home = tempfile.mkdtemp(dir=tmp)
            proc, port, secret = start_sidecar(binary, home)
            try:
                before = status_mib(proc.pid, "VmHWM")
                rss = status_mib(proc.pid, "VmRSS")
                start = time.perf_counter()
                if method == "graph.build":
                    nodes = rpc(port, secret, method, {"workspace_root": ws})["nodeCount"]
                else:
                    rpc(port, secret, method, {"id": "deep", "path": ws})
                seconds = time.perf_counter() - start
                time.sleep(0.5)
                figures.append((status_mib(proc.pid, "VmHWM") - before, seconds,
                                nodes if method == "graph.build" else status_mib(proc.pid, "VmRSS") - rss))
            finally:
                stop_all(home, proc)
    finally:
        subprocess.run(["rm", "-rf", tmp], check=False)
    return figures


def main():
    builds = [("this build", BIN)] + ([("compared", BASE)] if BASE else [])
    print(f"{'depth':>6} {'build':>11} | {'graph.build peak':>16} {'s':>7} {'nodes':>5} | "
          f"{'source.watch peak':>17} {'s':>7} {'kept':>8}")
    for depth in DEPTHS:
        for label, binary in builds:
            (g_mb, g_s, nodes), (w_mb, w_s, kept) = measure(binary, depth)
            print(f"{depth:>6} {label:>11} | {g_mb:>13.1f} MB {g_s:>7.2f} {nodes:>5} | "
                  f"{w_mb:>14.1f} MB {w_s:>7.2f} {kept:>5.1f} MB", flush=True)


main()
