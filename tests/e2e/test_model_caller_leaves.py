"""A command waiting on a model whose caller leaves ends its model request within a second; the
work that is the run's own (a completed run's lesson) goes on when the host leaves."""

import sqlite3
import time

import pytest

from content_support import open_rpc
from ollama_support import fake_ollama  # noqa: F401 (fixture)
from workflow_support import PATH, Workspace, chat_reply

HOLD = {"hang": True, "hang_seconds": 20, "log_leave": True}


def left_event(fake, timeout):
    deadline = time.monotonic() + timeout
    while True:
        left = [e for e in fake.history() if e.get("event") == "client left"]
        if left:
            return left[0]
        assert time.monotonic() < deadline, "the model request outlived its caller"
        time.sleep(0.02)


@pytest.mark.parametrize("method,params,route", [
    ("presentation.generate", {"payload": "# Notes\n\nprose to draft from", "expectedSlideCount": 2, "model": "m"},
     "/api/chat"),
    ("infographic.notebook_lm", {"payload": "prose to draft from", "model": "m"}, "/api/chat"),
    ("ollama.list_models", {"probe": True}, "/api/tags"),
    ("ollama.unload_model", {"model": "llama3:8b"}, "/api/generate"),
])
def test_leaving_while_the_model_works_ends_the_model_request(sidecar, fake_ollama, method, params, route):
    # The model would hold its answer for 20 s; the caller gives up once the request is under way.
    fake_ollama.set_route(route, HOLD)
    call = open_rpc(sidecar, method, params)
    fake_ollama.wait_for_request(route)
    call.close()
    left_at = time.time()
    left = left_event(fake_ollama, timeout=10)
    assert left["path"] == route
    assert left["time"] - left_at < 1.0, "the model request outlived its caller by a second or more"
    assert sidecar.rpc("ping")["result"]["status"] == "ok"


def test_leaving_a_workflow_while_its_agent_thinks_ends_the_model_request(sidecar, fake_ollama, tmp_path):
    ws = Workspace(tmp_path / "ws")
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    fake_ollama.set_route("/api/chat", HOLD)
    stream = sidecar.open_stream(PATH, ws.request("flow"))
    fake_ollama.wait_for_request("/api/chat")
    stream.close()
    left_at = time.time()
    left = left_event(fake_ollama, timeout=10)
    assert left["time"] - left_at < 1.0, "the model request outlived the host by a second or more"


LESSON = "Check the inputs before the draft; it saves a second round of review."


def test_a_completed_runs_lesson_is_stored_after_the_host_leaves(sidecar, fake_ollama, tmp_path):
    ws = Workspace(tmp_path / "ws")
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    # The step's reply is long enough to learn from; the lesson model takes its time.
    fake_ollama.set_route("/api/chat", {"by_model": {
        "llama3:8b": chat_reply("A long enough draft of the answer, with more than forty bytes."),
        "llama3.1:8b": {"delay": 2, "json": {"message": {"content": LESSON}, "done": True}}}})
    stream = sidecar.open_stream(PATH, ws.request("flow"))
    deadline = time.monotonic() + 10
    while not any((r["json"] or {}).get("model") == "llama3.1:8b" for r in fake_ollama.requests("/api/chat")):
        assert time.monotonic() < deadline, "no lesson was asked for"
        time.sleep(0.02)
    stream.close()

    deadline = time.monotonic() + 15
    while True:
        with sqlite3.connect(f"file:{sidecar.db_path}?mode=ro", uri=True) as db:
            rows = db.execute("SELECT agent_id, text FROM agent_lessons").fetchall()
        if rows:
            break
        assert time.monotonic() < deadline, "the lesson was dropped when the host left"
        time.sleep(0.05)
    assert rows == [("a", LESSON)]
    assert fake_ollama.requests("/api/embeddings"), "the lesson was not embedded"
