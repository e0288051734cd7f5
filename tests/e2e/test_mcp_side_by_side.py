"""The sidecar's /mcp beside the protocol library's own server (tests/mcp_peer/sdk_server.mjs):
the same calls through the library's own client transport (tests/mcp_peer/side_by_side.mjs) get
the same answers from both."""

import json
import os
import subprocess
import time

import pytest

from mcp_support import PEER, started  # noqa: F401 (fixture)


def side_by_side(url, token, version):
    out = subprocess.run(["node", str(PEER / "side_by_side.mjs"), url, token, version], capture_output=True,
                         text=True, timeout=60, cwd=str(PEER), env={**os.environ, "NODE_NO_WARNINGS": "1"})
    assert out.returncode == 0, out.stdout + out.stderr
    return json.loads(out.stdout.strip().split("\n")[-1])


@pytest.fixture
def twin(tmp_path, started):
    """The URL of the library's own server, serving agent_list as the sidecar does for a folder
    that is not there."""
    port_file = tmp_path / "twin.port"
    peer = started(["node", str(PEER / "sdk_server.mjs"), str(port_file)])
    deadline = time.monotonic() + 20
    while not (port_file.exists() and port_file.read_text()):
        assert peer.poll() is None and time.monotonic() < deadline, "the library's server never listened"
        time.sleep(0.02)
    return f"http://127.0.0.1:{port_file.read_text()}/mcp"


# A client name and a tool argument that end inside an emoji (a JavaScript string cut short)
# reach the library's server as they are; the sidecar reads each lone surrogate as U+FFFD.
@pytest.mark.parametrize("version", ["2025-03-26", "2025-11-25"])
def test_text_cut_inside_a_character_is_read_as_the_librarys_server_reads_it(sidecar, twin, version):
    ours, theirs = side_by_side(f"http://127.0.0.1:{sidecar.port}/mcp", sidecar.secret, version), \
        side_by_side(twin, "", version)
    assert theirs["version"] == version and theirs["call"][0]["result"]["content"][0]["text"] == "[]", theirs
    assert (ours["version"], ours["call"]) == (theirs["version"], theirs["call"]), ours


# A batch: the revisions before 2025-06-18 have them, and both servers answer each request of one
# (two pings and a tool call around a notification); the later revisions removed them, and the
# sidecar refuses one as it always has.
@pytest.mark.parametrize("version", ["2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"])
def test_a_batch_is_answered_where_the_revision_has_batches(sidecar, twin, version):
    ours, theirs = side_by_side(f"http://127.0.0.1:{sidecar.port}/mcp", sidecar.secret, version), \
        side_by_side(twin, "", version)
    assert [answer["id"] for answer in theirs["batch"]] == [3, 4, 5], theirs
    if version < "2025-06-18":
        assert ours == theirs
    else:
        assert "Invalid Request: batches are not supported" in ours["batch"]["refused"], ours
