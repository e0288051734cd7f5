"""Memory given back after heavy but legal calls, and what each path holds per byte of outside
text: model reply lines (generate streams, and lines that never end), review answers, MCP tool
answers and a step's output in a workflow. The sidecar's resident memory is read from /proc:
its peak stays within 4 times the outside text in flight above what it held after one small
call of the same kind (what any first call pages in, code and caches, is not held per byte),
and once the last call has ended it is back within 32 MiB of its idle figure within 5 s. The
sidecar runs under an address-space cap, and is killed past a resident ceiling, so that a
regression cannot take the machine's memory.

The instrumented build runs the same calls, for what its checks find on these paths, but its
allocator (shadow memory, a quarantine of freed blocks) is not the one the figures are about:
there they are not checked, and it reads a quarter of the text in a quarter of the streams."""

import concurrent.futures
import json
import os
import sys
import time
import urllib.request

import pytest

from mcp_support import http_fakes, started  # noqa: F401 (fixtures)
from ollama_support import FAKES, fake_ollama  # noqa: F401
from process_memory import status_mib
from workflow_support import Workspace

MIB = 1 << 20
MULTIPLE = 4
RETURN_MIB = 32
RETURN_SECONDS = 5
CEILING_MIB = 1536
ASAN = "ASAN_OPTIONS" in os.environ
SHARE = 4 if ASAN else 1



@pytest.fixture
def capped(sidecar_factory):
    """A sidecar under a 4 GiB address-space cap (the instrumented build reserves far more
    for its shadow memory: there its quarantine is kept small instead)."""
    def start(env=None):
        env = dict(env or {})
        if ASAN:
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=4"
            return sidecar_factory(env=env)
        return sidecar_factory(env=env, wrapper=["prlimit", f"--as={4 << 30}", "--"])
    return start


class Burst:
    """Calls run at once against a sidecar, its resident memory sampled around them. `warm_up`
    makes one small call of the same kind first."""

    def __init__(self, sc, warm_up):
        self.sc = sc
        self.pid = sc.proc.pid
        sc.rpc("ping")
        self.idle = status_mib(self.pid, "VmRSS")
        warm_up()
        self.warm = status_mib(self.pid, "VmRSS")
        with open(f"/proc/{self.pid}/clear_refs", "w") as f:
            f.write("5")  # the peak (VmHWM) starts again from now

    def run(self, call, n):
        self.address_space = status_mib(self.pid, "VmSize")
        with concurrent.futures.ThreadPoolExecutor(n) as pool:
            futures = [pool.submit(call) for _ in range(n)]
            while not all(f.done() for f in futures):
                if status_mib(self.pid, "VmRSS") > CEILING_MIB:
                    self.sc.kill()
                    pytest.fail(f"resident memory passed {CEILING_MIB} MiB")
                self.address_space = max(self.address_space, status_mib(self.pid, "VmSize"))
                time.sleep(0.02)
            return [f.result() for f in futures]

    def holds_at_most(self, multiple, in_flight):
        if ASAN:
            return
        peak = status_mib(self.pid, "VmHWM")
        assert peak - self.warm <= multiple * in_flight / MIB, (
            f"peak {peak:.1f} MiB over {self.warm:.1f} MiB for {in_flight / MIB:.1f} MiB in flight")

    def gives_back(self, seconds=RETURN_SECONDS):
        if ASAN:
            return
        deadline = time.monotonic() + seconds
        while (rss := status_mib(self.pid, "VmRSS")) > self.idle + RETURN_MIB:
            assert time.monotonic() < deadline, f"still {rss:.1f} MiB resident, idle was {self.idle:.1f} MiB"
            time.sleep(0.05)


def post(sc, path, body):
    """The answer's body, read whole (its lines are not parsed: some hold megabytes)."""
    return sc.post_json(path, body).body


def last_line(body):
    return json.loads(body.rstrip(b"\n").rsplit(b"\n", 1)[-1])


GENERATE = "/stream/ollama/generate"
ONE_LINE = "w" * (4 * MIB // SHARE)
STREAMS = 8 // SHARE
SHORT_REPLY = {"lines": [{"message": {"role": "assistant", "content": "Keep replies short."}, "done": True}]}


@pytest.mark.parametrize("reply, line, check", [
    # One legal reply line of 4 MiB each: the text comes back whole.
    ({"lines": [{"message": {"role": "assistant", "content": ONE_LINE}, "done": False},
                {"message": {"role": "assistant", "content": ""}, "done": True}]},
     len(ONE_LINE), lambda done: len(done.get("raw", "")) == len(ONE_LINE)),
    # A line that never ends, held up to its bound.
    ({"flood": {}}, 16 * MIB,
     lambda done: done == {"done": True, "error": "Internal error: ollama reply line exceeds 16 MiB"}),
], ids=["4 MiB lines", "endless lines"])
def test_generate_streams_give_their_memory_back(capped, fake_ollama, reply, line, check):
    generate = {"model": "m", "systemPrompt": "", "userText": "go"}
    sc = capped()

    def warm_up():
        fake_ollama.set_route("/api/chat", SHORT_REPLY)
        post(sc, GENERATE, generate)
        fake_ollama.set_route("/api/chat", reply)
    burst = Burst(sc, warm_up)
    bodies = burst.run(lambda: post(sc, GENERATE, generate), STREAMS)
    assert all(check(last_line(b)) for b in bodies), [last_line(b).keys() for b in bodies]
    burst.holds_at_most(MULTIPLE, STREAMS * line)
    burst.gives_back()


def test_two_hundred_generate_streams_give_their_memory_back(capped, fake_ollama):
    # Two hundred streams at once, one reply line of 1 MiB each, each on a thread of its own.
    # Once every thread that met a busy heap made one of its own (eight per core, each 64 MiB
    # of address space): under the 4 GiB cap one stream in seven failed with "std::bad_alloc",
    # and what the heaps kept stayed resident, 45 MiB over idle.
    streams = 200 // SHARE
    line = "w" * (MIB // SHARE)
    generate = {"model": "m", "systemPrompt": "", "userText": "go"}
    sc = capped()

    def warm_up():
        fake_ollama.set_route("/api/chat", SHORT_REPLY)
        post(sc, GENERATE, generate)
        fake_ollama.set_route("/api/chat", {"lines": [
            {"message": {"role": "assistant", "content": line}, "done": False},
            {"message": {"role": "assistant", "content": ""}, "done": True}]})
    burst = Burst(sc, warm_up)
    ends = [last_line(b) for b in burst.run(lambda: post(sc, GENERATE, generate), streams)]
    failed = [end for end in ends if len(end.get("raw", "")) != len(line)]
    assert not failed, f"{len(failed)} of {streams} streams failed ({burst.address_space:.0f} MiB of address space " \
                       f"at most): {failed[:3]}"
    # Generous on a loaded machine: the figure is 5 s (bench/bounds).
    burst.gives_back(seconds=20)


def github_fake(tmp_path, started):  # noqa: F811
    port_file = tmp_path / "github.port"
    started([sys.executable, str(FAKES / "fake_github.py"), "127.0.0.1", str(port_file)])
    deadline = time.monotonic() + 20
    while not (port_file.exists() and port_file.read_text()):
        assert time.monotonic() < deadline, "the GitHub fake never listened"
        time.sleep(0.02)
    return f"http://127.0.0.1:{int(port_file.read_text())}"


def answer_compare(base, answer):
    routes = {"/repos/octo/app/compare/main...feature": {"json": answer}}
    request = urllib.request.Request(base + "/__scenario", data=json.dumps({"routes": routes}).encode(), method="PUT")
    urllib.request.urlopen(request, timeout=60).read()


def comparison(total):
    """A comparison answer of 200 text files whose patches hold about `total` bytes."""
    line = "+a line of the changed text\n"
    patch = line * (total // 200 // len(line))
    return {"status": "ahead", "files": [{"sha": str(i), "filename": f"doc/{i}.txt", "status": "modified",
                                          "patch": patch} for i in range(200)]}


def test_four_reviews_of_8_mb_give_their_memory_back(capped, tmp_path, started):  # noqa: F811
    answer = comparison(8_000_000 // SHARE)
    size = len(json.dumps(answer))
    base = github_fake(tmp_path, started)
    sc = capped({"GITHUB_API_BASE": base})
    review = {"gatewayToken": "t", "projectId": "p", "repoId": "octo/app",
              "target": {"type": "branch", "refName": "feature"}}

    def warm_up():
        answer_compare(base, comparison(20_000))
        post(sc, "/stream/review/execute", review)
        answer_compare(base, answer)
    burst = Burst(sc, warm_up)
    bodies = burst.run(lambda: post(sc, "/stream/review/execute", review), 4)
    assert all(last_line(b)["stage"] == "complete" and last_line(b)["status"] == "done" for b in bodies)
    burst.holds_at_most(MULTIPLE, 4 * size)
    burst.gives_back()


def flows_of_one_step(tmp_path, agent, warm_agent):
    """A workspace with "flow", a step of the agent `agent`, and "warm", of `warm_agent`."""
    ws = Workspace(tmp_path / "ws")
    ws.agent("a", **agent)
    ws.linear("flow", ("n1", "a"))
    ws.agent("w", **warm_agent)
    ws.linear("warm", ("n1", "w"))
    return ws


def run_flow(sc, ws, flow="flow"):
    body = post(sc, "/stream/workflow/execute", ws.request(flow))
    done = last_line(body)
    assert done.get("status") == "completed", done
    return body


MCP_ANSWER = 10_000_000 // SHARE


@pytest.mark.parametrize("transport", ["http", "stdio"])
def test_an_mcp_answer_of_10_mb_in_a_step_gives_its_memory_back(capped, tmp_path, http_fakes, transport):  # noqa: F811
    def server(size):
        if transport == "http":
            return http_fakes("large", "--size", size)
        return {"transport": "stdio", "command": sys.executable,
                "args": [str(FAKES / "fake_mcp_stdio.py"), "large", "--size", str(size)]}

    def agent(server_id):
        return {"executionBackend": "mcp", "mcpApproval": "none",
                "mcpTarget": {"serverId": server_id, "toolName": "echo"}}
    ws = flows_of_one_step(tmp_path, agent("big"), agent("small"))
    (ws.root / ".orvikflow" / "mcp-servers.yaml").write_text(
        json.dumps({"servers": {"big": server(MCP_ANSWER), "small": server(4000)}}))
    sc = capped()
    burst = Burst(sc, lambda: run_flow(sc, ws, "warm"))
    (body,) = burst.run(lambda: run_flow(sc, ws), 1)
    sizes = sorted(p.stat().st_size for p in ws.runs.glob("*/outputs/*.md"))
    assert sizes == [4000, MCP_ANSWER]
    assert body.count(b'"stage":"step_complete"') == 1
    burst.holds_at_most(MULTIPLE, MCP_ANSWER)
    burst.gives_back()


def test_a_5_mb_model_reply_in_a_step_gives_its_memory_back(capped, tmp_path, fake_ollama):
    pieces = 1248 // SHARE
    # The step's model streams 5 MB, the warm-up's a line; the lesson drawn from a run gets a
    # short answer.
    fake_ollama.set_route("/api/chat", {"by_model": {
        "big": {"repeat": {"line": {"message": {"role": "assistant", "content": "v" * 4096}, "done": False},
                           "count": pieces, "batch": 64}},
        "small": SHORT_REPLY,
        "*": {"json": {"message": {"role": "assistant", "content": "Keep replies short."}, "done": True}}}})
    ws = flows_of_one_step(tmp_path, {"model": "big"}, {"model": "small"})
    sc = capped()
    burst = Burst(sc, lambda: run_flow(sc, ws, "warm"))
    burst.run(lambda: run_flow(sc, ws), 1)
    sizes = sorted(p.stat().st_size for p in ws.runs.glob("*/outputs/*.md"))
    assert sizes == [len("Keep replies short."), pieces * 4096]
    burst.holds_at_most(MULTIPLE, pieces * 4096)
    burst.gives_back()
