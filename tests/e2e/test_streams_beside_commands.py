"""Many long generate streams open at once never make a command or a new stream wait.

100 streams on a fake model that sends one line every 0.2 s for 10 s: more streams than the
pool that runs commands has threads. While they are all open, skills.list, workflow.list and
the first line of one more stream must come back at once, and every stream still ends with
its done line.
"""

import threading
import time

from ollama_support import chat_lines, fake_ollama  # noqa: F401

PATH = "/stream/ollama/generate"
STREAMS = 100
PIECES = 50          # one line every 0.2 s: 10 s per stream
LINE_DELAY = 0.2
BOUND = 0.2          # what an answer may take while the streams run
ATTEMPTS = 3         # the best of these must be within BOUND; a stolen time slice is not the fault


def body(model):
    return {"model": model, "systemPrompt": "", "userText": "go"}


def timed(call):
    best, worst = None, 0.0
    for _ in range(ATTEMPTS):
        t0 = time.monotonic()
        call()
        elapsed = time.monotonic() - t0
        best = elapsed if best is None else min(best, elapsed)
        worst = max(worst, elapsed)
    return best, worst


def test_commands_and_a_new_stream_answer_while_a_hundred_streams_run(sidecar, fake_ollama):
    pieces = [f"p{i} " for i in range(PIECES)]
    slow = dict(chat_lines(*pieces), chunk_delay=LINE_DELAY)
    fake_ollama.set_routes({"/api/chat": {"by_model": {"slow": slow, "*": chat_lines("quick")}}})

    last_lines = [None] * STREAMS
    errors = []

    def run(i):
        try:
            stream = sidecar.open_stream(PATH, body("slow"))
            assert stream.status == 200
            for line in stream.lines():
                last_lines[i] = line
            stream.close()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append((i, repr(e)))

    threads = [threading.Thread(target=run, args=(i,), daemon=True) for i in range(STREAMS)]
    started = time.monotonic()
    for t in threads:
        t.start()
    # Every producer is now blocked on the model.
    fake_ollama.wait_for_request("/api/chat", count=STREAMS, timeout=20)
    assert time.monotonic() - started < PIECES * LINE_DELAY, "the streams must still be running"

    def skills():
        assert "result" in sidecar.rpc("skills.list", {})

    def workflows():
        assert sidecar.rpc("workflow.list", {})["result"] == {"workflows": []}

    def first_line_of_a_new_stream():
        stream = sidecar.open_stream(PATH, body("quick"))
        assert stream.status == 200
        assert "log" in next(stream.lines())
        stream.close()

    timings = {name: timed(call) for name, call in [
        ("skills.list", skills), ("workflow.list", workflows), ("new stream", first_line_of_a_new_stream)]}
    still_running = sum(1 for t in threads if t.is_alive())
    assert still_running == STREAMS, "the measures were taken while every stream was open"
    for name, (best, worst) in timings.items():
        assert best <= BOUND, f"{name}: {best * 1000:.0f} ms beside {STREAMS} open streams"
        assert worst <= 10 * BOUND, f"{name}: {worst * 1000:.0f} ms beside {STREAMS} open streams"

    for t in threads:
        t.join(timeout=60)
    assert errors == []
    expected = "".join(pieces)
    assert last_lines == [{"done": True, "raw": expected}] * STREAMS
