"""The body of bench/catalog_memory/run.sh (see there)."""

import http.client
import json
import os
import sys
import tempfile
import time

ROOT = sys.argv[1]
sys.path.insert(0, os.path.join(ROOT, "bench", "lib"))
import model_bench  # noqa: E402
from model_bench import stop_all  # noqa: E402

MIB = 1 << 20
CAP = ["prlimit", f"--as={4 << 30}", "--"]


def status_mib(pid, field="VmHWM"):
    """A figure of /proc/<pid>/status in MiB (the peak resident memory by default)."""
    with open(f"/proc/{pid}/status") as f:
        figures = dict(line.split(":", 1) for line in f)
    return int(figures.get(field, "0 kB").split()[0]) / 1024


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def aliases(n):
    return "[" + ", ".join(["*p"] * n) + "]"


BIG = "x" * (3 * MIB)


def agent_aliases(ws):
    write(f"{ws}/.orvikflow/agents/a.agent.yaml",
          f"id: a\nname: A\nmodel: m\nsystemPrompt: &p {BIG}\nskillIds: {aliases(200)}\n")


def skill_aliases(ws):
    write(f"{ws}/.orvikflow/skills/k.md",
          f"---\nname: K\ncategory: c\ndescription: &p {BIG}\ntriggerKeywords: {aliases(200)}\n---\nbody\n")


def workflow_aliases(ws):
    params = "{" + ", ".join(f"k{i}: *p" for i in range(200)) + "}"
    write(f"{ws}/.orvikflow/workflows/f.workflow.yaml",
          "id: f\nname: F\nversion: 1\nedges: []\nnodes:\n- id: n\n  type: tool\n  position: {x: 0, y: 0}\n"
          f"  data:\n    label: &p {BIG}\n    toolParams: {params}\n")


def ignored_alias(ws):
    # A 2 MiB file: one small alias inside the ignored key's million items.
    write(f"{ws}/.orvikflow/agents/a.agent.yaml",
          "id: &i a\nname: A\nsystemPrompt: p\nmodel: m\nnotes: [*i, " + ",".join(["1"] * 1_000_000) + "]\n")


def eight_skills(ws):
    keywords = "[" + ",".join(["a"] * 1_300_000) + "]"
    for i in range(8):
        write(f"{ws}/.orvikflow/skills/s{i}.md",
              f"---\nname: S{i}\ncategory: c\ndescription: d\ntriggerKeywords: {keywords}\n---\nbody\n")


def eight_targets(ws):
    endpoints = "[" + ",".join(["{method: G, path: /}"] * 150_000) + "]"
    for i in range(8):
        write(f"{ws}/.orvikflow/api-targets/t{i}.api-target.yaml",
              f"id: t{i}\nname: T{i}\nbaseUrl: http://127.0.0.1:9\nendpoints: {endpoints}\n")


def one_skill_of_short_items(ws):
    keywords = "[" + ",".join(["a"] * 1_300_000) + "]"
    write(f"{ws}/.orvikflow/skills/s.md",
          f"---\nname: S\ncategory: c\ndescription: d\ntriggerKeywords: {keywords}\n---\nbody\n")


def agent_of_short_items(ws):
    write(f"{ws}/.orvikflow/agents/a.agent.yaml",
          "id: a\nname: A\nsystemPrompt: p\nmodel: m\nskillIds: [" + ",".join(["a"] * 1_300_000) + "]\n")


def one_target(ws):
    write(f"{ws}/.orvikflow/api-targets/t.api-target.yaml",
          "id: t\nname: T\nbaseUrl: http://127.0.0.1:9\nendpoints: [" + ",".join(["{method: G, path: /}"] * 150_000) + "]\n")


def folder_bytes(ws):
    total = 0
    for dirpath, _, files in os.walk(ws):
        total += sum(os.path.getsize(os.path.join(dirpath, f)) for f in files)
    return total


CASES = [
    ("agent.list: 3 MiB anchor, 200 aliases", agent_aliases, "agent.list", {}),
    ("agent.get: the same file", agent_aliases, "agent.get", {"id": "a"}),
    ("skills.list: 3 MiB anchor, 200 aliases", skill_aliases, "skills.list", {}),
    ("workflow.get: toolParams of 200 aliases", workflow_aliases, "workflow.get", {"id": "f"}),
    ("agent.list: 2 MiB, an alias in an ignored key", ignored_alias, "agent.list", {}),
    ("agent.list: 1.3 million skillIds (decoded only)", agent_of_short_items, "agent.list", {}),
    ("agent.get: 1.3 million skillIds", agent_of_short_items, "agent.get", {"id": "a"}),
    ("apiTarget.get: 150,000 endpoints", one_target, "apiTarget.get", {"id": "t"}),
    ("skills.list: 1 file, 1.3 million keywords", one_skill_of_short_items, "skills.list", {}),
    ("skills.list: 8 files, 1.3 million keywords each", eight_skills, "skills.list", {}),
    ("apiTarget.list: 8 files, 150,000 endpoints each", eight_targets, "apiTarget.list", {}),
]


def run(binary, make, method, params):
    tmp = tempfile.mkdtemp(prefix="bench-catalog-")
    ws = os.path.join(tmp, "ws")
    make(ws)
    size = folder_bytes(ws)
    proc, port, secret = start_capped(binary, tmp)
    try:
        start = time.monotonic()
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        body = {"jsonrpc": "2.0", "id": 1, "method": method, "params": {"workspaceRoot": ws, **params}}
        c.request("POST", "/rpc", json.dumps(body), {"Content-Type": "application/json", "x-sidecar-token": secret})
        answer = c.getresponse().read()
        c.close()
        seconds = time.monotonic() - start
        reply = json.loads(answer)
        outcome = "error" if "error" in reply else "ok"
        return status_mib(proc.pid), seconds, len(answer), size, outcome
    except (ConnectionError, http.client.HTTPException):
        return None, time.monotonic() - start, 0, size, "sidecar died"
    finally:
        stop_all(tmp, proc)


def start_capped(binary, tmp):
    """start_sidecar under the address-space cap: prlimit execs the binary in place."""
    wrapper = os.path.join(tmp, "capped.sh")
    with open(wrapper, "w") as f:
        f.write(f"#!/bin/sh\nexec {' '.join(CAP)} {binary} \"$@\"\n")
    os.chmod(wrapper, 0o755)
    return model_bench.start_sidecar(wrapper, tmp)


def cell(result):
    peak, seconds, answer, _, outcome = result
    shown = "killed" if peak is None else f"{peak:7.1f} MiB"
    return f"{shown} {seconds:5.1f}s {answer / 1e6:8.1f} MB {outcome:5}"


def main():
    binaries = sys.argv[2:]
    print("peak resident memory (VmHWM), time, answer size and outcome of each call, in a fresh sidecar")
    for i, b in enumerate(binaries):
        print(f"  [{i}] {b}")
    for what, make, method, params in CASES:
        results = [run(b, make, method, params) for b in binaries]
        print(f"{what:50} ({results[0][3] / MIB:5.1f} MiB on disk)  " +
              "  |  ".join(f"[{i}] {cell(r)}" for i, r in enumerate(results)), flush=True)


if __name__ == "__main__":
    main()
