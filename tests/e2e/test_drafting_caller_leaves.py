"""A content command whose caller leaves while the model drafts ends its model request."""

import time

import pytest

from content_support import open_rpc
from ollama_support import fake_ollama  # noqa: F401 (fixture)


@pytest.mark.parametrize("method,params", [
    ("presentation.generate", {"payload": "# Notes\n\nprose to draft from", "expectedSlideCount": 2, "model": "m"}),
    ("infographic.notebook_lm", {"payload": "prose to draft from", "model": "m"}),
])
def test_leaving_while_the_model_drafts_ends_the_model_request(sidecar, fake_ollama, method, params):
    # The model would think for 20 s; the caller gives up once the request is under way.
    fake_ollama.set_route("/api/chat", {"hang": True, "hang_seconds": 20, "log_leave": True})
    call = open_rpc(sidecar, method, params)
    fake_ollama.wait_for_request("/api/chat")
    call.close()
    left_at = time.time()
    deadline = time.monotonic() + 10
    while not any(e.get("event") == "client left" for e in fake_ollama.history()):
        assert time.monotonic() < deadline, "the model request outlived its caller"
        time.sleep(0.02)
    left = next(e for e in fake_ollama.history() if e.get("event") == "client left")
    assert left["time"] - left_at < 1.0, "the model request outlived its caller by a second or more"
    assert sidecar.rpc("ping")["result"]["status"] == "ok"
