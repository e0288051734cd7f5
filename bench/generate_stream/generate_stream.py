"""The body of bench/generate_stream/run.sh (see there)."""

import http.client
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

DELTAS = 100_000


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wait_for(path, proc=None, timeout=10):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path) or not open(path).read().strip():
        if (proc and proc.poll() is not None) or time.monotonic() > deadline:
            sys.exit(f"{path} never appeared")
        time.sleep(0.01)
    return int(open(path).read())


def main():
    binary, root = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="bench-generate-")
    line = {"message": {"role": "assistant", "content": "x"}, "done": False}
    scenario = os.path.join(tmp, "scenario.json")
    with open(scenario, "w") as f:
        json.dump({"routes": {"/api/chat": {"repeat": {"line": line, "count": DELTAS, "batch": 256}}}}, f)
    fake = subprocess.Popen([sys.executable, os.path.join(root, "tests/fakes/fake_ollama.py"), "--port", "11434",
                             "--port-file", os.path.join(tmp, "fake.port"), "--scenario", scenario])
    wait_for(os.path.join(tmp, "fake.port"), fake)

    # The fake read directly.
    conn = http.client.HTTPConnection("127.0.0.1", 11434, timeout=120)
    start = time.monotonic()
    conn.request("POST", "/api/chat", json.dumps({"stream": True}), {"Content-Type": "application/json"})
    direct_lines = conn.getresponse().read().count(b"\n")
    direct_rate = direct_lines / (time.monotonic() - start)
    conn.close()

    secret = secrets.token_hex(8)
    port_file = os.path.join(tmp, "sidecar.port")
    env = dict(os.environ, HOME=tmp, SPDLOG_LEVEL="warn")
    sidecar = subprocess.Popen([binary, "--port", "0", "--port-file", port_file, "--secret", secret,
                                "--db-path", os.path.join(tmp, "data.db")], env=env, stdout=subprocess.DEVNULL)
    port = wait_for(port_file, sidecar)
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

    sidecar.kill()
    fake.kill()
    sidecar.wait()
    fake.wait()
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
