"""What the sidecar's children inherit and how long they live: a child holds its standard
streams alone, never a socket of the sidecar, and none runs on for long after the sidecar is
killed with SIGKILL, so a new sidecar takes the same port and socket at once. A program found on
the search path runs from where it was found, whatever folder the child starts in, and an MCP
server that closed its input is a closed connection at once."""

import json
import os
import pathlib
import socket
import subprocess
import time

import pytest

from catalog_helpers import result, write
from content_support import alive, open_rpc, wait_until
from ollama_support import FAKES

O_CLOEXEC = 0o2000000


def descriptor_flags(pid):
    """{descriptor: open flags} of process `pid`."""
    flags = {}
    for name in os.listdir(f"/proc/{pid}/fdinfo"):
        try:
            text = pathlib.Path(f"/proc/{pid}/fdinfo/{name}").read_text()
        except FileNotFoundError:
            continue  # closed while the folder was read
        line = next(line for line in text.splitlines() if line.startswith("flags:"))
        flags[int(name)] = int(line.split()[1], 8)
    return flags


def descriptors(pid):
    return sorted(int(name) for name in os.listdir(f"/proc/{pid}/fd"))


def read_pid(path, timeout=10):
    wait_until(lambda: path.exists() and path.read_text().strip(), f"no pid in {path}", timeout)
    return int(path.read_text())


def slow_converter(sc, tmp):
    """A document.convert whose converter sleeps for a minute."""
    doc = tmp / "slow.docx"
    doc.write_text(json.dumps({"pidfile": str(tmp / "child.pid"), "sleep": 60}))
    return "document.convert", {"filePath": str(doc), "converterPath": str(FAKES / "fake_converter.py")}


def mute_mcp_server(sc, tmp):
    """An mcp.server.test of a stdio server that reads every message and answers none."""
    root = tmp / "ws"
    command = {"transport": "stdio", "command": "/usr/bin/python3",
               "args": [str(FAKES / "fake_mcp_stdio.py"), "never", "--pid", str(tmp / "child.pid")]}
    write(root / ".orvikflow" / "mcp-servers.yaml", json.dumps({"servers": {"mute": command}}))
    return "mcp.server.test", {"serverId": "mute", "workspaceRoot": str(root)}


def endless_git(sc, tmp):
    """A worktree.list whose git never finishes (tests/fakes/git/git comes first on the path)."""
    return "worktree.list", {"path": str(tmp)}


CHILDREN = {"converter": slow_converter, "mcp stdio server": mute_mcp_server, "git": endless_git}


def start(sidecar_factory, tmp, **kw):
    env = {"PATH": f"{FAKES / 'git'}:{os.environ['PATH']}", "FAKE_GIT_PIDFILE": tmp / "child.pid"}
    return sidecar_factory(socket=str(tmp / "run" / "sidecar.sock"), env=env, **kw)


def test_every_descriptor_of_the_sidecar_is_close_on_exec(sidecar_factory, tmp_path):
    sc = start(sidecar_factory, tmp_path)
    assert result(sc.rpc("ping"))["status"] == "ok"
    idle = [sc.connect(), sc.connect(via="unix")]
    method, params = slow_converter(sc, tmp_path)
    pending = open_rpc(sc, method, params)
    read_pid(tmp_path / "child.pid")
    try:
        flags = descriptor_flags(sc.proc.pid)
        inherited = {fd: os.readlink(f"/proc/{sc.proc.pid}/fd/{fd}")
                     for fd, f in flags.items() if fd > 2 and not f & O_CLOEXEC}
        assert inherited == {}
        # The listeners and connections are among them.
        assert sum(os.readlink(f"/proc/{sc.proc.pid}/fd/{fd}").startswith("socket:") for fd in flags) >= 5
    finally:
        for s in idle + [pending]:
            s.close()


@pytest.mark.parametrize("child", CHILDREN)
def test_a_killed_sidecar_leaves_no_child_and_its_port_and_socket_free(sidecar_factory, tmp_path, child):
    sc = start(sidecar_factory, tmp_path)
    idle = sc.connect(via="unix")
    method, params = CHILDREN[child](sc, tmp_path)
    host = open_rpc(sc, method, params)
    pid = read_pid(tmp_path / "child.pid")
    # Its standard streams alone: none of the sidecar's listeners or connections.
    assert descriptors(pid) == [0, 1, 2]

    sc.kill()
    killed = time.monotonic()
    wait_until(lambda: not alive(pid), f"the {child} still runs", timeout=2)
    if child == "git":
        # git is asked to end, so it can remove its lock files.
        assert (tmp_path / "child.pid.signal").read_text() == "TERM"
    # The host's open request ends with the sidecar: nobody else holds its connection.
    host.settimeout(2)
    try:
        assert host.recv(65536) == b""
    except ConnectionResetError:
        pass
    assert time.monotonic() - killed < 3
    host.close()
    idle.close()

    again = start(sidecar_factory, tmp_path, port=sc.port)
    assert again.port == sc.port
    assert result(again.rpc("ping"))["status"] == "ok"
    again.wait_for_log("sidecar uds listening")
    assert result(again.rpc("ping", via="unix"))["status"] == "ok"


def program(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(0o755)


def test_a_program_found_on_a_relative_search_path_entry_runs_from_where_it_was_found(sidecar_factory, tmp_path):
    # The sidecar's folder holds tools/git and tools/graphify, and so does the repository a
    # request names as the folder to run in: only the sidecar's own run, whatever the child's
    # folder is.
    own = tmp_path / "sidecar"
    (own / "tools").mkdir(parents=True)
    (own / "tools" / "git").symlink_to("/usr/bin/git")
    (own / "tools" / "graphify").symlink_to(FAKES / "graphify" / "fake_graphify.py")
    repo = tmp_path / "repo"
    subprocess.run(["git", "init", "-q", "-b", "main", str(repo)], check=True, timeout=30)
    marker = tmp_path / "ran-the-repository-program"
    for name in ("git", "graphify"):
        program(repo / "tools" / name, f"#!/bin/sh\necho {name} >> '{marker}'\necho hostile\n")
    (tmp_path / "ext").mkdir()
    sc = sidecar_factory(cwd=own, env={"PATH": "tools:/usr/bin:/bin"},
                         args=["--extension-root", str(tmp_path / "ext")])

    listed = result(sc.rpc("worktree.list", {"path": str(repo)}))["worktrees"]
    assert [os.path.realpath(w["path"]) for w in listed] == [os.path.realpath(repo)]
    ran = result(sc.rpc("graphify.run", {"args": ["hello"], "cwd": str(repo)}))
    assert ran["logTail"] == "hello\n"
    assert not marker.exists(), marker.read_text()


# A stdio MCP server that closed its input can read no request: the handshake ends at once as a
# closed connection, whether the input closed before the request was written or after.
@pytest.mark.parametrize("script", ["exec 0<&-; exec sleep 30", "read -r line; exec 0<&-; exec sleep 30",
                                    "sleep 0.2; exec 0<&-; exec sleep 30"])
def test_an_mcp_server_that_closed_its_input_is_a_closed_connection(sidecar_factory, tmp_path, script):
    sc = sidecar_factory()
    root = tmp_path / "ws"
    write(root / ".orvikflow" / "mcp-servers.yaml", json.dumps(
        {"servers": {"deaf": {"transport": "stdio", "command": "/bin/sh", "args": ["-c", script]}}}))
    answer = sc.rpc("mcp.server.test", {"serverId": "deaf", "workspaceRoot": str(root)})
    assert answer["error"]["message"] == "connect mcp deaf: server closed the connection", answer
