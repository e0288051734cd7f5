"""Nothing the sidecar started outlives it: not the programs it starts, not their own children,
not a descendant that left its process group for a session of its own. Each case leaves such
processes running and ends the sidecar (SIGKILL, SIGTERM, SIGINT, SIGHUP, a crash, its host going
away), or ends the one child's session; then, 2 s after the end, /proc must hold no process that
carries the test's mark, and a new sidecar started at once serves on the same port, port file,
socket and database and deletes the runs of the old one.

Every process the sidecar starts inherits its environment, so the mark is an environment
variable of the sidecar's: a descendant carries it whatever program it runs."""

import http.client
import json
import os
import pathlib
import secrets
import shlex
import signal
import subprocess
import sys
import time

import pytest

from catalog_helpers import result, write
from content_support import alive, deck, dumps, open_rpc, wait_until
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


def none_left(mark, but=(), since=None, seconds=END_WITHIN_S):
    """Waits until no process carries the mark, at most `seconds` from `since` (default: now)."""
    deadline = (since if since is not None else time.monotonic()) + seconds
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


# Each case starts work that keeps running in its own folder `work` and gives the pid files that
# tell it is under way.

def mcp_server_test(sc, work):
    """mcp.server.test of a launcher-started server that ignores SIGTERM and its input's end and
    never answers."""
    mcp_servers(work / "ws", {"stuck": launcher("never", "stubborn", "grandchild", pid=work / "server.pid")})
    sc.held.append(open_rpc(sc, "mcp.server.test", {"serverId": "stuck", "workspaceRoot": str(work / "ws")}))
    return [work / "server.pid", work / "server.pid.grandchild"]


def workflow_mcp_step(sc, work):
    """A workflow whose MCP-backed agent step calls a tool of the same server."""
    ws = work / "ws"
    mcp_servers(ws, {"stuck": launcher("never", "stubborn", pid=work / "server.pid")})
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
        "workflowId": "flow", "initialInput": "go", "workspaceRoot": str(ws), "runsDir": str(work / "runs")}))
    return [work / "server.pid"]


def setsid_grandchild(sc, work):
    """mcp.server.test of a server whose child left for a session of its own."""
    mcp_servers(work / "ws", {"stuck": launcher("never", "setsid-grandchild", pid=work / "server.pid")})
    sc.held.append(open_rpc(sc, "mcp.server.test", {"serverId": "stuck", "workspaceRoot": str(work / "ws")}))
    return [work / "server.pid", work / "server.pid.grandchild"]


def transcriber(sc, work):
    """speech.transcribe whose transcriber starts a helper of its own and sleeps."""
    clip = work / "clip.wav"
    clip.write_text(json.dumps({"sleep": 300, "pidfile": str(work / "transcriber.pid"),
                                "helper_pidfile": str(work / "helper.pid")}))
    sc.held.append(open_rpc(sc, "speech.transcribe", {"filePath": str(clip), "transcriberPath": str(TRANSCRIBER)}))
    return [work / "transcriber.pid", work / "helper.pid"]


def pull(sc, work):
    """ollama.pull_model whose program starts a child of its own and waits."""
    sc.control.write_text(json.dumps({"steps": [
        {"child_pidfile": str(work / "pull-child.pid")}, {"wait_for": str(work / "never")}]}))
    assert "error" not in sc.rpc("ollama.pull_model", {"model": "llama3"})
    return [work / "pull-child.pid"]


def git_hook(sc, work):
    """worktree.add in a repository whose post-checkout hook starts a child and waits for it."""
    repo = work / "repo"
    repo.mkdir()
    for args in (["init", "-q", "-b", "main"], ["commit", "-q", "--allow-empty", "-m", "first"]):
        subprocess.run(["git", *args], cwd=repo, env={**os.environ, **GIT_ENV}, check=True, timeout=30)
    hook = repo / ".git" / "hooks" / "post-checkout"
    hook.write_text(f"#!/bin/sh\nsleep 300 &\necho $! > {work / 'hook-child.pid'}\nwait\n")
    hook.chmod(0o755)
    sc.held.append(open_rpc(sc, "worktree.add", {"repo_root": str(repo), "worktree_path": str(work / "wt")}))
    return [work / "hook-child.pid"]


def lingering(path, work, version=False):
    """An outside program at `path` that leaves a child in its process group and one in a
    session of its own, writes their pids to work/child.pid and work/setsid.pid and waits for
    them; with `version` it answers --version at once, as an availability check asks."""
    child, escaped = shlex.quote(str(work / "child.pid")), shlex.quote(str(work / "setsid.pid"))
    answer = '[ "$1" = --version ] && exit 0\n' if version else ""
    path.write_text(f"#!/bin/sh\n{answer}sleep 300 & echo $! > {child}\n"
                    f"setsid sleep 300 & echo $! > {escaped}\nwait\n")
    path.chmod(0o755)
    return [work / "child.pid", work / "setsid.pid"]


def converter(sc, work):
    """document.convert with a converter that lingers."""
    document = work / "input.bin"
    document.write_text("PK....")
    pids = lingering(work / "converter", work)
    sc.held.append(open_rpc(sc, "document.convert", {"filePath": str(document), "converterPath": str(work / "converter")}))
    return pids


def renderer(sc, work):
    """presentation.generate with a renderer that lingers."""
    program = work / "presentation-renderer"  # the only name the command runs
    pids = lingering(program, work)
    sc.held.append(open_rpc(sc, "presentation.generate", {
        "payload": dumps(deck(1)), "expectedSlideCount": 1, "rendererPath": str(program),
        "pptxOutputPath": str(work / "deck.pptx")}))
    return pids


def graphify(sc, work):
    """graphify.run with a graphify on the search path that answers its check, then lingers."""
    pids = lingering(sc.bin_dir / "graphify", work, version=True)
    sc.held.append(open_rpc(sc, "graphify.run", {"args": ["build"], "cwd": str(work)}))
    return pids


def interpreter_probe(sc, work):
    """runtime.ensureMarkitdown, whose check of the interpreter on the search path lingers."""
    script = sc.ext / "tools" / "document-converter" / "convert.py"
    script.parent.mkdir(parents=True, exist_ok=True)
    script.write_text("")
    pids = lingering(sc.bin_dir / "python3", work)
    sc.held.append(open_rpc(sc, "runtime.ensureMarkitdown", {"storageRoot": str(work / "storage")}))
    return pids


def pkill(sc, work):
    """ollama.stop, whose pkill lingers."""
    pids = lingering(sc.bin_dir / "pkill", work)
    sc.held.append(open_rpc(sc, "ollama.stop", {}))
    return pids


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
         "setsid grandchild": setsid_grandchild, "transcriber": transcriber, "pull": pull, "git hook": git_hook,
         "converter": converter, "renderer": renderer, "graphify": graphify,
         "interpreter probe": interpreter_probe, "pkill": pkill}


def start(sidecar_factory, tmp, mark, **kw):
    bin_dir, ext = tmp / "bin", tmp / "ext"
    if not bin_dir.exists():
        bin_dir.mkdir()
        (bin_dir / "ollama").symlink_to(FAKES / "ollama")
        ext.mkdir()
    env = {MARK: mark, "PATH": f"{bin_dir}:{os.environ['PATH']}", "FAKE_OLLAMA_CONTROL": tmp / "control.json",
           "PYTHONPATH": None, **GIT_ENV}
    sc = sidecar_factory(socket=str(tmp / "run" / "sidecar.sock"), port_file=str(tmp / "port"),
                         db_path=str(tmp / "data.db"), args=["--extension-root", str(ext)], env=env, **kw)
    sc.held, sc.bin_dir, sc.ext, sc.control = [], bin_dir, ext, tmp / "control.json"
    return sc


def start_cases(sc, tmp, names):
    """Starts each case in a folder of its own and waits until all of them run."""
    pids = []
    for name in names:
        work = tmp / "work" / name.replace(" ", "-")
        work.mkdir(parents=True)
        pids += [read_pid(path) for path in CASES[name](sc, work)]
    assert all(alive(pid) for pid in pids)


def end(sc, how):
    """Ends the sidecar with a signal, or as the host going away does: the host's end of the
    sidecar's output closes, and the next line the sidecar logs ends it with SIGPIPE."""
    if how == "host gone":
        sc.proc.stdout.close()
        try:
            sc.rpc("ping")
        except (OSError, http.client.HTTPException):
            pass  # the sidecar died while it answered
        how = "PIPE"
    else:
        sc.proc.send_signal(getattr(signal, "SIG" + how))
    assert sc.proc.wait(timeout=10) == -getattr(signal, "SIG" + how)
    return time.monotonic()


def serves_at_once_in_its_place(sidecar_factory, sc, tmp):
    """A new sidecar on the ended one's port, port file, socket and database serves at once, and
    no process of the old one holds a run folder's lock: its runs can be deleted."""
    (tmp / "port").unlink()  # so that the harness waits for the new one
    again = start(sidecar_factory, tmp, secrets.token_hex(8), port=sc.port)
    assert again.port == sc.port
    assert result(again.rpc("ping"))["status"] == "ok"
    again.wait_for_log("sidecar uds listening")
    assert result(again.rpc("ping", via="unix"))["status"] == "ok"
    for run in tmp.glob("work/*/runs/*"):
        deleted = again.rpc("workflow.run.delete", {"id": run.name, "runsDir": str(run.parent)})
        assert result(deleted) == {"deleted": True}, deleted


def close_held(sc):
    for held in sc.held:
        held.close()


@pytest.mark.parametrize("how", ["KILL", "TERM"])
@pytest.mark.parametrize("case", CASES)
def test_ending_the_sidecar_ends_everything_it_started(sidecar_factory, tmp_path, mark, case, how):
    sc = start(sidecar_factory, tmp_path, mark)
    start_cases(sc, tmp_path, [case])
    ended = end(sc, how)
    serves_at_once_in_its_place(sidecar_factory, sc, tmp_path)
    none_left(mark, since=ended)
    close_held(sc)


# A crash is SIGABRT: a segmentation fault would be the instrumented build's to report.
@pytest.mark.parametrize("how", ["INT", "HUP", "ABRT", "host gone"])
def test_every_end_of_the_sidecar_ends_all_it_started_at_once(sidecar_factory, tmp_path, mark, how):
    """Every kind of child runs at the same time; the sidecar ends by an interrupt, a hang-up, a
    crash or its host going away."""
    sc = start(sidecar_factory, tmp_path, mark, stdout_pipe=how == "host gone")
    start_cases(sc, tmp_path, CASES)
    ended = end(sc, how)
    serves_at_once_in_its_place(sidecar_factory, sc, tmp_path)
    none_left(mark, since=ended)
    close_held(sc)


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
