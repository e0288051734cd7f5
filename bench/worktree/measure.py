"""Times one RPC method against the direct command it wraps, one call at a time, from one
client. Arguments: port, token, repository, calls."""

import http.client
import json
import subprocess
import sys
import time

port, token, repo, calls = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
conn = http.client.HTTPConnection("127.0.0.1", int(port))


def rpc(method, params=None):
    body = {"jsonrpc": "2.0", "id": 1, "method": method}
    if params is not None:
        body["params"] = params
    conn.request("POST", "/rpc", json.dumps(body),
                 {"Content-Type": "application/json", "x-sidecar-token": token})
    answer = json.loads(conn.getresponse().read())
    if "result" not in answer:
        sys.exit(f"{method} failed: {answer}")
    return answer["result"]


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ms_per_call(fn, peer, n):
    """Both in turns, so a change of the machine's load falls on both alike."""
    for _ in range(3):
        fn()
        peer()
    ours = theirs = 0.0
    for _ in range(n):
        start = time.perf_counter()
        fn()
        middle = time.perf_counter()
        peer()
        ours += middle - start
        theirs += time.perf_counter() - middle
    return ours * 1e3 / n, theirs * 1e3 / n


listed = rpc("worktree.list", {"path": repo})["worktrees"]
status = rpc("graphify.status")
if status != {"ready": True, "bin": "graphify"}:
    sys.exit(f"unexpected graphify.status: {status}")

pairs = [
    (f"worktree.list over /rpc ({len(listed)} worktrees)", lambda: rpc("worktree.list", {"path": repo}),
     "git worktree list --porcelain, direct", lambda: run(["git", "-C", repo, "worktree", "list", "--porcelain"]),
     calls),
    ("graphify.status over /rpc", lambda: rpc("graphify.status"),
     "graphify --version, direct", lambda: run(["graphify", "--version"]), max(calls // 4, 10)),
]
for name, fn, peer_name, peer, n in pairs:
    ours, theirs = ms_per_call(fn, peer, n)
    print(f"{name:<44} {ours:8.2f} ms/call")
    print(f"{peer_name:<44} {theirs:8.2f} ms/call   ratio {ours / theirs:.2f}x (target <= 1.2x)")
