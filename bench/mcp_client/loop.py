"""The python half of bench/mcp_client/run.sh: timed mcp.server.test loops through the sidecar,
the spawning script beside them, and the descriptor and process count after 1,000 tests."""

import http.client
import json
import os
import subprocess
import sys
import time

n, pid, port, token, ws, fake = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
conn = http.client.HTTPConnection("127.0.0.1", port)


def test(server_id):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "mcp.server.test",
                       "params": {"serverId": server_id, "workspaceRoot": ws}})
    conn.request("POST", "/rpc", body, {"x-sidecar-token": token, "Content-Type": "application/json"})
    answer = json.loads(conn.getresponse().read())
    assert "result" in answer, answer


def per_test_ms(fns, count):
    """Milliseconds per call of each function, the calls taken in turns so that a change of the
    machine's load meets all of them alike."""
    for fn in fns:
        fn()  # warm
    spent = [0.0] * len(fns)
    for _ in range(count):
        for i, fn in enumerate(fns):
            begun = time.perf_counter()
            fn()
            spent[i] += time.perf_counter() - begun
    return [s * 1000 / count for s in spent]


def script_exchange():
    child = subprocess.Popen(["/usr/bin/python3", fake], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    def ask(msg):
        child.stdin.write((json.dumps(msg) + "\n").encode())
        child.stdin.flush()
    ask({"jsonrpc": "2.0", "id": 0, "method": "initialize",
         "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                    "clientInfo": {"name": "bench", "version": "1"}}})
    json.loads(child.stdout.readline())
    ask({"jsonrpc": "2.0", "method": "notifications/initialized"})
    ask({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
    json.loads(child.stdout.readline())
    child.stdin.close()
    child.wait()
    child.stdout.close()


def counts():
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    children = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[1] == pid:
                        children += 1
            except OSError:
                pass
    return fds, children


sidecar_stdio, script = per_test_ms([lambda: test("fake"), script_exchange], n)
(sidecar_http,) = per_test_ms([lambda: test("sdk")], n)
print(f"{'sidecar mcp.server.test, stdio fake':44s} {sidecar_stdio:8.2f} ms")
print(f"{'python script, same exchange':44s} {script:8.2f} ms   ratio {sidecar_stdio / script:.2f}x (target 1.1x)")
print(f"{'sidecar mcp.server.test, library HTTP server':44s} {sidecar_http:8.2f} ms")
before = counts()
for i in range(1000):
    test("fake" if i % 2 == 0 else "sdk")
after = counts()
print(f"descriptors, child processes before {before}, after 1,000 tests {after}")
