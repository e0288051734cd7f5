"""Run files that are valid but heavy in what a reader skips or keeps: a checkpoint with a
large member it does not read, or a long initial input; a manifest or an action log of short
values; a run with thousands of outputs. A resume and a trace read them within a few times
their size (once a checkpoint of 157 MB took 2.17 GiB and failed "std::bad_alloc", a manifest
of 64 MiB 1.09 GiB, an action log of 63 MB 2.08 GiB), and a trace reads a bounded number and
total of outputs. The sidecar runs under an address-space cap; its peak resident memory
(VmHWM) is read around each call (the instrumented build reserves its shadow memory as address
space and keeps freed memory: there it runs uncapped and the figures are not checked)."""

import json
import os

import pytest

from process_memory import status_mib
from workflow_support import Workspace, checkpoint, done, node, run_stream

MIB = 1 << 20
SANITIZED = "ASAN_OPTIONS" in os.environ
CAP = [] if SANITIZED else ["prlimit", f"--as={3 << 30}", "--"]


@pytest.fixture
def capped(sidecar_factory):
    sc = sidecar_factory(wrapper=CAP)
    sc.TIMEOUT = 120
    return sc


def grew_by(sc, call):
    """What `call` answers and how far it raised the sidecar's peak, in MiB."""
    before = status_mib(sc.proc.pid, "VmHWM")
    answer = call()
    return answer, status_mib(sc.proc.pid, "VmHWM") - before


def holds_at_most(grew, multiple, size, slack=0):
    if not SANITIZED:
        assert grew <= multiple * size / MIB + slack, f"the peak grew by {grew:.1f} MiB for {size / MIB:.1f} MiB read"


# --- the checkpoint a resume reads ------------------------------------------------------------

def resumable(tmp_path):
    ws = Workspace(tmp_path / "ws")
    ws.agent("a")
    ws.workflow("wf", [node("in", "input"), node("w", "agent", agentId="a"), node("out", "output")])
    return ws


def with_member(cp, items):
    """The checkpoint's text with a member it does not read, of these items, before its end."""
    text = json.dumps(cp, indent=2)
    return text[:-2] + ',\n  "notes": [' + items + "]\n}"


# A real checkpoint of a run that went past its agent step, and what it carries beside.
DONE = dict(order=["in", "w", "out"])
HEAVY_CHECKPOINTS = {
    # 8 million items of a member no reader asks for: once built whole, 19 times its size.
    "an ignored member of items": lambda: with_member(checkpoint("r1", "wf", 1, **DONE), ",".join(["0"] * 8_000_000)),
    "an ignored member of empty objects": lambda: with_member(checkpoint("r1", "wf", 1, **DONE),
                                                              ",".join(["{}"] * 2_700_000)),
    # Read, copied and copied again: four and a half times its size.
    "an initial input of 48 MiB": lambda: json.dumps(checkpoint("r1", "wf", 1, initial="i" * (48 * MIB), **DONE)),
}


@pytest.mark.parametrize("case", HEAVY_CHECKPOINTS)
def test_a_heavy_checkpoint_is_resumed_within_four_times_its_size(capped, tmp_path, case):
    ws = resumable(tmp_path)
    text = HEAVY_CHECKPOINTS[case]()
    state = ws.run_dir("r1") / "state.json"
    state.parent.mkdir(parents=True)
    state.write_text(text)
    lines, grew = grew_by(capped, lambda: run_stream(capped, ws.request("wf", resumeRunId="r1")))
    assert done(lines).get("status") == "completed", done(lines)
    holds_at_most(grew, 4, len(text))


def test_a_checkpoint_that_fails_at_its_first_byte_costs_its_reading(capped, tmp_path):
    # Exactly as large as a checkpoint may be read, here 64 MiB of zeros that cost no disk:
    # copied and given a table by its size first, it cost two and a half times its size.
    ws = resumable(tmp_path)
    state = ws.run_dir("r1") / "state.json"
    state.parent.mkdir(parents=True)
    with open(state, "wb") as f:
        f.truncate(64 * MIB)
    lines, grew = grew_by(capped, lambda: run_stream(capped, ws.request("wf", resumeRunId="r1")))
    assert done(lines)["error"] == f"Internal error: parse checkpoint {state}: expected value at line 1 column 1"
    holds_at_most(grew, 1.5, 64 * MIB)


# --- the run folder a trace reads -------------------------------------------------------------

def trace(sc, runs):
    resp = sc.post_json("/rpc", {"jsonrpc": "2.0", "id": 1, "method": "workflow.run.trace",
                                 "params": {"id": "r1", "runsDir": str(runs)}})
    assert resp.status == 200 and b'"result"' in resp.body[:64], resp.body[:300]
    return resp.body


def test_a_manifest_of_short_values_reads_as_one_too_large(capped, tmp_path):
    runs = tmp_path / "runs"
    (runs / "r1").mkdir(parents=True)
    manifest = runs / "r1" / "manifest.json"
    manifest.write_text("[" + ",".join(["0"] * (8 * MIB)) + "]")
    body, grew = grew_by(capped, lambda: trace(capped, runs))
    assert json.loads(body)["result"]["manifest"] is None
    capped.wait_for_log(f"run file too large to read path={manifest}")
    holds_at_most(grew, 4, manifest.stat().st_size, slack=8)


def test_an_action_log_of_short_lines_is_read_whole_within_a_few_times_its_size(capped, tmp_path):
    runs = tmp_path / "runs"
    (runs / "r1").mkdir(parents=True)
    lines = 1_400_000
    (runs / "r1" / "actions.jsonl").write_text("{}\n" * lines)
    body, grew = grew_by(capped, lambda: trace(capped, runs))
    # Read as text: a million dictionaries would weigh on the test more than on the sidecar.
    assert b'"result":{"actions":[{},' in body[:64] and body.count(b"{}") == lines
    holds_at_most(grew, 4, 3 * lines, slack=8)


@pytest.mark.parametrize("files, size, kept", [
    (1100, 8192, 8 * MIB // (8192 + 3)),  # past the total of previews: 8 MiB
    (10_001, 1, 10_000),                  # past the number of outputs
], ids=["long outputs", "many outputs"])
def test_a_trace_reads_a_bounded_number_and_total_of_outputs(capped, tmp_path, files, size, kept):
    runs = tmp_path / "runs"
    outputs = runs / "r1" / "outputs"
    outputs.mkdir(parents=True)
    for i in range(files):
        (outputs / f"step-{i:05}.md").write_text("o" * (size + 100 if size > 1 else size))
    result = json.loads(trace(capped, runs))["result"]
    assert [o["path"] for o in result["outputs"]] == [f"outputs/step-{i:05}.md" for i in range(kept)]
    capped.wait_for_log(f"run outputs left out path={outputs} count={files - kept}")
