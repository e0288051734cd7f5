"""Nothing the sidecar started outlives it: not the programs it starts, not their own children,
not a descendant that left its process group for a session of its own. Each case leaves such
processes running and ends the sidecar (SIGKILL, SIGTERM), or ends the one child's
session; then /proc must hold no process that carries the test's mark, and a new sidecar serves
on the same port, port file and socket at once.

Every process the sidecar starts inherits its environment, so the mark is an environment
variable of the sidecar's: a descendant carries it whatever program it runs."""

import json
import os
import pathlib
import secrets
import signal
import subprocess
import sys
import time

import pytest

from catalog_helpers import result, write
from content_support import alive, open_rpc, wait_until
from ollama_support import FAKES

BIN = os.environ.get("CORVANE_SIDECAR_BIN", "")
MARK = "CORVANE_TEST_MARK"
MCP_FAKE = FAKES / "fake_mcp_stdio.py"
TRANSCRIBER = FAKES / "fake_transcriber.py"
GIT_ENV = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.invalid", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@example.invalid", "GIT_CONFIG_NOSYSTEM": "1",
           "GIT_CONFIG_GLOBAL": "/dev/null"}
# How long the sidecar's end may take to end everything it started.
END_WITHIN_S = 2


def carriers(mark, but=()):
    """Pids of the running processes whose environment holds the mark, except those whose
    program is one of `but`."""
    wanted = f"{MARK}={mark}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            environ = pathlib.Path(f"/proc/{pid}/environ").read_bytes()
            program = os.readlink(f"/proc/{pid}/exe") if but else None
        except OSError:
            continue  # gone, or a kernel thread
        if wanted in environ.split(b"\0") and alive(pid) and program not in but:
            found.append(pid)
    return found


def describe(pids):
    out = []
    for pid in pids:
        try:
            out.append(pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode())
        except OSError:
            pass
    return out


def none_left(mark, but=(), seconds=END_WITHIN_S):
    deadline = time.monotonic() + seconds
    while True:
        left = carriers(mark, but)
        if not left:
            return
        if time.monotonic() > deadline:
            pytest.fail(f"still running {seconds} s later: {describe(left)}")
        time.sleep(0.02)


def read_pid(path, timeout=20):
    path = pathlib.Path(path)
    wait_until(lambda: path.exists() and path.read_text().strip(), f"no pid in {path}", timeout)
    return int(path.read_text())


def launcher(*modes, pid):
    """An MCP stdio server started the way npx- and uvx-style launchers start theirs: a shell
    that runs the server as its child and waits for it."""
    server = " ".join([sys.executable, str(MCP_FAKE), *modes, "--pid", str(pid)])
    return {"transport": "stdio", "command": "sh", "args": ["-c", f"{server}; exit $?"]}


def mcp_servers(root, servers):
    write(root / ".orvikflow" / "mcp-servers.yaml", json.dumps({"servers": servers}))


# Each case starts work that keeps running and gives the pid files that tell it is under way.

def mcp_server_test(sc, tmp):
    """mcp.server.test of a launcher-started server that ignores SIGTERM and its input's end and
    never answers."""
    mcp_servers(tmp / "ws", {"stuck": launcher("never", "stubborn", "grandchild", pid=tmp / "server.pid")})
    sc.held.append(open_rpc(sc, "mcp.server.test", {"serverId": "stuck", "workspaceRoot": str(tmp / "ws")}))
    return [tmp / "server.pid", tmp / "server.pid.grandchild"]


def workflow_mcp_step(sc, tmp):
    """A workflow whose MCP-backed agent step calls a tool of the same server."""
    ws = tmp / "ws"
    mcp_servers(ws, {"stuck": launcher("never", "stubborn", pid=tmp / "server.pid")})
    write(ws / ".orvikflow" / "agents" / "ext.agent.yaml", json.dumps({
        "id": "ext", "name": "External", "systemPrompt": "You act.", "model": "none",
        "executionBackend": "mcp", "mcpTarget": {"serverId": "stuck", "toolName": "echo"}}))
    write(ws / ".orvikflow" / "workflows" / "flow.workflow.yaml", json.dumps({
        "id": "flow", "name": "Flow", "version": 1,
        "nodes": [{"id": "in", "type": "input", "position": {"x": 0, "y": 0}, "data": {"label": "In"}},
                  {"id": "ext", "type": "agent", "position": {"x": 1, "y": 0},
                   "data": {"label": "Ext", "agentId": "ext"}},
                  {"id": "out", "type": "output", "position": {"x": 2, "y": 0}, "data": {"label": "Out"}}],
        "edges": [{"id": "e1", "source": "in", "target": "ext"}, {"id": "e2", "source": "ext", "target": "out"}]}))
    sc.held.append(sc.open_stream("/stream/workflow/execute", {
        "workflowId": "flow", "initialInput": "go", "workspaceRoot": str(ws), "runsDir": str(tmp / "runs")}))
    return [tmp / "server.pid"]


def setsid_grandchild(sc, tmp):
    """mcp.server.test of a server whose child left for a session of its own."""
    mcp_servers(tmp / "ws", {"stuck": launcher("never", "setsid-grandchild", pid=tmp / "server.pid")})
    sc.held.append(open_rpc(sc, "mcp.server.test", {"serverId": "stuck", "workspaceRoot": str(tmp / "ws")}))
    return [tmp / "server.pid", tmp / "server.pid.grandchild"]


def transcriber(sc, tmp):
    """speech.transcribe whose transcriber starts a helper of its own and sleeps."""
    clip = tmp / "clip.wav"
    clip.write_text(json.dumps({"sleep": 300, "pidfile": str(tmp / "transcriber.pid"),
                                "helper_pidfile": str(tmp / "helper.pid")}))
    sc.held.append(open_rpc(sc, "speech.transcribe", {"filePath": str(clip), "transcriberPath": str(TRANSCRIBER)}))
    return [tmp / "transcriber.pid", tmp / "helper.pid"]


def pull(sc, tmp):
    """ollama.pull_model whose program starts a child of its own and waits."""
    (tmp / "control.json").write_text(json.dumps({"steps": [
        {"child_pidfile": str(tmp / "pull-child.pid")}, {"wait_for": str(tmp / "never")}]}))
    assert "error" not in sc.rpc("ollama.pull_model", {"model": "llama3"})
    return [tmp / "pull-child.pid"]


def git_hook(sc, tmp):
    """worktree.add in a repository whose post-checkout hook starts a child and waits for it."""
    repo = tmp / "repo"
    repo.mkdir()
    for args in (["init", "-q", "-b", "main"], ["commit", "-q", "--allow-empty", "-m", "first"]):
        subprocess.run(["git", *args], cwd=repo, env={**os.environ, **GIT_ENV}, check=True, timeout=30)
    hook = repo / ".git" / "hooks" / "post-checkout"
    hook.write_text(f"#!/bin/sh\nsleep 300 &\necho $! > {tmp / 'hook-child.pid'}\nwait\n")
    hook.chmod(0o755)
    sc.held.append(open_rpc(sc, "worktree.add", {"repo_root": str(repo), "worktree_path": str(tmp / "wt")}))
    return [tmp / "hook-child.pid"]


@pytest.fixture
def mark():
    """A fresh mark; whatever still carries it at the end is killed, so a failing test leaves
    nothing running."""
    mark = secrets.token_hex(8)
    yield mark
    for pid in carriers(mark):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


CASES = {"mcp.server.test": mcp_server_test, "workflow mcp step": workflow_mcp_step,
         "setsid grandchild": setsid_grandchild, "transcriber": transcriber, "pull": pull, "git hook": git_hook}


def start(sidecar_factory, tmp, mark, **kw):
    bin_dir = tmp / "bin"
    if not bin_dir.exists():
        bin_dir.mkdir()
        (bin_dir / "ollama").symlink_to(FAKES / "ollama")
    env = {MARK: mark, "PATH": f"{bin_dir}:{os.environ['PATH']}", "FAKE_OLLAMA_CONTROL": tmp / "control.json",
           **GIT_ENV}
    sc = sidecar_factory(socket=str(tmp / "run" / "sidecar.sock"), port_file=str(tmp / "port"),
                         db_path=str(tmp / "data.db"), env=env, **kw)
    sc.held = []
    return sc


def close_held(sc):
    for held in sc.held:
        held.close()


@pytest.mark.parametrize("how", ["KILL", "TERM"])
@pytest.mark.parametrize("case", CASES)
def test_ending_the_sidecar_ends_everything_it_started(sidecar_factory, tmp_path, mark, case, how):
    sc = start(sidecar_factory, tmp_path, mark)
    pids = [read_pid(path) for path in CASES[case](sc, tmp_path)]
    assert all(alive(pid) for pid in pids)

    sc.proc.send_signal(getattr(signal, "SIG" + how))
    sc.proc.wait(timeout=10)
    none_left(mark)
    close_held(sc)

    if how == "KILL":
        # Nothing of the old sidecar holds its port, socket or database: a new one serves at once.
        (tmp_path / "port").unlink()  # so that the harness waits for the new one
        again = start(sidecar_factory, tmp_path, secrets.token_hex(8), port=sc.port)
        assert again.port == sc.port
        assert result(again.rpc("ping"))["status"] == "ok"
        again.wait_for_log("sidecar uds listening")
        assert result(again.rpc("ping", via="unix"))["status"] == "ok"


def test_a_normal_session_end_leaves_no_descendant(sidecar_factory, tmp_path, mark):
    sc = start(sidecar_factory, tmp_path, mark)
    mcp_servers(tmp_path / "ws", {"fine": launcher("setsid-grandchild", pid=tmp_path / "server.pid")})
    got = result(sc.rpc("mcp.server.test", {"serverId": "fine", "workspaceRoot": str(tmp_path / "ws")}))
    assert got["ok"] is True
    read_pid(tmp_path / "server.pid.grandchild")
    # The sidecar and what it runs of itself carry the mark too: they alone may remain.
    none_left(mark, but=(os.path.realpath(BIN),))


def test_a_server_that_ignores_its_input_end_and_sigterm_is_killed(sidecar_factory, tmp_path, mark):
    """The session's end escalates: end of input, then SIGTERM, then SIGKILL (the test waits for
    both graces, three seconds)."""
    sc = start(sidecar_factory, tmp_path, mark)
    mcp_servers(tmp_path / "ws", {"stuck": launcher("stubborn", pid=tmp_path / "server.pid")})
    began = time.monotonic()
    got = result(sc.rpc("mcp.server.test", {"serverId": "stuck", "workspaceRoot": str(tmp_path / "ws")}))
    assert got["ok"] is True
    assert time.monotonic() - began < 10
    none_left(mark, but=(os.path.realpath(BIN),))
    assert (tmp_path / "server.pid.signal").read_text() == "TERM"
    assert result(sc.rpc("ping"))["status"] == "ok"
