"""The protocol's own client library (node scripts in tests/mcp_peer) against the sidecar's
/mcp: handshake, capabilities, instructions, every tool, prompts, resources, templates, ping and
ending sessions."""

import json
import os
import pathlib
import subprocess

from conftest import HARNESS_BIN, SOURCE_DIR
from mcp_support import register, task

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
    out = subprocess.run(["node", str(PEER / "conformance.mjs"), f"http://127.0.0.1:{sc.port}/mcp", sc.secret,
                          str(tmp_path)], capture_output=True, text=True, timeout=60, cwd=str(PEER),
                         env={**os.environ, "NODE_NO_WARNINGS": "1"})
    last = out.stdout.strip().split("\n")[-1]
    assert out.returncode == 0 and last.endswith(" passed, 0 failed"), out.stdout + out.stderr


def test_ending_a_session_never_cuts_its_event_stream_short(sidecar):
    # The client library reports an event stream still open when DELETE has answered as "SSE
    # stream disconnected"; that happened in most sessions, so a hundred and twenty of them
    # (two seconds or so) show it. They run one after another: with many at once the library
    # reports it now and then against its own server as well.
    count = 120
    out = subprocess.run(["node", str(PEER / "session_ends.mjs"), f"http://127.0.0.1:{sidecar.port}/mcp",
                          sidecar.secret, str(count)], capture_output=True, text=True,
                         timeout=120, cwd=str(PEER), env={**os.environ, "NODE_NO_WARNINGS": "1"})
    assert out.returncode == 0, out.stdout + out.stderr
    report = json.loads(out.stdout.strip().split("\n")[-1])
    assert report["sessions"] == count, report
    # A GET the client closes before its answer arrives is aborted on the client's side alone.
    assert [e for e in report["errors"] if e != "This operation was aborted"] == [], report
