"""What calls in flight hold in all. Each reader and each listing holds a bounded share, but
without a bound on their sum it grew with the calls: 32 listings of one folder of legal skill
files at once took 1.45 GiB and failed some with "std::bad_alloc", four MCP tool calls with a
60 MB argument each took 1 GB. The calls now take turns within the process's budget: each gets
its whole answer, and the sidecar's peak resident memory (VmHWM) stays far below what the calls
would hold at once. The ordinary build runs under an address-space cap, so that a regression
fails instead of taking the machine (the instrumented build reserves its shadow memory as
address space and runs uncapped, where only the answers are checked)."""

import concurrent.futures
import json
import os

import pytest

from catalog_helpers import write
from mcp_support import McpSession, events
from process_memory import status_mib

MIB = 1 << 20
SANITIZED = "halt_on_error" in os.environ.get("ASAN_OPTIONS", "")
CAP = [] if SANITIZED else ["prlimit", f"--as={3 << 30}", "--"]
CALLS = 16


@pytest.fixture
def capped(sidecar_factory):
    asan = os.environ.get("ASAN_OPTIONS", "")
    sc = sidecar_factory(wrapper=CAP, env={"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=4"})
    sc.TIMEOUT = 300  # the last call waits for the others' turns
    return sc


def at_once(n, call):
    with concurrent.futures.ThreadPoolExecutor(n) as pool:
        return list(pool.map(lambda _: call(), range(n)))


def grew_by(sc, before):
    return status_mib(sc.proc.pid, "VmHWM") - before


def test_many_listings_of_large_skills_at_once_take_turns(capped, tmp_path):
    # Sixteen skill files of 4 MiB - 64 each: one listing keeps about 64 MiB.
    folder = tmp_path / "ws" / ".orvikflow" / "skills"
    for i in range(16):
        head = f"---\nname: s{i:02}\ncategory: c\ndescription: d\n---\n"
        write(folder / f"s{i:02}.md", head + "b" * (4 * MIB - 64 - len(head) - 1) + "\n")
    params = {"workspaceRoot": str(tmp_path / "ws")}
    # Pages in what any listing does, so that the peak below shows what listings hold.
    alone = capped.rpc("skills.list", params)
    assert len(alone["result"]["skills"]) == 15, str(alone)[:500]
    before = status_mib(capped.proc.pid, "VmHWM")

    def listing():
        answer = capped.rpc("skills.list", params)
        return len(answer["result"]["skills"]) if "result" in answer else answer["error"]["message"]

    assert at_once(CALLS, listing) == [15] * CALLS
    assert capped.rpc("ping")["result"]["status"] == "ok"
    if not SANITIZED:
        # Once each of them held its own: +457 MiB for 8 listings, +1.45 GiB for 32.
        assert grew_by(capped, before) < 320


def test_large_mcp_arguments_at_once_take_turns(capped, tmp_path):
    session = McpSession(capped)
    # Each call's argument is read whole, as a tree, and as a value: about 3 times its size.
    output = "o" * 60_000_000
    body = json.dumps({"jsonrpc": "2.0", "id": 7, "method": "tools/call",
                       "params": {"name": "workflow_step_complete",
                                  "arguments": {"runId": "r1", "stepIndex": 0, "output": output,
                                                "runsDir": str(tmp_path)}}})
    del output
    before = status_mib(capped.proc.pid, "VmHWM")

    def call():
        resp = session.post(body)
        assert resp.status == 200, resp
        (answer,) = events(resp.body)
        return answer["error"]["message"]

    assert at_once(4, call) == ["Invalid params: mcp task not found: r1:0"] * 4
    if not SANITIZED:
        # Once all four were held at once: +660 MiB.
        assert grew_by(capped, before) < 400
