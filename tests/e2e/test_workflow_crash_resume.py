"""A run under random kill -9 and restart: every run the host saw start can be resumed, and no
step the host saw complete runs a second time. A run that ends on a save the database refuses
leaves its stored run and its checkpoint telling one story."""

import random
import sqlite3
import threading
import time

from ollama_support import fake_ollama  # noqa: F401
from workflow_support import PATH, Workspace, chat_reply, done, run_stream, stored_run

CYCLES = 30
STEPS = ("n1", "n2", "n3", "n4")


def not_found(run_id):
    return {"done": True, "status": "failed", "error": f"Invalid params: checkpoint not found: {run_id}"}


def read_until_killed(sc, body, kill_after):
    """Streams `body` and kills the sidecar after `kill_after` seconds (or once the stream
    ends); the lines the host saw until then."""
    seen = []
    stream = sc.open_stream(PATH, body)

    def read():
        try:
            for line in stream.lines():
                seen.append(line)
        except OSError:
            pass
    reader = threading.Thread(target=read)
    reader.start()
    reader.join(kill_after)
    sc.kill()
    stream.close()
    reader.join(10)
    return list(seen)


def test_kill_and_resume_neither_loses_a_run_nor_repeats_a_seen_step(sidecar_factory, tmp_path, fake_ollama):
    ws = Workspace(tmp_path / "ws")
    ws.agent("a")
    ws.linear("flow", *[(n, "a") for n in STEPS])
    # Each step's reply takes a few tenths of a second, so kills land in every phase of a run.
    fake_ollama.set_route("/api/chat", dict(chat_reply("part ", "of ", "a ", "reply"), chunk_delay=0.05))
    rng = random.Random(40)
    db = tmp_path / "data.db"
    current = None             # the run in progress, once the host saw it start
    done_steps = {}            # run id -> node ids whose step_complete the host saw
    finished = []              # runs that reached their end
    for cycle in range(CYCLES):
        sc = sidecar_factory(db_path=str(db))
        body = ws.request("flow", resumeRunId=current) if current else ws.request("flow")
        lines = read_until_killed(sc, body, rng.uniform(0.05, 1.5))
        errors = [l for l in lines if "error" in l and "runId" not in l]
        if current and errors == [not_found(current)]:
            # Either the kill came after the run completed and before the host read its end (the
            # final check finds it stored completed), or the run was lost.
            finished.append(current)
            current = None
            continue
        assert not errors, f"cycle {cycle}: {errors}"
        for line in lines:
            if line.get("stage") == "run_start":
                current = line["runId"]
                done_steps.setdefault(current, set())
            if line.get("stage") == "step_start" and current:
                assert line["nodeId"] not in done_steps[current], (
                    f"cycle {cycle}: {line['nodeId']} ran again after the host saw it complete")
            if line.get("stage") == "step_complete":
                done_steps[current].add(line["nodeId"])
        if lines and lines[-1].get("done") and lines[-1].get("status") == "completed":
            finished.append(current)
            current = None
    # Whatever was left over still resumes to its end.
    if current:
        sc = sidecar_factory(db_path=str(db))
        resp, lines = sc.stream(PATH, ws.request("flow", resumeRunId=current))
        if lines != [not_found(current)]:
            assert lines[-1].get("status") == "completed", lines
            starts = {l["nodeId"] for l in lines if l.get("stage") == "step_start"}
            assert not starts & done_steps[current]
        finished.append(current)
    assert finished
    # Each finished run is stored completed with every step once: none was lost or run twice.
    checker = sidecar_factory(db_path=str(db))
    for run_id in finished:
        stored = checker.rpc("workflow.run.get", {"id": run_id})["result"]
        assert stored is not None, f"run {run_id} was seen starting and is lost"
        assert stored["status"] == "completed", stored
        assert [step["nodeId"] for step in stored["steps"]] == list(STEPS), stored["steps"]


def test_a_run_ending_on_a_refused_save_keeps_the_answered_step_and_its_row_catches_up(sidecar, tmp_path, fake_ollama):
    ws = Workspace(tmp_path / "ws")
    ws.agent("fast", model="fast:1")
    ws.agent("slow", model="slow:1")
    ws.linear("flow", ("n0", "fast"), ("n1", "slow"), ("n2", "fast"))
    fake_ollama.set_route("/api/chat", {"by_model": {
        "slow:1": dict(chat_reply("second ", "answer"), chunk_delay=0.2), "*": chat_reply("answer")}})
    stream = sidecar.open_stream(PATH, ws.request("flow"))
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(stream.lines()))
    reader.start()
    fake_ollama.wait_for_request("/api/chat", count=2)
    # Another program holds the database's write lock while n1 is saved: past the sidecar's
    # wait for it, the save's row fails.
    holder = sqlite3.connect(str(sidecar.db_path), timeout=0, isolation_level=None)
    holder.execute("BEGIN IMMEDIATE")
    reader.join(30)
    assert lines[-1] == {"done": True, "error": "Storage error: database is locked", "status": "failed"}, lines
    run_id = next(l["runId"] for l in lines if "runId" in l)
    # The answered step is kept in the checkpoint, which ends failed.
    checkpoint = ws.state(run_id)
    assert [s["nodeId"] for s in checkpoint["completedSteps"]] == ["n0", "n1"]
    assert (checkpoint["status"], checkpoint["nextStepIndex"]) == ("failed", 2)
    holder.execute("ROLLBACK")
    holder.close()
    # Once the database can be written the row follows the checkpoint.
    deadline = time.monotonic() + 30
    while (row := stored_run(sidecar, run_id))["status"] != "failed":
        assert time.monotonic() < deadline, row
        time.sleep(0.02)
    assert row["steps"] == ws.state(run_id)["completedSteps"]
    assert ws.manifest(run_id)["stepCount"] == 2
    # The resume goes on where both say: n1 is not asked again.
    again = run_stream(sidecar, ws.request("flow", resumeRunId=run_id))
    assert done(again)["status"] == "completed", again
    assert [l["nodeId"] for l in again if l.get("stage") == "step_start"] == ["n2"]
    assert [s["nodeId"] for s in stored_run(sidecar, run_id)["steps"]] == ["n0", "n1", "n2"]
