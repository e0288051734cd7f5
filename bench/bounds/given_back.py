"""Memory given back, and the copies per path (part of bench/bounds, see run.sh there).

Each burst runs heavy but legal calls at once against a fresh sidecar: eight generate streams of
one 15 MiB reply line each, eight replies whose line never ends, four reviews of a 60 MB
comparison, one MCP tool answer of 60 MB over streamable HTTP and over stdio (an MCP-backed
workflow step), one agent step whose model reply is 10 MB. For each it prints the sidecar's
resident memory before (idle), after one small call of the same kind (warm: what any first call
pages in, code and caches, is not held per byte), its peak (VmHWM), the peak above warm per byte
of outside text in flight (and above idle), the resident memory 5 s after the last call ended,
and how long it took to come back within 32 MiB of idle. Then the cost on ping (wrk, 16 connections) and on a generate stream of
20,000 deltas (its wall time and the sidecar's CPU time), this build against the other, in
alternating rounds."""

import concurrent.futures
import http.client
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
RETURN_MIB = 32
RETURN_SECONDS = 5


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def free_port_file(tmp, name):
    return os.path.join(tmp, name + ".port")


def wait_for_number(path, proc, timeout=20):
    deadline = time.monotonic() + timeout
    while not (os.path.exists(path) and open(path).read().strip().isdigit()):
        if proc.poll() is not None or time.monotonic() > deadline:
            sys.exit(f"{path} never appeared")
        time.sleep(0.01)
    return int(open(path).read())


class Burst:
    """A scratch folder with a sidecar of `binary` and the fakes a burst asks for."""

    def __init__(self, root, binary, env=None, wrapper=()):
        sys.path.insert(0, os.path.join(root, "bench", "lib"))
        from model_bench import start_sidecar  # noqa: E402
        self.root = root
        self.fakes = os.path.join(root, "tests", "fakes")
        self.tmp = tempfile.mkdtemp(prefix="bench-given-back-")
        self.procs = []
        self.ws = os.path.join(self.tmp, "ws")
        self.env = {"PYTHONPATH": ""}
        self.env.update(env or {})
        self.github = None
        self.sidecar = None
        self._start_sidecar = lambda: start_sidecar(binary, self.tmp, (), self.env, wrapper)

    def start(self):
        self.sidecar, self.port, secret = self._start_sidecar()
        self.headers = {"Content-Type": "application/json", "x-sidecar-token": secret}

    def fake_ollama(self, routes):
        scenario = os.path.join(self.tmp, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"routes": routes}, f)
        proc = subprocess.Popen([sys.executable, os.path.join(self.fakes, "fake_ollama.py"), "--port", "11434",
                                 "--port-file", free_port_file(self.tmp, "ollama"), "--scenario", scenario])
        self.procs.append(proc)
        wait_for_number(free_port_file(self.tmp, "ollama"), proc)

    def fake_github(self, routes):
        proc = subprocess.Popen([sys.executable, os.path.join(self.fakes, "fake_github.py"), "127.0.0.1",
                                 free_port_file(self.tmp, "github")])
        self.procs.append(proc)
        port = wait_for_number(free_port_file(self.tmp, "github"), proc)
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        c.request("PUT", "/__scenario", json.dumps({"routes": routes}))
        c.getresponse().read()
        self.env["GITHUB_API_BASE"] = f"http://127.0.0.1:{port}"

    def fake_mcp_http(self, *modes):
        proc = subprocess.Popen([sys.executable, os.path.join(self.fakes, "fake_mcp_http.py"),
                                 "--port-file", free_port_file(self.tmp, "mcp"), *modes])
        self.procs.append(proc)
        port = wait_for_number(free_port_file(self.tmp, "mcp"), proc)
        return {"transport": "http", "url": f"http://127.0.0.1:{port}/mcp"}

    def mcp_stdio(self, *modes):
        return {"transport": "stdio", "command": sys.executable,
                "args": [os.path.join(self.fakes, "fake_mcp_stdio.py"), *modes]}

    def write(self, relative, value):
        path = os.path.join(self.ws, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(value if isinstance(value, str) else json.dumps(value))

    def post(self, path, body):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        c.request("POST", path, json.dumps(body), self.headers)
        response = c.getresponse()
        data = response.read()
        c.close()
        return data

    def close(self):
        for proc in [self.sidecar, *self.procs]:
            if proc is not None:
                proc.kill()
        for proc in [self.sidecar, *self.procs]:
            if proc is not None:
                proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def generate(b, model="m"):
    return b.post("/stream/ollama/generate", {"model": model, "systemPrompt": "", "userText": "go"})


def one_line_reply(text):
    return {"lines": [{"message": {"role": "assistant", "content": text}, "done": False},
                      {"message": {"role": "assistant", "content": ""}, "done": True}]}


SHORT_REPLY = one_line_reply("Keep replies short.")


def workflow(b, workflow_id, agent_id, model, agent):
    b.write(f".orvikflow/agents/{agent_id}.agent.yaml",
            dict({"id": agent_id, "name": agent_id, "systemPrompt": "p", "model": model}, **agent))
    nodes = [{"id": i, "type": kind, "position": {"x": 0, "y": 0}, "data": dict({"label": i}, **data)}
             for i, kind, data in (("in", "input", {}), ("n1", "agent", {"agentId": agent_id}),
                                   ("out", "output", {}))]
    edges = [{"id": "e0", "source": "in", "target": "n1"}, {"id": "e1", "source": "n1", "target": "out"}]
    b.write(f".orvikflow/workflows/{workflow_id}.workflow.yaml",
            {"id": workflow_id, "name": workflow_id, "nodes": nodes, "edges": edges, "version": 1})


def execute(b, workflow_id="f"):
    answer = b.post("/stream/workflow/execute", {"workflowId": workflow_id, "initialInput": "go",
                                                 "workspaceRoot": b.ws, "runsDir": os.path.join(b.tmp, "runs")})
    last = json.loads(answer.rstrip(b"\n").rsplit(b"\n", 1)[-1])
    assert last.get("status") == "completed", last
    return answer


def mcp_step(server):
    """Workflow "f", a step whose MCP tool answers 60 MB, and "w", whose tool answers 4 kB."""
    def prepare(b):
        b.write(".orvikflow/mcp-servers.yaml", {"servers": {"big": server(b, 60_000_000), "small": server(b, 4000)}})
        for workflow_id, server_id in (("f", "big"), ("w", "small")):
            workflow(b, workflow_id, server_id, "m", {"executionBackend": "mcp", "mcpApproval": "none",
                                                      "mcpTarget": {"serverId": server_id, "toolName": "echo"}})
    return prepare


def review_answer(total):
    """A comparison of 300 text files whose patches hold `total` bytes of JSON in all."""
    files, per_file = 300, total // 300
    line = "+" + "a line of the changed text, long enough to count " * 2 + "\n"
    patch = (line * (per_file // (len(line) + 1) + 1))[:per_file - 200]
    return {"url": "x", "status": "ahead",
            "files": [{"sha": str(i), "filename": f"doc/{i}.txt", "status": "modified", "patch": patch}
                      for i in range(files)]}


def review(b, repo="octo/app"):
    answer = b.post("/stream/review/execute", {"gatewayToken": "t", "projectId": "p", "repoId": repo,
                                               "target": {"type": "branch", "refName": "feature"}})
    assert b'"stage":"complete","status":"done"' in answer, answer[-300:]
    return answer


REVIEW_BYTES = 60_000_000
FIFTEEN = "w" * (15 * MIB)
TEN_MB_PIECES = 10_000_000 // 4096
# Model "m" streams 10 MB, "w" a line; the lesson drawn from a run gets a short answer.
TEN_MB_REPLY = {"by_model": {
    "m": {"repeat": {"line": {"message": {"role": "assistant", "content": "v" * 4096}, "done": False},
                     "count": TEN_MB_PIECES, "batch": 64}},
    "w": SHORT_REPLY,
    "*": {"json": {"message": {"role": "assistant", "content": "Keep replies short."}, "done": True}}}}


def agent_steps(b):
    b.fake_ollama({"/api/chat": TEN_MB_REPLY})
    workflow(b, "f", "a", "m", {})
    workflow(b, "w", "b", "w", {})


# Each burst: what it is, prepare(burst), warm_up(burst): one small call of the same kind,
# call(burst), calls at once, bytes of outside text per call.
BURSTS = [
    ("8 generate streams, one 15 MiB line each",
     lambda b: b.fake_ollama({"/api/chat": {"by_model": {"m": one_line_reply(FIFTEEN), "w": SHORT_REPLY}}}),
     lambda b: generate(b, "w"), generate, 8, 15 * MIB),
    ("8 generate streams, a line without end",
     lambda b: b.fake_ollama({"/api/chat": {"by_model": {"m": {"flood": {}}, "w": SHORT_REPLY}}}),
     lambda b: generate(b, "w"), generate, 8, 16 * MIB),
    ("4 reviews of a 60 MB comparison",
     lambda b: b.fake_github({"/repos/octo/app/compare/main...feature": {"json": review_answer(REVIEW_BYTES)},
                              "/repos/octo/warm/compare/main...feature": {"json": review_answer(30_000)}}),
     lambda b: review(b, "octo/warm"), review, 4, REVIEW_BYTES),
    ("MCP step, a 60 MB answer over HTTP",
     mcp_step(lambda b, size: b.fake_mcp_http("large", "--size", str(size))),
     lambda b: execute(b, "w"), execute, 1, 60_000_000),
    ("MCP step, a 60 MB answer over stdio",
     mcp_step(lambda b, size: b.mcp_stdio("large", "--size", str(size))),
     lambda b: execute(b, "w"), execute, 1, 60_000_000),
    ("agent step, a 10 MB model reply", agent_steps, lambda b: execute(b, "w"), execute, 1,
     TEN_MB_PIECES * 4096),
]


def measure(root, binary, prepare, warm_up, call, n, per_call):
    b = Burst(root, binary)
    try:
        prepare(b)
        b.start()
        pid = b.sidecar.pid
        b.post("/rpc", {"jsonrpc": "2.0", "id": 1, "method": "ping"})
        time.sleep(0.5)
        idle = status_kib(pid, "VmRSS") / 1024
        warm_up(b)
        time.sleep(0.5)
        warm = status_kib(pid, "VmRSS") / 1024
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")  # the peak starts again from now
        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(n) as pool:
            list(pool.map(lambda _: call(b), range(n)))
        ended = time.monotonic()
        peak = status_kib(pid, "VmHWM") / 1024
        back = after = None
        while after is None:
            rss = status_kib(pid, "VmRSS") / 1024
            if back is None and rss <= idle + RETURN_MIB:
                back = time.monotonic() - ended
            if time.monotonic() - ended >= RETURN_SECONDS:
                after = rss
            time.sleep(0.05)
        text = n * per_call / MIB
        return {"idle": idle, "warm": warm, "peak": peak, "multiple": (peak - warm) / text,
                "cold": (peak - idle) / text, "after": after, "back": back, "took": ended - start}
    finally:
        b.close()


def show(label, m):
    back = f"{m['back']:.2f} s" if m["back"] is not None else "> 5 s"
    print(f"  {label:6} idle {m['idle']:5.1f}  warm {m['warm']:6.1f}  peak {m['peak']:6.1f} MiB"
          f"  {m['multiple']:5.2f}x per byte ({m['cold']:5.2f}x over idle)  after 5 s {m['after']:6.1f} MiB"
          f"  back within {RETURN_MIB} MiB: {back:>7}  ({m['took']:.1f} s)", flush=True)


def wrk_ping(root, binary, seconds):
    sys.path.insert(0, os.path.join(root, "bench", "lib"))
    from model_bench import start_sidecar, stop_all  # noqa: E402
    tmp = tempfile.mkdtemp(prefix="bench-given-back-ping-")
    proc, port, secret = start_sidecar(binary, tmp)
    try:
        out = subprocess.run(["wrk", "-t4", "-c16", f"-d{seconds}s", "-s", os.path.join(root, "bench/rpc_ping/ping.lua"),
                              f"http://127.0.0.1:{port}"], env=dict(os.environ, CORVANE_BENCH_TOKEN=secret),
                             capture_output=True, text=True, check=True).stdout
        return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    finally:
        stop_all(tmp, proc)


def cpu_seconds(pid):
    """User and system time the process has used."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def stream_seconds(root, binary, rounds):
    """The median wall time of a generate stream of 20,000 deltas, and the sidecar's CPU time
    per stream over `rounds` (on a shared machine the latter is the steadier figure)."""
    routes = {"/api/chat": {"repeat": {"line": {"message": {"role": "assistant", "content": "word "}, "done": False},
                                       "count": 20_000, "batch": 256}}}
    b = Burst(root, binary)
    try:
        b.fake_ollama(routes)
        b.start()
        generate(b)
        times = []
        cpu = cpu_seconds(b.sidecar.pid)
        for _ in range(rounds):
            start = time.monotonic()
            generate(b)
            times.append(time.monotonic() - start)
        return statistics.median(times), (cpu_seconds(b.sidecar.pid) - cpu) / rounds
    finally:
        b.close()


def main(root, binary, base):
    print(f"\nmemory given back: resident memory of {binary}" + (f" (this) and {base} (before)" if base else ""))
    picked = os.environ.get("BOUNDS_BURSTS")  # e.g. "1 3": the first and the third burst only
    print("idle: after a ping; warm: after one small call of the same kind (code and caches any first call"
          " pages in);\nper byte: peak above warm per byte of outside text in flight")
    for i, (what, prepare, warm_up, call, n, per_call) in enumerate(BURSTS, 1):
        if picked and str(i) not in picked.split():
            continue
        print(f"{what} ({n} x {per_call / MIB:.1f} MiB of outside text)", flush=True)
        show("this", measure(root, binary, prepare, warm_up, call, n, per_call))
        if base:
            show("before", measure(root, base, prepare, warm_up, call, n, per_call))
    if base:
        cost(root, binary, base)


def cost(root, binary, base):
    print(f"\ncost: {binary} (this) against {base} (before), alternating rounds")
    pings = {binary: [], base: []}
    for _ in range(3):
        for which in (binary, base):
            pings[which].append(wrk_ping(root, which, 4))
    this, before = statistics.median(pings[binary]), statistics.median(pings[base])
    print(f"ping, 16 connections: this {this:9.0f} req/s   before {before:9.0f} req/s   ratio {before / this:.3f}"
          " (time per request, this/before)", flush=True)
    streams = {binary: [], base: []}
    for _ in range(5):
        for which in (binary, base):
            streams[which].append(stream_seconds(root, which, 10))
    this, before = (statistics.median(t for t, _ in streams[which]) for which in (binary, base))
    this_cpu, before_cpu = (statistics.median(c for _, c in streams[which]) for which in (binary, base))
    print(f"generate stream of 20,000 deltas: this {this * 1000:7.1f} ms   before {before * 1000:7.1f} ms"
          f"   ratio {this / before:.3f}; sidecar CPU per stream: this {this_cpu * 1000:6.1f} ms"
          f"   before {before_cpu * 1000:6.1f} ms   ratio {this_cpu / before_cpu:.3f}", flush=True)
