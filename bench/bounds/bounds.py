"""The body of bench/bounds/run.sh (see there)."""

import http.client
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = sys.argv[1]
sys.path.insert(0, os.path.join(ROOT, "bench", "lib"))
from model_bench import start_fake, start_sidecar, stop_all  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import given_back  # noqa: E402
import in_flight  # noqa: E402

MIB = 1 << 20
FAKES = os.path.join(ROOT, "tests", "fakes")
CONVERTER = os.path.join(FAKES, "fake_converter.py")
ENDLESS = {"flood": {}}


def peak_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Sidecar:
    def __init__(self, binary, tmp, args=(), env=None):
        self.proc, self.port, secret = start_sidecar(binary, tmp, args, {"PYTHONPATH": "", **(env or {})})
        self.headers = {"Content-Type": "application/json", "x-sidecar-token": secret}

    def post(self, path, body):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=300)
        c.request("POST", path, json.dumps(body), self.headers)
        data = c.getresponse().read()
        c.close()
        return data

    def rpc(self, method, params):
        return json.loads(self.post("/rpc", {"jsonrpc": "2.0", "id": 1, "method": method, "params": params}))


class Scratch:
    """A scratch folder with the fake model server playing `routes` and a sidecar beside it
    (graphify shipped under its extension root)."""

    def __init__(self, binary, routes, with_fake=True, env=None):
        self.tmp = tempfile.mkdtemp(prefix="bench-bounds-")
        scenario = os.path.join(self.tmp, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"routes": routes}, f)
        # Only one fake can own the model server's port: later scratches share the first's.
        self.fake = start_fake(ROOT, self.tmp, scenario) if with_fake else None
        package = os.path.join(self.tmp, "ext", "vendor", "python", "graphify")
        os.makedirs(package)
        open(os.path.join(package, "__init__.py"), "w").close()
        shutil.copy(os.path.join(FAKES, "graphify", "fake_graphify.py"), os.path.join(package, "__main__.py"))
        self.sidecar = Sidecar(binary, self.tmp, ["--extension-root", os.path.join(self.tmp, "ext")], env)

    def file(self, name, text):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def close(self):
        stop_all(self.tmp, self.sidecar.proc, *([self.fake] if self.fake else []))


def generate(s):
    return s.sidecar.post("/stream/ollama/generate", {"model": "m", "systemPrompt": "", "userText": "go"})


def draft(s):
    return s.sidecar.rpc("infographic.notebook_lm", {"payload": json.dumps({"topicOverview": "x"}), "model": "m"})


def catalog(s):
    return s.sidecar.rpc("ollama.list_models", {"probe": True})


def convert(control):
    return lambda s: s.sidecar.rpc("document.convert", {"filePath": s.file("doc.json", json.dumps(control)),
                                                        "converterPath": CONVERTER})


def graphify(mib):
    return lambda s: s.sidecar.rpc("graphify.run", {"args": ["flood", str(mib)], "cwd": s.tmp})


def agents(extra):
    def call(s):
        s.file("ws/.orvikflow/agents/a.agent.yaml", "id: a\nname: A\nsystemPrompt: p\nmodel: m\n" + extra)
        return s.sidecar.rpc("agent.list", {"workspaceRoot": os.path.join(s.tmp, "ws")})
    return call


def agent_step(s):
    """A workflow of one agent step, streamed: its lessons come through an embedding."""
    s.file("ws/.orvikflow/agents/a.agent.yaml", "id: a\nname: A\nsystemPrompt: p\nmodel: m\n")
    nodes = [{"id": i, "type": kind, "position": {"x": 0, "y": 0}, "data": dict({"label": i}, **data)}
             for i, kind, data in (("in", "input", {}), ("n1", "agent", {"agentId": "a"}), ("out", "output", {}))]
    edges = [{"id": "e0", "source": "in", "target": "n1"}, {"id": "e1", "source": "n1", "target": "out"}]
    s.file("ws/.orvikflow/workflows/f.workflow.yaml",
           json.dumps({"id": "f", "name": "F", "nodes": nodes, "edges": edges, "version": 1}))
    return s.sidecar.post("/stream/workflow/execute", {"workflowId": "f", "initialInput": "go",
                                                       "workspaceRoot": os.path.join(s.tmp, "ws")})


def skills_with_reference(link_to_zero):
    def call(s):
        s.file("ws/.orvikflow/skills/k/SKILL.md", "---\nname: K\ncategory: c\ndescription: d\n---\nbody\n")
        reference = os.path.join(s.tmp, "ws/.orvikflow/skills/k/reference/zero.md")
        if link_to_zero:
            os.makedirs(os.path.dirname(reference))
            os.symlink("/dev/zero", reference)
        else:
            s.file(reference, "a reference\n")
        return s.sidecar.rpc("skills.list", {"workspaceRoot": os.path.join(s.tmp, "ws")})
    return call


def chat_lines(text):
    return {"lines": [{"message": {"role": "assistant", "content": text}, "done": False},
                      {"message": {"role": "assistant", "content": ""}, "done": True}]}


# (what, hostile (routes, call), well-behaved (routes, call))
CASES = [
    ("generate stream: endless reply line", ({"/api/chat": ENDLESS}, generate),
     ({"/api/chat": chat_lines("hello " * 1000)}, generate)),
    ("generate stream: endless reply of 1 MiB lines", ({"/api/chat": {"repeat": {"line": {
        "message": {"role": "assistant", "content": "w" * MIB}, "done": False}, "count": 1 << 30}}}, generate),
     ({"/api/chat": chat_lines("hello " * 1000)}, generate)),
    ("one-shot chat (infographic draft): endless body", ({"/api/chat": ENDLESS}, draft),
     ({"/api/chat": {"json": {"message": {"role": "assistant", "content": "none"}, "done": True}}}, draft)),
    ("ollama.list_models: endless model list", ({"/api/tags": ENDLESS}, catalog), ({}, catalog)),
    ("document.convert: endless standard output", ({}, convert({"flood": "stdout"})),
     ({}, convert({"stdout": json.dumps({"markdown": "# doc"})}))),
    ("document.convert: 100 MiB standard error, exit 1",
     ({}, convert({"flood": "stderr", "flood_bytes": 100 * MIB, "exit": 1})), ({}, convert({"stderr": "no", "exit": 1}))),
    ("graphify.run: 1.2 GB of output", ({}, graphify(600)), ({}, graphify(1))),
    ("agent step: endless embedding", ({"/api/embeddings": ENDLESS}, agent_step), ({}, agent_step)),
    ("skills.list: reference linked to /dev/zero", ({}, skills_with_reference(True)),
     ({}, skills_with_reference(False))),
    ("agent.list: ignored key of 1.7 million items", ({}, agents("notes: [" + ",".join(["1"] * 1_700_000) + "]\n")),
     ({}, agents("notes: [1]\n"))),
    ("agent.list: 50 MB file, 8 million ignored items",
     ({}, agents("notes: [" + ",".join(["1"] * 8_000_000) + "]\n" + "#" * (34 << 20) + "\n")),
     ({}, agents("notes: [1]\n"))),
]


def peak_of(binary, routes, call):
    s = Scratch(binary, routes)
    try:
        start = time.monotonic()
        call(s)
        return peak_mib(s.sidecar.proc.pid), time.monotonic() - start
    finally:
        s.close()


# The C library's allocator gives freed memory back to the system, or keeps it, by thresholds
# it moves as it goes; which way a process's history tips them decided the time of a 4 MiB
# conversion more than the code did (a thread's heap given back and faulted in again on every
# call: four times slower, in either build). The timed sidecars hold them fixed.
STEADY_ALLOCATOR = {"MALLOC_TRIM_THRESHOLD_": str(256 << 20), "MALLOC_MMAP_THRESHOLD_": str(32 << 20)}


def timed_rounds(binaries, routes, prepare, call, rounds):
    """Median seconds of `call` per binary, the binaries taking turns round by round."""
    scratches = [Scratch(b, routes, with_fake=i == 0, env=STEADY_ALLOCATOR) for i, b in enumerate(binaries)]
    try:
        for s in scratches:
            prepare(s)
            call(s)  # warm up
        times = [[] for _ in binaries]
        for _ in range(rounds):
            for i, s in enumerate(scratches):
                start = time.monotonic()
                call(s)
                times[i].append(time.monotonic() - start)
        return [statistics.median(t) for t in times]
    finally:
        for s in scratches:
            s.close()


def main():
    binary = sys.argv[2]
    base = sys.argv[3] if len(sys.argv) > 3 else None
    sections = os.environ.get("BOUNDS_SECTIONS", "peaks readers given-back in-flight").split()
    if "peaks" in sections:
        peaks(binary)
    if "readers" in sections:
        if base is None:
            print("no build of another commit given: the cost comparison is skipped")
        else:
            readers_cost(binary, base)
    if "given-back" in sections:
        given_back.main(ROOT, binary, base)
    elif "cost" in sections and base is not None:
        given_back.cost(ROOT, binary, base)
    if "in-flight" in sections:
        in_flight.main(ROOT, binary, base)


def peaks(binary):
    print(f"peak resident memory (VmHWM) of {binary}")
    print(f"{'call':52} {'hostile peer':>16} {'well-behaved':>16}")
    for what, (bad_routes, bad), (good_routes, good) in CASES:
        bad_peak, bad_time = peak_of(binary, bad_routes, bad)
        good_peak, good_time = peak_of(binary, good_routes, good)
        print(f"{what:52} {bad_peak:8.1f} MiB {bad_time:4.1f}s {good_peak:8.1f} MiB {good_time:4.1f}s", flush=True)


def readers_cost(binary, base):
    # A normal generate stream (20,000 deltas) and a normal document.convert (a 4 MiB document
    # through a converter that only prints it).
    stream = {"/api/chat": {"repeat": {"line": {"message": {"role": "assistant", "content": "word "}, "done": False},
                                       "count": 20_000, "batch": 256}}}
    document = json.dumps({"markdown": "# A document\n" + "Some converted text. " * 200_000})

    def prepare_convert(s):
        s.answer = s.file("answer.json", document)
        s.converter = s.file("cat-converter", "#!/bin/sh\nexec cat \"$1\"\n")
        os.chmod(s.converter, 0o755)

    def run_convert(s):
        reply = s.sidecar.rpc("document.convert", {"filePath": s.answer, "converterPath": s.converter})
        assert "result" in reply, reply

    print(f"\ncost of the bounded readers: {binary} (this) against {base} (compared), median of 15 rounds,"
          " allocator thresholds held fixed")
    for what, routes, prepare, call in [
        ("generate stream of 20,000 deltas", stream, lambda s: None, generate),
        ("document.convert of a 4 MiB document", {}, prepare_convert, run_convert),
    ]:
        this, compared = timed_rounds([binary, base], routes, prepare, call, 15)
        print(f"{what:40} this {this * 1000:8.1f} ms   compared {compared * 1000:8.1f} ms   ratio {this / compared:.3f}", flush=True)


if __name__ == "__main__":
    main()
