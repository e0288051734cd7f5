"""A child lives as it would outside the sidecar and ends when it is asked to, while the sidecar
lives on: ending it (a time-out, the caller going away, the end of an MCP session) reaches it
even after it left its process group; the background jobs its descendants leave are reaped, not
kept as zombies; it starts with every signal at its default and none blocked, whatever the
sidecar inherited; and a spawner that is killed comes back at the next start of a program,
while a call whose child went with it says so.

Every process the sidecar starts inherits its environment, so the mark (an environment variable
of the sidecar's) tells the test's processes apart from all others; the sidecar's own processes
(the spawner, the reapers) run the sidecar's binary and are not counted."""

import json
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

from catalog_helpers import result, write
from content_support import alive, open_rpc, wait_until
from ollama_support import FAKES
from runtime_support import search_path
from conftest import BIN
from test_process_descendants import MARK, carriers, describe, mark  # noqa: F401 (mark: a fixture)

LEAVER = FAKES / "group_leaver.py"
SIDECAR_EXE = os.path.realpath(BIN) if BIN else ""


def ours(mark):
    """The marked processes that do not run the sidecar's binary."""
    return carriers(mark, but=(SIDECAR_EXE,))


def none_of_ours_within(mark, seconds):
    deadline = time.monotonic() + seconds
    while ours(mark):
        if time.monotonic() > deadline:
            pytest.fail(f"still running {seconds} s later: {describe(ours(mark))}")
        time.sleep(0.02)


def start(sidecar_factory, tmp, mark, **shims):
    bin_dir = search_path(tmp / "bin", **shims)
    env = {MARK: mark, "PATH": bin_dir, "PYTHONPATH": None, "GROUP_LEAVER_PIDS": tmp / "leaver.pids"}
    (tmp / "ext").mkdir()
    return sidecar_factory(env=env, args=["--extension-root", str(tmp / "ext")])


def leaver_pids(tmp):
    path = tmp / "leaver.pids"
    wait_until(path.exists, "the group leaver did not start", timeout=20)
    return [int(line) for line in path.read_text().split()]


def answer_of(sock, timeout=20):
    """The JSON-RPC answer on a raw connection that open_rpc opened."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        data += sock.recv(65536) or pytest.fail("the connection closed without an answer")
    head, body = data.split(b"\r\n\r\n", 1)
    length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:"))
    while len(body) < length:
        body += sock.recv(65536) or pytest.fail("the answer was cut short")
    return json.loads(body)


# Each way of ending a child, with the group leaver as its program; the test waits for the
# call's own end (None: the caller leaves) within the seconds given.
def graphify_time_out(sc, tmp):
    (tmp / "bin" / "graphify").symlink_to(LEAVER)
    # Long enough for the interpreter to start on a loaded machine.
    return "graphify.run", {"args": ["build"], "cwd": str(tmp), "timeoutMs": 2000}, 6


def abandoned_conversion(sc, tmp):
    document = tmp / "input.docx"
    document.write_text("PK")
    return "document.convert", {"filePath": str(document), "converterPath": str(LEAVER)}, None


def mcp_session_end(sc, tmp):
    # The server answers, then ignores the end of its input and SIGTERM: its end takes the input's
    # grace (2 s) and SIGTERM's (1 s) before it is killed.
    write(tmp / "ws" / ".orvikflow" / "mcp-servers.yaml", json.dumps({"servers": {"leaver": {
        "transport": "stdio", "command": sys.executable, "args": [str(LEAVER), "--mcp"]}}}))
    return "mcp.server.test", {"serverId": "leaver", "workspaceRoot": str(tmp / "ws")}, 8


ENDS = {"graphify time-out": graphify_time_out, "abandoned conversion": abandoned_conversion,
        "mcp session end": mcp_session_end}


@pytest.mark.parametrize("how", ENDS)
def test_ending_a_child_reaches_it_after_it_left_its_group(sidecar_factory, tmp_path, mark, how):
    sc = start(sidecar_factory, tmp_path, mark)
    method, params, within = ENDS[how](sc, tmp_path)
    began = time.monotonic()
    call = open_rpc(sc, method, params)
    program, stays, leads = leaver_pids(tmp_path)
    assert os.getpgid(program) == leads != os.getpgid(stays)
    if within is None:
        call.close()
    else:
        answer = answer_of(call, timeout=within + 10)
        assert time.monotonic() - began < within, answer
        call.close()
    none_of_ours_within(mark, 2)
    assert result(sc.rpc("ping"))["status"] == "ok"


def zombies_under(mark):
    """Zombies whose parent carries the mark (a zombie's own environment cannot be read)."""
    parents = set(carriers(mark))
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = pathlib.Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] == "Z" and int(fields[1]) in parents:
            found.append(int(entry))
    return found


def test_background_jobs_that_a_child_leaves_are_reaped(sidecar_factory, tmp_path, mark):
    # Each `sh -c 'sleep 0.01 &'` leaves its sleep without a parent, as a shell script's
    # background jobs are; outside the sidecar init reaps them.
    converter = tmp_path / "converter"
    converter.write_text("#!/bin/sh\ni=0\nwhile [ $i -lt 20 ]; do sh -c 'sleep 0.01 &'; i=$((i+1)); done\n"
                         f"echo done > {tmp_path / 'jobs.done'}\nexec sleep 600\n")
    converter.chmod(0o755)
    document = tmp_path / "input.docx"
    document.write_text("PK")
    sc = start(sidecar_factory, tmp_path, mark, tools=("sh", "sleep"))
    call = open_rpc(sc, "document.convert", {"filePath": str(document), "converterPath": str(converter)})
    wait_until((tmp_path / "jobs.done").exists, "the background jobs did not run", timeout=30)
    deadline = time.monotonic() + 1
    while zombies_under(mark) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert zombies_under(mark) == []
    call.close()
    none_of_ours_within(mark, 2)


def signal_masks(status_text):
    fields = dict(line.split(":\t", 1) for line in status_text.splitlines() if ":\t" in line)
    return {name: int(fields[name], 16) for name in ("SigIgn", "SigBlk")}


IGNORED_AND_BLOCKED = """
import os, signal, sys
for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGPIPE):
    signal.signal(sig, signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGTERM})
os.execv(sys.argv[1], sys.argv[1:])
"""


@pytest.mark.parametrize("how", ["conversion", "mcp server"])
def test_a_child_starts_with_default_signals_whatever_the_sidecar_inherited(sidecar_factory, tmp_path, how):
    """The sidecar runs as under nohup and more: SIGHUP, SIGINT, SIGTERM and SIGPIPE ignored,
    SIGUSR1 and SIGTERM blocked. Its children start with none ignored and none blocked."""
    status = tmp_path / "status"
    program = tmp_path / "program"
    # The shell reads its own status with builtins: while it waits for a child of its own it
    # blocks every signal for a moment, which a forked cat could see.
    program.write_text(f"#!/bin/sh\nwhile IFS= read -r line; do printf '%s\\n' \"$line\"; done"
                       f" < /proc/$$/status > {status}.part\nmv {status}.part {status}\n"
                       "echo '{\"markdown\": \"\"}'\n")
    program.chmod(0o755)
    sc = sidecar_factory(wrapper=(sys.executable, "-c", IGNORED_AND_BLOCKED))
    inherited = signal_masks(pathlib.Path(f"/proc/{sc.proc.pid}/status").read_text())
    assert inherited["SigIgn"] & (1 << (signal.SIGHUP - 1)) and inherited["SigBlk"] & (1 << (signal.SIGUSR1 - 1))
    if how == "conversion":
        document = tmp_path / "input.docx"
        document.write_text("PK")
        sc.rpc("document.convert", {"filePath": str(document), "converterPath": str(program)})
    else:
        write(tmp_path / "ws" / ".orvikflow" / "mcp-servers.yaml",
              json.dumps({"servers": {"s": {"transport": "stdio", "command": str(program)}}}))
        sc.rpc("mcp.server.test", {"serverId": "s", "workspaceRoot": str(tmp_path / "ws")})
    wait_until(status.exists, "the program did not run")
    assert signal_masks(status.read_text()) == {"SigIgn": 0, "SigBlk": 0}


def spawner_of(sc):
    """The pid of the sidecar's spawner: its child named corvane-spawner."""
    found = []
    for task in os.listdir(f"/proc/{sc.proc.pid}/task"):
        # A thread or a child may end at any moment while it is looked at: then it is none.
        try:
            children = pathlib.Path(f"/proc/{sc.proc.pid}/task/{task}/children").read_text().split()
        except OSError:
            continue
        for pid in children:
            try:
                named = pathlib.Path(f"/proc/{pid}/comm").read_text().strip() == "corvane-spawner"
            except OSError:
                continue
            if named and alive(int(pid)):
                found.append(int(pid))
    assert len(found) == 1, found
    return found[0]


def kill_spawner(sc):
    spawner = spawner_of(sc)
    os.kill(spawner, signal.SIGKILL)
    wait_until(lambda: not alive(spawner), "the spawner did not die")
    return spawner


def repository(tmp):
    repo = tmp / "repo"
    env = {**os.environ, "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@x.invalid", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@x.invalid", "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null"}
    for args in (["init", "-q", "-b", "main", str(repo)], ["-C", str(repo), "commit", "-q", "--allow-empty", "-m", "a"]):
        subprocess.run(["git", *args], env=env, check=True, timeout=30)
    return repo


def test_a_killed_spawner_comes_back_and_a_lost_child_says_so(sidecar_factory, tmp_path, mark):
    sc = start(sidecar_factory, tmp_path, mark, graphify=True, tools=("git", "sh"))
    mcp = tmp_path / "ws"
    write(mcp / ".orvikflow" / "mcp-servers.yaml", json.dumps({"servers": {"fine": {
        "transport": "stdio", "command": sys.executable, "args": [str(FAKES / "fake_mcp_stdio.py")]}}}))
    repo = repository(tmp_path)
    document = tmp_path / "input.docx"
    document.write_text("PK")
    slow = tmp_path / "slow.docx"
    slow.write_text(json.dumps({"sleep": 60, "pidfile": str(tmp_path / "slow.pid")}))
    converter = str(FAKES / "fake_converter.py")

    # A conversion in flight when the spawner dies: its child went with it.
    call = open_rpc(sc, "document.convert", {"filePath": str(slow), "converterPath": converter})
    wait_until((tmp_path / "slow.pid").exists, "the slow conversion did not start", timeout=20)
    gone = kill_spawner(sc)
    answer = answer_of(call)
    call.close()
    assert answer["error"]["message"].startswith("spawner gone: "), answer
    none_of_ours_within(mark, 2)

    # Then a call of each kind, each after a spawner of its own was killed.
    calls = [
        ("document.convert", {"filePath": str(document), "converterPath": converter},
         lambda got: result(got)["markdown"] == "# converted"),
        ("graphify.status", None, lambda got: result(got) == {"ready": True, "bin": "graphify"}),
        ("graphify.run", {"args": ["hello"], "cwd": str(tmp_path)}, lambda got: result(got)["logTail"] == "hello\n"),
        ("mcp.server.test", {"serverId": "fine", "workspaceRoot": str(mcp)}, lambda got: result(got)["ok"] is True),
        ("worktree.list", {"path": str(repo)}, lambda got: len(result(got)["worktrees"]) == 1),
    ]
    for method, params, holds in calls:
        got = sc.rpc(method, params) if params is not None else sc.rpc(method)
        assert holds(got), (method, got)
        again = kill_spawner(sc)
        assert again != gone
        gone = again
    # No spawner that died is left a zombie of the sidecar once a new one has started.
    assert result(sc.rpc("graphify.status")) == {"ready": True, "bin": "graphify"}
    assert not os.path.exists(f"/proc/{gone}")
    sc.wait_for_log("started the spawner again")


def parent_of(pid):
    """The parent of `pid` (a zombie too), or None once no process has that pid."""
    try:
        return int(pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError):
        return None


def test_a_spawner_killed_between_calls_is_reaped_at_once(sidecar_factory, tmp_path, mark):
    sc = start(sidecar_factory, tmp_path, mark, graphify=True)
    assert result(sc.rpc("graphify.status")) == {"ready": True, "bin": "graphify"}
    gone = kill_spawner(sc)
    # No call is in flight, and none comes: the sidecar reaps it all the same.
    wait_until(lambda: parent_of(gone) != sc.proc.pid, "the killed spawner is left a zombie of the sidecar")
    sc.wait_for_log("the spawner has gone")
    assert "started the spawner again" not in sc.stdout()
    assert result(sc.rpc("graphify.status")) == {"ready": True, "bin": "graphify"}
    sc.wait_for_log("started the spawner again")


# An MCP server that goes with a killed spawner, in the handshake or while its tools are listed:
# mcp.server.test says so as the other calls do.
@pytest.mark.parametrize("mode, waits_for", [("never", "initialize"), ("mute-list", "tools/list")])
def test_an_mcp_server_lost_with_the_spawner_says_spawner_gone(sidecar_factory, tmp_path, mark, mode, waits_for):
    sc = start(sidecar_factory, tmp_path, mark)
    log = tmp_path / "mcp.log"
    write(tmp_path / "ws" / ".orvikflow" / "mcp-servers.yaml", json.dumps({"servers": {"lost": {
        "transport": "stdio", "command": sys.executable,
        "args": [str(FAKES / "fake_mcp_stdio.py"), mode, "--log", str(log)]}}}))
    call = open_rpc(sc, "mcp.server.test", {"serverId": "lost", "workspaceRoot": str(tmp_path / "ws")})
    wait_until(lambda: log.exists() and f'"{waits_for}"' in log.read_text(), f"no {waits_for} reached the server",
               timeout=20)
    kill_spawner(sc)
    answer = answer_of(call)
    call.close()
    assert answer["error"]["message"].startswith("spawner gone: "), answer
    none_of_ours_within(mark, 2)
    assert result(sc.rpc("ping"))["status"] == "ok"


def test_the_output_tail_is_the_end_of_the_joined_output(sidecar_factory, tmp_path, mark):
    # Standard output, then standard error: 1,000 "o", then 999 "y", a three-byte character and
    # 7,998 "z". The last 8,000 bytes would begin inside the character, so the tail is the z's.
    sc = start(sidecar_factory, tmp_path, mark, tools=("sh", "head", "tr", "printf"))
    graphify = tmp_path / "bin" / "graphify"
    graphify.write_text('#!/bin/sh\n[ "$1" = --version ] && exit 0\n'
                        "head -c 1000 /dev/zero | tr '\\0' o\n"
                        "{ head -c 999 /dev/zero | tr '\\0' y; printf '\\342\\202\\254'; "
                        "head -c 7998 /dev/zero | tr '\\0' z; } >&2\n")
    graphify.chmod(0o755)
    answer = result(sc.rpc("graphify.run", {"args": [], "cwd": str(tmp_path)}))
    assert answer["logTail"] == "z" * 7998
