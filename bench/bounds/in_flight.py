"""What calls in flight hold in all (part of bench/bounds, see run.sh there).

Each case runs against a fresh sidecar under an address-space cap, so that a build without the
bounds fails its calls ("std::bad_alloc") instead of taking the machine:
  - N skills.list at once over a folder of sixteen skill files of 4 MiB - 64 (3 GiB cap);
  - N MCP tool calls at once, each with a 60 MB argument (6 GiB cap);
  - a resume or a trace of heavy but valid run files: a checkpoint with an ignored member of
    157 MB of `0,` items or 63 MB of `{}`, a sparse checkpoint of 256 MiB, a 200 MiB
    initialInput, a 64 MiB manifest of `[0,0,...]`, 63 MB of `{}` lines of actions, 20,000
    outputs (5 GiB cap);
  - two hundred generate streams at once, one reply line of 1 MiB or 64 KiB each, uncapped and
    under a 4 GiB cap: resident memory 5 s and 35 s after the burst, the peak address space and
    thread count, failed streams.
For each: the peak resident memory (VmHWM) above what the sidecar held before, the time, and
what the calls answered, and how the sidecar ended if it did."""

import collections
import concurrent.futures
import http.client
import json
import os
import time

import given_back as gb

MIB = 1 << 20
GIB = 1 << 30


def kib(pid, field):
    try:
        return gb.status_kib(pid, field)
    except OSError:  # the sidecar has ended
        return 0


class Capped(gb.Burst):
    """A burst whose sidecar runs under an address-space cap of `cap` bytes (none when None)."""

    def __init__(self, root, binary, cap, env=None):
        super().__init__(root, binary, env, ["prlimit", f"--as={cap}", "--"] if cap else [])

    def rpc(self, method, params):
        return self.post("/rpc", {"jsonrpc": "2.0", "id": 1, "method": method, "params": params})

    def mib(self, field):
        return kib(self.sidecar.pid, field) / 1024

    def ended(self):
        """How the sidecar ended ("aborted", "killed by signal N", "exit N"), or "" while it runs."""
        code = self.sidecar.poll()
        if code is None:
            return ""
        return "aborted" if code == -6 else f"killed by signal {-code}" if code < 0 else f"exit {code}"


def at_once(n, call, watch=None):
    """`call` n times at once: what each answered, and the highest of `watch()`, called every
    20 ms while they run (so that a sidecar that aborts still shows what it took)."""
    highest = 0
    with concurrent.futures.ThreadPoolExecutor(n) as pool:
        futures = [pool.submit(call) for _ in range(n)]
        while watch and not all(f.done() for f in futures):
            highest = max(highest, watch())
            time.sleep(0.02)
        out = []
        for f in futures:
            try:
                out.append(f.result())
            except Exception as e:  # noqa: BLE001 (a dropped connection is a figure too)
                out.append(type(e).__name__)
        return out, max(highest, watch() if watch else 0)


def summary(answers):
    return ", ".join(f"{n} x {what}" for what, n in collections.Counter(answers).most_common(3))


# --- listings and MCP arguments -------------------------------------------------------------------

def listings(root, binary, n):
    b = Capped(root, binary, 3 * GIB)
    try:
        for i in range(16):
            head = f"---\nname: s{i:02}\ncategory: c\ndescription: d\n---\n"
            b.write(f".orvikflow/skills/s{i:02}.md", head + "b" * (4 * MIB - 64 - len(head) - 1) + "\n")
        b.start()
        b.rpc("ping", {})
        before = b.mib("VmHWM")

        def call():
            d = json.loads(b.rpc("skills.list", {"workspaceRoot": b.ws}))
            return f"{len(d['result']['skills'])} skills" if "result" in d else d["error"]["message"][:60]
        start = time.monotonic()
        answers, peak = at_once(n, call, lambda: b.mib("VmHWM"))
        peak -= before
        return peak, time.monotonic() - start, summary(answers) + ("; the sidecar " + b.ended() if b.ended() else "")
    finally:
        b.close()


def mcp_arguments(root, binary, n):
    b = Capped(root, binary, 6 * GIB)
    try:
        b.start()
        h = dict(b.headers, Accept="application/json, text/event-stream", Host="127.0.0.1")

        def post(body, session=None):
            c = http.client.HTTPConnection("127.0.0.1", b.port, timeout=600)
            c.request("POST", "/mcp", body, dict(h, **({"Mcp-Session-Id": session} if session else {})))
            r = c.getresponse()
            data = r.read()
            c.close()
            return r, data
        r, _ = post(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                                "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                           "clientInfo": {"name": "bench", "version": "1"}}}))
        session = r.getheader("Mcp-Session-Id")
        post(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}), session)
        body = json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                           "params": {"name": "workflow_step_complete",
                                      "arguments": {"runId": "r1", "stepIndex": 0, "output": "o" * 60_000_000,
                                                    "runsDir": b.tmp}}})
        before = b.mib("VmHWM")

        def call():
            _, data = post(body, session)
            return "answered" if b'"jsonrpc"' in data else data[:60]
        start = time.monotonic()
        answers, peak = at_once(n, call, lambda: b.mib("VmHWM"))
        peak -= before
        return peak, time.monotonic() - start, summary(answers) + ("; the sidecar " + b.ended() if b.ended() else "")
    finally:
        b.close()


# --- run files --------------------------------------------------------------------------------

def checkpoint(**extra):
    cp = {"runId": "r1", "workflowId": "wf", "nextStepIndex": 1, "activeNodeId": None, "initialInput": "Start here",
          "previousOutput": "", "completedSteps": [], "executionOrder": ["in", "n1", "out"], "status": "paused",
          "updatedAt": "2024-01-02T03:04:05+00:00"}
    cp.update(extra)
    return cp


def state(b, junk=None, **extra):
    path = os.path.join(b.tmp, "runs", "r1", "state.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = json.dumps(checkpoint(**extra), indent=2)
    with open(path, "w") as f:
        if junk is None:
            f.write(text)
        else:
            f.write(text[:-2] + ',\n  "junk": [')
            f.write(junk)
            f.write("]\n}")


def run_file(b, name, text):
    path = os.path.join(b.tmp, "runs", "r1", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def sparse_state(b):
    path = os.path.join(b.tmp, "runs", "r1", "state.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(256 * MIB)


def outputs(b):
    folder = os.path.join(b.tmp, "runs", "r1", "outputs")
    os.makedirs(folder)
    for i in range(20_000):
        with open(os.path.join(folder, f"step-{i:05}.md"), "w") as f:
            f.write("o" * 8300)


RUN_FILES = [
    ("state.json, 157 MB of ignored 0, items", lambda b: state(b, ",".join(["0"] * (157_000_000 // 2))), "resume"),
    ("state.json, 63 MB of ignored {} items", lambda b: state(b, ",".join(["{}"] * (63_000_000 // 3))), "resume"),
    ("state.json, sparse, 256 MiB", sparse_state, "resume"),
    ("state.json, a 200 MiB initialInput", lambda b: state(b, initialInput="i" * (200 * MIB)), "resume"),
    ("manifest.json, 64 MiB of [0,0,...]", lambda b: run_file(b, "manifest.json", "[" + ",".join(["0"] * (32 * MIB - 1)) + "]"),
     "trace"),
    ("actions.jsonl, 63 MB of {} lines", lambda b: run_file(b, "actions.jsonl", "{}\n" * (63_000_000 // 3)), "trace"),
    ("outputs/, 20,000 files of 8.3 kB", outputs, "trace"),
]


def run_files(root, binary, make, call):
    b = Capped(root, binary, 5 * GIB)
    try:
        gb.workflow(b, "wf", "a", "m", {})
        make(b)
        b.start()
        b.rpc("ping", {})
        before = b.mib("VmHWM")
        start = time.monotonic()
        runs = os.path.join(b.tmp, "runs")
        try:
            if call == "resume":
                body = b.post("/stream/workflow/execute", {"workflowId": "wf", "initialInput": "x", "workspaceRoot": b.ws,
                                                           "runsDir": runs, "resumeRunId": "r1"})
                last = json.loads(body.rstrip(b"\n").rsplit(b"\n", 1)[-1])
                what = (last.get("error") or last.get("stage") or str(last))[:70]
            else:
                body = b.rpc("workflow.run.trace", {"id": "r1", "runsDir": runs})
                d = json.loads(body)
                what = (f"{len(body) / 1e6:.1f} MB answer, {len(d['result']['outputs'])} outputs" if "result" in d
                        else d["error"]["message"][:70])
        except Exception as e:  # noqa: BLE001
            what = type(e).__name__
        return b.mib("VmHWM") - before, time.monotonic() - start, what
    finally:
        b.close()


# --- many streams -----------------------------------------------------------------------------

# Resident memory is sampled this long after the burst too: what the heaps keep for good.
LATE_SECONDS = 35
# Uncapped, a build that keeps a heap per thread is stopped past this much resident memory.
STREAM_CEILING_MIB = 3072


def streams(root, binary, n, size, cap):
    """Two hundred streams at once under the address-space cap `cap` (None: uncapped): idle
    resident memory, resident memory RETURN_SECONDS and LATE_SECONDS after, the peak address
    space and thread count, and the streams that failed."""
    b = Capped(root, binary, cap)
    try:
        b.fake_ollama({"/api/chat": {"by_model": {"m": gb.one_line_reply("w" * size), "w": gb.SHORT_REPLY}}})
        b.start()
        pid = b.sidecar.pid
        b.rpc("ping", {})
        time.sleep(0.5)
        idle = b.mib("VmRSS")
        gb.generate(b, "w")
        vm = threads = 0
        with concurrent.futures.ThreadPoolExecutor(n) as pool:
            futures = [pool.submit(gb.generate, b) for _ in range(n)]
            while not all(f.done() for f in futures):
                vm = max(vm, b.mib("VmSize"))
                if b.mib("VmRSS") > STREAM_CEILING_MIB:
                    b.sidecar.kill()
                try:
                    threads = max(threads, len(os.listdir(f"/proc/{pid}/task")))
                except OSError:
                    break
                time.sleep(0.02)
            bodies = []
            for f in futures:
                try:
                    bodies.append(f.result())
                except Exception:  # noqa: BLE001 (the sidecar ended)
                    bodies.append(b'"error"')
        ended = time.monotonic()
        failed = sum(1 for body in bodies if b'"error"' in body[-300:] or len(body) < size)
        samples = []
        for seconds in (gb.RETURN_SECONDS, LATE_SECONDS):
            while time.monotonic() - ended < seconds:
                time.sleep(0.05)
            samples.append(b.mib("VmRSS"))
        return idle, samples, vm, threads, failed, b.ended()
    finally:
        b.close()


def main(root, binary, base):
    builds = [("this", binary)] + ([("before", base)] if base else [])
    picked = os.environ.get("BOUNDS_IN_FLIGHT")  # e.g. "listings streams"
    print(f"\nwhat calls in flight hold: {binary}" + (f" (this) and {base} (before)" if base else ""))
    print("peak: VmHWM above what the sidecar held before the calls")
    if not picked or "listings" in picked:
        for n in (8, 32, 100):
            for label, which in builds:
                peak, took, what = listings(root, which, n)
                print(f"  {n:3} skills.list at once, 16 files of 4 MiB  {label:6} +{peak:7.1f} MiB {took:5.1f} s  {what}",
                      flush=True)
    if not picked or "mcp" in picked:
        for n in (1, 4):
            for label, which in builds:
                peak, took, what = mcp_arguments(root, which, n)
                print(f"  {n:3} MCP tool calls, a 60 MB argument each  {label:6} +{peak:7.1f} MiB {took:5.1f} s  {what}",
                      flush=True)
    if not picked or "runs" in picked:
        for what_file, make, call in RUN_FILES:
            for label, which in builds:
                peak, took, what = run_files(root, which, make, call)
                print(f"  {call:6} {what_file:40} {label:6} +{peak:7.1f} MiB {took:5.1f} s  {what}", flush=True)
    if not picked or "streams" in picked:
        for cap in (None, 4 * GIB):
            for size in (MIB, 64 << 10):
                for label, which in builds:
                    idle, (soon, late), vm, threads, failed, end = streams(root, which, 200, size, cap)
                    print(f"  200 generate streams, a {size >> 10:4} KiB line each, {'uncapped' if cap is None else '4 GiB cap':9}"
                          f" {label:6} idle {idle:5.1f} MiB  after {gb.RETURN_SECONDS} s {soon:5.1f} MiB"
                          f" (+{soon - idle:5.1f})  after {LATE_SECONDS} s {late:5.1f} MiB (+{late - idle:5.1f})"
                          f"  peak address space {vm / 1024:5.2f} GiB  {threads} threads  {failed} failed"
                          + (f"; the sidecar {end}" if end else ""), flush=True)
