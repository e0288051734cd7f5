"""Commands that wait on a program never make the other commands wait.

200 document.convert calls whose converter takes a minute: more calls than the pool that runs
commands has threads. While they all wait on their converters, ping, skills.list,
workflow.list and a presentation.generate of a ready deck must answer at once; closing the 200
connections then ends every converter.
"""

import json
import select
import time

from content_support import alive, deck, open_rpc, wait_until
from ollama_support import FAKES

SLOW_CALLS = 200
SLOW_SECONDS = 60
BOUND = 1.0      # what a quick answer may take beside the slow calls; they take a minute
ATTEMPTS = 3     # the best of these must be within BOUND; a stolen time slice is not the fault
CONVERTER = str(FAKES / "slow_converter.sh")


def best_of(call):
    best = None
    for _ in range(ATTEMPTS):
        t0 = time.monotonic()
        call()
        elapsed = time.monotonic() - t0
        best = elapsed if best is None else min(best, elapsed)
    return best


def started_pids(started):
    return [int(line) for line in started.read_text().split()] if started.exists() else []


def test_quick_commands_answer_while_two_hundred_converters_run(sidecar, tmp_path):
    document = tmp_path / "slow.docx"
    document.write_text(str(SLOW_SECONDS))
    started = tmp_path / "slow.docx.started"
    calls = [open_rpc(sidecar, "document.convert", {"filePath": str(document), "converterPath": CONVERTER})
             for _ in range(SLOW_CALLS)]
    began = time.monotonic()
    try:
        deadline = time.monotonic() + 30
        while len(started_pids(started)) < SLOW_CALLS and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(started_pids(started)) == SLOW_CALLS, \
            f"only {len(started_pids(started))} of {SLOW_CALLS} converters ran at once"

        def ping():
            assert sidecar.rpc("ping")["result"]["status"] == "ok"

        def skills():
            assert "result" in sidecar.rpc("skills.list", {})

        def workflows():
            assert sidecar.rpc("workflow.list", {})["result"] == {"workflows": []}

        def presentation():
            answer = sidecar.rpc("presentation.generate", {"payload": json.dumps(deck(2)), "expectedSlideCount": 2})
            assert answer["result"]["slideCount"] == 2

        timings = {name: best_of(call) for name, call in [
            ("ping", ping), ("skills.list", skills), ("workflow.list", workflows),
            ("presentation.generate", presentation)]}
        readable, _, _ = select.select(calls, [], [], 0)
        assert not readable, "the slow calls were still waiting while the quick ones were measured"
        assert time.monotonic() - began < SLOW_SECONDS
        for name, best in timings.items():
            assert best <= BOUND, f"{name}: {best * 1000:.0f} ms beside {SLOW_CALLS} slow calls"
    finally:
        for s in calls:
            s.close()
    pids = started_pids(started)
    wait_until(lambda: not any(alive(pid) for pid in pids), "a converter outlived its caller", timeout=20)
