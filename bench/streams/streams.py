"""The body of bench/streams/run.sh (see there)."""

import http.client
import json
import os
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from model_bench import rss_kib, start_fake, start_sidecar, stop_all  # noqa: E402

LEVELS = (10, 100, 400)
SAMPLES = 200          # skills.list calls per level
STREAM_SAMPLES = 50    # new streams per level
SLOW_LINES = 240       # a slow stream: one line every 0.5 s, two minutes long
SLOW_DELAY = 0.5


def threads_of(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def p99(values):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * 0.99))]


class Bench:
    def __init__(self, port, secret):
        self.port, self.secret = port, secret
        self.rpc_conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

    def request_bytes(self, path, obj):
        body = json.dumps(obj).encode()
        return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                f"x-sidecar-token: {self.secret}\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body

    def skills_list(self):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "skills.list", "params": {}})
        t0 = time.perf_counter()
        self.rpc_conn.request("POST", "/rpc", body, {"Content-Type": "application/json",
                                                     "x-sidecar-token": self.secret})
        data = self.rpc_conn.getresponse().read()
        elapsed = time.perf_counter() - t0
        assert b'"result"' in data, data
        return elapsed

    def first_line(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        t0 = time.perf_counter()
        s.sendall(self.request_bytes("/stream/ollama/generate",
                                     {"model": "quick", "systemPrompt": "", "userText": "go"}))
        seen = b""
        while b"}\n" not in seen.partition(b"\r\n\r\n")[2]:
            chunk = s.recv(65536)
            if not chunk:
                break
            seen += chunk
        elapsed = time.perf_counter() - t0
        s.close()
        return elapsed

    def measure(self):
        rpc = [self.skills_list() for _ in range(SAMPLES)]
        streams = [self.first_line() for _ in range(STREAM_SAMPLES)]
        return p99(rpc) * 1000, p99(streams) * 1000


class OpenStreams:
    """Slow streams held open and drained by one thread."""

    def __init__(self, bench, count):
        self.sel = selectors.DefaultSelector()
        self.socks = []
        self.lines = 0
        request = bench.request_bytes("/stream/ollama/generate",
                                      {"model": "slow", "systemPrompt": "", "userText": "go"})
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", bench.port), timeout=60)
            s.sendall(request)
            s.setblocking(False)
            self.sel.register(s, selectors.EVENT_READ)
            self.socks.append(s)
        self.stop = False
        self.thread = threading.Thread(target=self.drain, daemon=True)
        self.thread.start()

    def drain(self):
        while not self.stop:
            for key, _ in self.sel.select(timeout=0.1):
                try:
                    data = key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                if not data:
                    self.sel.unregister(key.fileobj)
                    continue
                self.lines += data.count(b"\n")

    def close(self):
        self.stop = True
        self.thread.join()
        for s in self.socks:
            s.close()


def main():
    binary, root = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="bench-streams-")
    slow = {"lines": [{"message": {"role": "assistant", "content": "x"}, "done": False}] * SLOW_LINES
            + [{"message": {"role": "assistant", "content": ""}, "done": True}], "chunk_delay": SLOW_DELAY}
    quick = {"lines": [{"message": {"role": "assistant", "content": "hi"}, "done": False},
                       {"message": {"role": "assistant", "content": ""}, "done": True}]}
    scenario = os.path.join(tmp, "scenario.json")
    with open(scenario, "w") as f:
        json.dump({"routes": {"/api/chat": {"by_model": {"slow": slow, "*": quick}}}}, f)
    fake = start_fake(root, tmp, scenario, stderr=subprocess.DEVNULL)  # readers that leave show there

    sidecar, port, secret = start_sidecar(binary, tmp)
    bench = Bench(port, secret)
    try:
        bench.measure()  # warm-up: the first calls load what the later ones reuse
        idle_rpc, idle_stream = bench.measure()
        idle_rss = rss_kib(sidecar.pid)
        print(f"{'open streams':>12} | {'skills.list p99':>15} | {'first line p99':>14} | "
              f"{'vs idle':>11} | {'threads':>7} | RSS per stream")
        print(f"{0:>12} | {idle_rpc:>12.2f} ms | {idle_stream:>11.2f} ms | {'1.00x/1.00x':>11} | "
              f"{threads_of(sidecar.pid):>7} | (RSS {idle_rss / 1024:.1f} MiB)")
        for level in LEVELS:
            streams = OpenStreams(bench, level)
            deadline = time.monotonic() + 30
            while threads_of(sidecar.pid) < level and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(1.0)  # every producer is waiting on the model
            rss = rss_kib(sidecar.pid)
            threads = threads_of(sidecar.pid)
            rpc, stream = bench.measure()
            per_stream = (rss - idle_rss) / level
            print(f"{level:>12} | {rpc:>12.2f} ms | {stream:>11.2f} ms | "
                  f"{rpc / idle_rpc:.2f}x/{stream / idle_stream:.2f}x | {threads:>7} | "
                  f"{per_stream:.0f} KiB (RSS {rss / 1024:.1f} MiB)")
            streams.close()
            time.sleep(SLOW_DELAY * 3)  # the producers notice their readers have gone
        print("targets: at 400 streams within 2x of idle; under 256 KiB RSS per open stream")
    finally:
        stop_all(tmp, sidecar, fake)


if __name__ == "__main__":
    main()
