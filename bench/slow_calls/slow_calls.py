"""The body of bench/slow_calls/run.sh (see there)."""

import http.client
import json
import os
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from model_bench import rss_kib, start_sidecar, stop_all  # noqa: E402

SLOW_CALLS = 200
SLOW_SECONDS = 60
SAMPLES = 200  # calls of each quick method per level
DECK = {"title": "Deck", "slideCount": 2,
        "slides": [{"header": f"S{i}", "contentType": "bullets", "content": [f"point {i}"]} for i in range(2)]}
QUICK = [("ping", {}, 50), ("skills.list", {}, 50), ("workflow.list", {}, 50),
         ("presentation.generate", {"payload": json.dumps(DECK), "expectedSlideCount": 2}, 100)]


def threads_of(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * share))]


class Bench:
    def __init__(self, port, secret):
        self.port, self.secret = port, secret
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)

    def request_bytes(self, method, params):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
        return (f"POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                f"x-sidecar-token: {self.secret}\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body

    def call(self, method, params):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})
        t0 = time.perf_counter()
        self.conn.request("POST", "/rpc", body, {"Content-Type": "application/json", "x-sidecar-token": self.secret})
        data = self.conn.getresponse().read()
        elapsed = time.perf_counter() - t0
        assert b'"result"' in data, data
        return elapsed

    def measure(self):
        out = {}
        for method, params, _ in QUICK:
            times = [self.call(method, params) for _ in range(SAMPLES)]
            out[method] = (percentile(times, 0.5) * 1000, percentile(times, 0.99) * 1000)
        return out


def started(path):
    return len(open(path).read().split()) if os.path.exists(path) else 0


def main():
    binary, root = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="bench-slow-calls-")
    document = os.path.join(tmp, "slow.docx")
    with open(document, "w") as f:
        f.write(str(SLOW_SECONDS))
    converter = os.path.join(root, "tests/fakes/slow_converter.sh")
    sidecar, port, secret = start_sidecar(binary, tmp)
    bench = Bench(port, secret)
    slow = []
    try:
        bench.measure()  # warm-up: the first calls load what the later ones reuse
        idle = bench.measure()
        idle_rss, idle_threads = rss_kib(sidecar.pid), threads_of(sidecar.pid)

        request = bench.request_bytes("document.convert", {"filePath": document, "converterPath": converter})
        for _ in range(SLOW_CALLS):
            s = socket.create_connection(("127.0.0.1", port), timeout=120)
            s.sendall(request)
            slow.append(s)
        deadline = time.monotonic() + 30
        while started(document + ".started") < SLOW_CALLS and time.monotonic() < deadline:
            time.sleep(0.05)
        waiting = started(document + ".started")
        time.sleep(1.0)
        busy_rss, busy_threads = rss_kib(sidecar.pid), threads_of(sidecar.pid)
        began = time.monotonic()
        busy = bench.measure()
        took = time.monotonic() - began

        print(f"{'method':>21} | {'idle p50':>9} | {'idle p99':>9} | {'200 slow p50':>12} | "
              f"{'200 slow p99':>12} | {'p99 vs idle':>11} | target")
        for method, _, target in QUICK:
            (i50, i99), (b50, b99) = idle[method], busy[method]
            print(f"{method:>21} | {i50:>6.2f} ms | {i99:>6.2f} ms | {b50:>9.2f} ms | {b99:>9.2f} ms | "
                  f"{b99 / i99:>10.2f}x | {target} ms")
        print(f"converters waiting: {waiting} of {SLOW_CALLS} (measured in {took:.1f} s of their {SLOW_SECONDS} s)")
        print(f"memory per waiting call: {(busy_rss - idle_rss) / max(1, waiting):.0f} KiB RSS "
              f"(RSS {idle_rss / 1024:.1f} -> {busy_rss / 1024:.1f} MiB); "
              f"threads {idle_threads} -> {busy_threads}")
    finally:
        for s in slow:
            s.close()
        stop_all(tmp, sidecar)


if __name__ == "__main__":
    main()
