"""The process: command line, start-up steps, port file, exit statuses and log events."""

import os
import socket
import stat

import pytest

from conftest import BIN


def test_help_goes_to_stdout_with_status_0(run_sidecar):
    r = run_sidecar(["--help"])
    assert r.returncode == 0
    for text in ("corvane-sidecar", "--port", "PORT", "--db-path", "DB_PATH", "--port-file", "PORT_FILE",
                 "--secret", "SECRET", "--socket-file", "SOCKET_FILE", "--extension-root", "EXTENSION_ROOT",
                 "Shared secret \u2014 requests must supply this via X-Sidecar-Token header",
                 "Unix domain socket or Windows named pipe path for host IPC",
                 "Path to the VS Code extension root (bundled Python + tools)"):
        assert text in r.stdout
    assert r.stderr == ""


@pytest.mark.parametrize("args", [
    ["--port", "65536"], ["--port", "-1"], ["--port", "word"], ["--port", "1.5"], ["--port", ""],
    ["--port"], ["--no-such-option", "1"], ["positional"], ["-p", "1"], ["--version"],
])
def test_usage_errors_exit_2_before_anything_is_opened(run_sidecar, tmp_path, args):
    db = tmp_path / "db" / "data.db"
    r = run_sidecar(args + ["--db-path", str(db)])
    assert r.returncode == 2, r
    assert r.stderr.strip()
    assert r.stdout == ""
    assert not db.parent.exists()


def test_port_zero_writes_the_chosen_port_as_bare_digits(sidecar):
    text = sidecar.port_file.read_bytes()
    assert text.isdigit() and not text.startswith(b"0")
    assert int(text) == sidecar.port != 0
    out = sidecar.wait_for_log("wrote port file")
    assert f"sidecar listening port={sidecar.port}" in out


def test_port_file_is_replaced_whole(sidecar_factory, tmp_path):
    pf = tmp_path / "port"
    pf.write_text("123456789012345\n")
    sc = sidecar_factory(port_file=pf)
    assert pf.read_text() == str(sc.port)


def test_listens_on_loopback_only_at_the_requested_port(sidecar_factory):
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    sc = sidecar_factory(port=port)
    assert sc.port == port
    assert sc.rpc("ping")["result"]["status"] == "ok"


def test_port_in_use_is_fatal_after_the_database_folder_exists(run_sidecar, tmp_path):
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    port = holder.getsockname()[1]
    db = tmp_path / "dbdir" / "data.db"
    try:
        r = run_sidecar(["--port", str(port), "--secret", "s", "--db-path", str(db)])
    finally:
        holder.close()
    assert r.returncode == 1
    assert r.stderr.startswith("Error: ") and "Address already in use" in r.stderr
    assert db.parent.is_dir()
    assert "sidecar listening" not in r.stdout


def test_port_file_in_a_missing_folder_is_fatal_after_listening(run_sidecar, tmp_path):
    pf = tmp_path / "missing" / "port"
    r = run_sidecar(["--secret", "s", "--port-file", str(pf), "--db-path", str(tmp_path / "d.db")])
    assert r.returncode == 1
    assert r.stderr.startswith("Error: ") and "No such file or directory" in r.stderr
    assert "sidecar listening" in r.stdout
    assert not pf.parent.exists()


def test_a_port_file_that_names_a_folder_is_fatal_and_leaves_nothing_beside_it(run_sidecar, tmp_path):
    pf = tmp_path / "run" / "port"
    pf.mkdir(parents=True)
    r = run_sidecar(["--secret", "s", "--port-file", str(pf), "--db-path", str(tmp_path / "d.db")])
    assert r.returncode == 1
    assert r.stderr.startswith("Error: ") and "Is a directory" in r.stderr
    # Nothing but the folder that was there already; the database is the start-up's own.
    assert os.listdir(pf.parent) == ["port"] and os.listdir(pf) == []


def test_database_folder_that_cannot_be_created_is_fatal(run_sidecar, tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    r = run_sidecar(["--secret", "s", "--db-path", str(blocker / "sub" / "data.db")])
    assert r.returncode == 1
    assert r.stderr.startswith("Error: ")


def test_no_db_path_uses_corvane_orvik_under_xdg_data_home(run_sidecar, tmp_home, tmp_path):
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    port = holder.getsockname()[1]
    try:
        # Ends at the bind (port taken), after the database folder was made.
        r = run_sidecar(["--port", str(port)])
    finally:
        holder.close()
    assert r.returncode == 1
    assert (tmp_home / ".local" / "share" / "corvane-orvik").is_dir()


def test_relative_db_path_is_resolved_against_the_working_directory(run_sidecar, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    port = holder.getsockname()[1]
    try:
        r = run_sidecar(["--port", str(port), "--db-path", "rel/sub/data.db"], cwd=work)
    finally:
        holder.close()
    assert r.returncode == 1
    assert (work / "rel" / "sub").is_dir()


def test_no_secret_warns_and_the_secret_is_never_logged(sidecar_factory):
    sc = sidecar_factory(secret=None)
    out = sc.wait_for_log("sidecar listening")
    assert "warn" in out and "every request will be refused" in out
    sc2 = sidecar_factory(secret="very-secret-token-123")
    sc2.rpc("ping")
    sc2.rpc("nope")
    out2 = sc2.wait_for_log("incoming RPC request")
    assert "very-secret-token-123" not in out2 + sc2.stderr()
    assert "every request will be refused" not in out2


@pytest.mark.parametrize("level, shows_debug", [
    (None, True),
    ("info", False),
    ("warn", False),
    ("debug", True),
    ("corvane_sidecar=info", False),
    ("not a filter", True),
    ("info,bogus=loud", True),
    ("=", True),
])
def test_log_filter_from_the_environment(sidecar_factory, level, shows_debug):
    sc = sidecar_factory(env={"SPDLOG_LEVEL": level})
    sc.rpc("ping")
    # The log is written by a thread of its own: a line may reach stdout after the answer.
    if level != "warn":
        sc.wait_for_log("sidecar listening")
    if shows_debug:
        sc.wait_for_log("incoming RPC request")
    else:
        assert "incoming RPC request" not in sc.stdout()
    assert ("sidecar listening" in sc.stdout()) == (level != "warn")


@pytest.mark.parametrize("args,status,stream,text", [
    (["--secret=", "--help"], 0, "stdout", "Shared secret"),
    (["--port-file=", "--help"], 0, "stdout", "Shared secret"),
    (["--port=", "--secret", "k"], 2, "stderr", "invalid value ''"),
])
def test_an_empty_option_value_leaves_the_next_argument_alone(run_sidecar, tmp_path, args, status, stream, text):
    db = tmp_path / "db" / "data.db"
    r = run_sidecar(args + ["--db-path", str(db)], timeout=60)
    assert r.returncode == status, r
    assert text in getattr(r, stream)
    assert "--secret'" not in r.stderr
    assert not db.parent.exists()


@pytest.mark.parametrize("args", [["--secret="], ["--secret", ""]])
def test_an_empty_secret_counts_as_none(sidecar_factory, args):
    sc = sidecar_factory(secret=None, args=args)
    out = sc.wait_for_log("sidecar listening")
    assert out.count("every request will be refused") == 1
    for token in ("", "x"):
        resp = sc.request("POST", "/rpc", {"jsonrpc": "2.0", "id": 1, "method": "ping"}, token=token)
        assert resp.status == 401, token


@pytest.mark.parametrize("args", [["--db-path", ":memory:"], ["--db-path", ""], ["--db-path="]])
def test_a_database_that_keeps_nothing_is_refused_before_listening(run_sidecar, tmp_path, args):
    pf = tmp_path / "port"
    r = run_sidecar(["--secret", "s", "--port-file", str(pf)] + args)
    assert r.returncode == 1, r
    assert r.stderr.startswith("Error: ") and "--db-path" in r.stderr
    assert "sidecar listening" not in r.stdout
    assert not pf.exists()


def test_a_db_path_that_looks_like_a_uri_is_a_plain_file_name(sidecar_factory, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    target = tmp_path / "u.db"
    sc = sidecar_factory(db_path=f"file:{target}", cwd=work)
    assert sc.rpc("ping")["result"]["status"] == "ok"
    assert (work / f"file:{target}").is_file()
    assert not target.exists()


def children_of(pid):
    """The pids whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def command_name(pid):
    """/proc/PID/comm; None for a process that has ended, which it may do at any moment."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


@pytest.mark.parametrize("form", ["separate", "joined"])
def test_the_secret_never_shows_in_the_process_list(sidecar_factory, form):
    """/proc/PID/cmdline, which every local user reads (ps -ef), of the sidecar and of the spawner
    it forked shows --secret followed by a mask; the secret still admits requests."""
    token = "tok-" + os.urandom(12).hex()
    if form == "separate":
        sc = sidecar_factory(secret=token)
    else:
        sc = sidecar_factory(secret=None, args=[f"--secret={token}"])
    assert sc.rpc("ping", token=token)["result"]["status"] == "ok"
    spawners = [pid for pid in children_of(sc.proc.pid) if command_name(pid) == "corvane-spawner"]
    assert len(spawners) == 1
    mask = "*" * len(token)
    for pid in (sc.proc.pid, *spawners):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().decode().split("\0")
        assert token not in " ".join(args)
        expected = ["--secret", mask] if form == "separate" else [f"--secret={mask}"]
        at = args.index(expected[0])
        assert args[at:at + len(expected)] == expected, args
        # The rest stands as the host wrote it.
        assert args[args.index("--port-file") + 1] == str(sc.port_file)
