"""The protocol's own client library (a node script in tests/mcp_peer) against the sidecar's
/mcp: handshake, capabilities, instructions, every tool, prompts, resources, templates, ping and
ending the session."""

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
