"""The body of bench/generate_stream/run.sh (see there)."""

import http.client
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from model_bench import rss_kib, start_fake, start_sidecar, stop_all  # noqa: E402

DELTAS = 100_000


def main():
    binary, root = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="bench-generate-")
    line = {"message": {"role": "assistant", "content": "x"}, "done": False}
    scenario = os.path.join(tmp, "scenario.json")
    with open(scenario, "w") as f:
        json.dump({"routes": {"/api/chat": {"repeat": {"line": line, "count": DELTAS, "batch": 256}}}}, f)
    fake = start_fake(root, tmp, scenario)

    # The fake read directly.
    conn = http.client.HTTPConnection("127.0.0.1", 11434, timeout=120)
    start = time.monotonic()
    conn.request("POST", "/api/chat", json.dumps({"stream": True}), {"Content-Type": "application/json"})
    direct_lines = conn.getresponse().read().count(b"\n")
    direct_rate = direct_lines / (time.monotonic() - start)
    conn.close()

    sidecar, port, secret = start_sidecar(binary, tmp)
    body = json.dumps({"model": "bench", "systemPrompt": "", "userText": "go"})
    headers = {"Content-Type": "application/json", "x-sidecar-token": secret}

    def open_stream():
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        c.request("POST", "/stream/ollama/generate", body, headers)
        return c, c.getresponse()

    # A fast client.
    rss_before = rss_kib(sidecar.pid)
    start = time.monotonic()
    c, resp = open_stream()
    lines = 0
    while True:
        chunk = resp.read1(1 << 16)
        if not chunk:
            break
        lines += chunk.count(b"\n")
    elapsed = time.monotonic() - start
    c.close()
    rate = lines / elapsed
    rss_after_fast = rss_kib(sidecar.pid)

    # A slow client: one line every 2 ms for 10 s while the fake could send everything at once.
    c, resp = open_stream()
    samples = []
    deadline = time.monotonic() + 10
    next_sample = time.monotonic()
    read = 0
    while time.monotonic() < deadline:
        if not resp.readline():
            break
        read += 1
        time.sleep(0.002)
        if time.monotonic() >= next_sample:
            samples.append(rss_kib(sidecar.pid))
            next_sample += 1.0
    c.close()

    print(f"fake read directly:        {direct_lines} lines, {direct_rate:,.0f} lines/s")
    print(f"through the sidecar:       {lines} lines in {elapsed:.2f} s, {rate:,.0f} lines/s "
          f"(ratio to direct {rate / direct_rate:.2f})")
    print(f"sidecar RSS:               {rss_before} KiB before, {rss_after_fast} KiB after the fast read")
    print(f"slow reader ({read} lines in 10 s): RSS samples KiB {samples} "
          f"(spread {max(samples) - min(samples)} KiB)")

    stop_all(tmp, sidecar, fake)


if __name__ == "__main__":
    main()
