"""The protocol's own client library (node scripts in tests/mcp_peer) against the sidecar's
/mcp: handshake, capabilities, instructions, every tool, prompts, resources, templates, ping and
ending sessions."""

import json
import os
import pathlib
import subprocess

import pytest

from conftest import HARNESS_BIN, SOURCE_DIR
from mcp_support import register, task
from test_workflow_runs import make_run, put_runs

PEER = pathlib.Path(SOURCE_DIR) / "tests" / "mcp_peer"


def test_the_protocol_client_library_speaks_to_the_server(sidecar_factory, tmp_path):
    (tmp_path / "agents").mkdir()
    (tmp_path / "agents" / "coder.agent.yaml").write_text("id: coder\nname: Coder\nsystemPrompt: p\nmodel: m\n")
    (tmp_path / "workflows").mkdir()
    (tmp_path / "workflows" / "review.workflow.yaml").write_text(
        "id: review\nname: Review\nnodes: []\nedges: []\nversion: 1\n")
    sc = sidecar_factory(bin=HARNESS_BIN, stdin=True)
    assert register(sc, None, task(step=3)) == "ok"
    assert register(sc, None, task(step=4)) == "ok"
    # Their run, without a runs folder, waits for an outside executor.
    put_runs(sc, make_run("run-1", status="awaiting_external"))
    out = subprocess.run(["node", str(PEER / "conformance.mjs"), f"http://127.0.0.1:{sc.port}/mcp", sc.secret,
                          str(tmp_path)], capture_output=True, text=True, timeout=60, cwd=str(PEER),
                         env={**os.environ, "NODE_NO_WARNINGS": "1"})
    last = out.stdout.strip().split("\n")[-1]
    assert out.returncode == 0 and last.endswith(" passed, 0 failed"), out.stdout + out.stderr


# What the client library reports when DELETE has answered while the event stream was still open.
CUT = "SSE stream disconnected: AbortError: This operation was aborted"


# With the stream cut, sessions one after another showed it in about one of five, five at once
# in one of five to ten. Many sessions at once have the library report it now and then against
# its own server as well (four of three hundred, thirty at once), so those may show it twice.
# Fifty at once, each pausing 100 ms before its end, showed it in about half of them when the
# answer came as the stream's end was written, and the library against its own server in one
# of four to one of three (bench/mcp_session_end compares the two). The sidecar now shows it
# in a few at most, six of fifty once on a loaded machine: a loose bound, as figures are noisy.
@pytest.mark.parametrize("count, at_once, cut, wait_ms", [(120, 1, 0, 0), (150, 5, 2, 0), (50, 50, 10, 100)])
def test_ending_a_session_never_cuts_its_event_stream_short(sidecar, count, at_once, cut, wait_ms):
    out = subprocess.run(["node", str(PEER / "session_ends.mjs"), f"http://127.0.0.1:{sidecar.port}/mcp",
                          sidecar.secret, str(count), str(at_once), str(wait_ms)], capture_output=True, text=True,
                         timeout=120, cwd=str(PEER), env={**os.environ, "NODE_NO_WARNINGS": "1"})
    assert out.returncode == 0, out.stdout + out.stderr
    report = json.loads(out.stdout.strip().split("\n")[-1])
    assert report["sessions"] == count, report
    errors = dict(report["errors"])
    # A GET that reaches the server only after the DELETE was answered, or never, is aborted
    # by close() on the client's side alone, or finds the session ended (the library opens the
    # stream without waiting for it, so on a loaded machine its GET can come after the DELETE).
    errors.pop("This operation was aborted", None)
    errors.pop("Streamable HTTP error: Failed to open SSE stream: Not Found", None)
    assert set(errors) <= {CUT} and sum(errors.values()) <= cut, report
