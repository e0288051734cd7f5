"""graphify.status, graphify.run and graphify.project.query from the wire, with the fake graphify
in its shipped layouts or on a search path of our own."""

import json
import os
import threading
import time

import pytest

from conftest import HARNESS_BIN
from runtime_support import log_lines, search_path, ship_graphify
from storage_helpers import error, result

QUESTIONS = ["Where are the routes?", "Which handlers exist?"]


@pytest.fixture
def ext(tmp_path):
    root = tmp_path / "ext"
    root.mkdir()
    return root


def start(sidecar_factory, tmp_path, ext=None, env=None, probe_ms=None, **shims):
    """The sidecar with the fake's search path; with `probe_ms`, the build whose probes of how
    graphify starts are given that limit instead of the real one."""
    log = tmp_path / "graphify.log"
    full_env = {"PATH": search_path(tmp_path / "bin", **shims), "FAKE_GRAPHIFY_LOG": str(log),
                "PYTHONPATH": None}
    full_env.update(env or {})
    args = ["--extension-root", str(ext)] if ext is not None else []
    if probe_ms is None:
        return sidecar_factory(args=args, env=full_env), log
    return sidecar_factory(args=args + ["--runtime-probe-ms", str(probe_ms)], env=full_env, bin=HARNESS_BIN), log


@pytest.mark.parametrize("layout, converter, shims, program, pythonpath", [
    ("flat", False, {}, "python3", ["vendor/python"]),
    ("flat", True, {}, "python3", ["vendor/python", "vendor/python/converter"]),
    ("installed", False, {}, "python3", ["vendor/python"]),
    ("installed", True, {}, "python3", ["vendor/python", "vendor/python/converter"]),
    ("nested", False, {}, "python3", ["vendor/python/graphify"]),
    ("nested", True, {}, "python3", ["vendor/python/graphify", "vendor/python/converter"]),
    ("flat", False, {"python3": "fail", "python": "ok"}, "python", ["vendor/python"]),
    # A shipped graphify wins over a graphify program on the search path.
    ("flat", False, {"graphify": True}, "python3", ["vendor/python"]),
])
def test_shipped_layouts_run_with_their_search_path(sidecar_factory, tmp_path, ext, layout,
                                                     converter, shims, program, pythonpath):
    ship_graphify(ext, layout, converter)
    sc, log = start(sidecar_factory, tmp_path, ext, **shims)
    assert result(sc.rpc("graphify.status")) == {"ready": True, "bin": program}
    work = tmp_path / "work"
    work.mkdir()
    answer = result(sc.rpc("graphify.run", {"args": ["x", "--y", "z w"], "cwd": str(work)}))
    assert answer == {"ok": True, "logTail": "x --y z w\n", "message": None, "exitCode": 0}
    call = log_lines(log)[-1]
    assert call["argv"] == ["x", "--y", "z w"]
    assert call["cwd"] == str(work)
    assert call["pythonpath"] == ":".join(str(ext / p) for p in pythonpath)


@pytest.mark.parametrize("shims, env, ready", [
    # Nothing shipped: a graphify program on the search path, unchanged environment.
    ({"graphify": True}, {}, {"ready": True, "bin": "graphify"}),
    # Nothing shipped, no program: python3 that can run the module from the inherited path.
    ({}, {"PYTHONPATH": "@site"}, {"ready": True, "bin": "python3"}),
    # The interpreter named "python" is not tried for an installed module.
    ({"python3": "fail", "python": "ok"}, {"PYTHONPATH": "@site"}, {"ready": False, "bin": None}),
    ({}, {}, {"ready": False, "bin": None}),
    ({"python3": None}, {}, {"ready": False, "bin": None}),
])
def test_installed_tools_and_none(sidecar_factory, tmp_path, ext, shims, env, ready):
    site = tmp_path / "site"
    ship_graphify(site, "flat")
    env = {k: str(site / "vendor" / "python") if v == "@site" else v for k, v in env.items()}
    sc, log = start(sidecar_factory, tmp_path, ext, env=env, **shims)
    assert result(sc.rpc("graphify.status")) == ready
    run = sc.rpc("graphify.run", {"args": ["hello"], "cwd": str(tmp_path)})
    if not ready["ready"]:
        assert error(run) == {"code": -32602, "message": "Graphify runtime not available"}
        return
    assert result(run)["logTail"] == "hello\n"
    assert log_lines(log)[-1]["pythonpath"] == env.get("PYTHONPATH")


@pytest.mark.parametrize("shims", [
    {"python3": None, "graphify": True},
    {"python3": "fail", "python": "fail", "graphify": True},
])
def test_shipped_graphify_without_an_interpreter_fails(sidecar_factory, tmp_path, ext, shims):
    ship_graphify(ext, "flat")
    sc, _ = start(sidecar_factory, tmp_path, ext, **shims)
    want = {"code": -32602, "message": "Python 3.10+ is required for Graphify."}
    assert error(sc.rpc("graphify.status")) == want
    assert error(sc.rpc("graphify.run", {"args": [], "cwd": str(tmp_path)})) == want


def hanging_graphify(folder):
    """A graphify on the search path whose --version never answers."""
    program = folder / "graphify"
    program.write_text('#!/bin/sh\n[ "$1" = --version ] && exec /bin/sleep 600\nexit 1\n')
    program.chmod(0o755)


# The probes' limit in the tests that wait one out (the real one is 30 s).
PROBE_LIMIT_MS = 1500


def test_a_probe_that_runs_out_of_time_counts_as_a_failed_one(sidecar_factory, tmp_path):
    """Each case waits out the probe's limit once, all three at the same time."""
    site = tmp_path / "site"
    ship_graphify(site, "flat")

    def shipped_with_a_hanging_interpreter(root):
        ship_graphify(root / "ext", "flat")
        sc, _ = start(sidecar_factory, root, root / "ext", probe_ms=PROBE_LIMIT_MS, python3="hang", python=None)
        return sc, "error", {"code": -32602, "message": "Python 3.10+ is required for Graphify."}, "python3 --version"

    def a_hanging_graphify_alone(root):
        (root / "ext").mkdir(parents=True)
        sc, _ = start(sidecar_factory, root, root / "ext", probe_ms=PROBE_LIMIT_MS, python3=None)
        hanging_graphify(root / "bin")
        return sc, "result", {"ready": False, "bin": None}, "graphify --version"

    def a_hanging_graphify_beside_the_module(root):
        (root / "ext").mkdir(parents=True)
        sc, _ = start(sidecar_factory, root, root / "ext", probe_ms=PROBE_LIMIT_MS,
                      env={"PYTHONPATH": str(site / "vendor" / "python")})
        hanging_graphify(root / "bin")
        return sc, "result", {"ready": True, "bin": "python3"}, "graphify --version"

    cases = [make(tmp_path / make.__name__) for make in (
        shipped_with_a_hanging_interpreter, a_hanging_graphify_alone, a_hanging_graphify_beside_the_module)]
    answers = [None] * len(cases)

    def ask(i, sc):
        answers[i] = sc.rpc("graphify.status")

    started = time.monotonic()
    asking = [threading.Thread(target=ask, args=(i, sc)) for i, (sc, *_) in enumerate(cases)]
    for thread in asking:
        thread.start()
    for thread in asking:
        thread.join()
    # Each answer came once the limit had passed, and not from the real limit of 30 s.
    assert PROBE_LIMIT_MS / 1000 <= time.monotonic() - started < 20
    for (sc, kind, want, command), answer in zip(cases, answers):
        assert (error(answer) if kind == "error" else result(answer)) == want, command
        assert command in sc.wait_for_log("availability check timed out")


def test_without_an_extension_root(sidecar_factory, tmp_path):
    sc, _ = start(sidecar_factory, tmp_path, graphify=True)
    want = {"code": -32602, "message": "--extension-root not configured"}
    assert error(sc.rpc("graphify.status")) == want
    assert error(sc.rpc("graphify.run", {"args": [], "cwd": str(tmp_path)})) == want
    q = {"dataRoot": str(tmp_path), "projectName": "web", "questions": []}
    assert error(sc.rpc("graphify.project.query", q)) == {
        "code": -32602, "message": "questions must not be empty"}


@pytest.fixture
def shipped(sidecar_factory, tmp_path, ext):
    ship_graphify(ext, "flat")
    return start(sidecar_factory, tmp_path, ext, env={"FAKE_GRAPHIFY_STATUS": "2"})


def test_failed_exit_answers_with_the_output(shipped, tmp_path):
    sc, _ = shipped
    assert result(sc.rpc("graphify.run", {"args": ["a"], "cwd": str(tmp_path)})) == {
        "ok": False, "logTail": "a\n", "message": "process exited with code 2", "exitCode": 2}


def processes_with(marker, sc):
    """Pids of live processes whose environment holds `marker`, other than the sidecar `sc` and
    the spawner it forked (both carry the sidecar's environment)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if int(entry) == sc.proc.pid or os.readlink(f"/proc/{entry}/exe") == os.path.realpath(sc.proc.args[0]):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker.encode() in f.read().split(b"\0"):
                    with open(f"/proc/{entry}/stat") as s:
                        if s.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X"):
                            found.append(int(entry))
        except OSError:
            pass
    return found


def test_time_out_answers_at_once_and_leaves_no_process(shipped, tmp_path):
    sc, log = shipped
    started = time.monotonic()
    answer = result(sc.rpc("graphify.run", {"args": ["sleep"], "cwd": str(tmp_path), "timeoutMs": 1500}))
    took = time.monotonic() - started
    assert answer == {"ok": False, "logTail": "", "message": "process timed out", "exitCode": None}
    assert 1.5 <= took < 10
    marker = f"FAKE_GRAPHIFY_LOG={log}"
    deadline = time.monotonic() + 5
    while processes_with(marker, sc) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert processes_with(marker, sc) == [], "the fake graphify still runs"


def test_an_abandoned_run_ends_the_fake(shipped, tmp_path):
    sc, log = shipped
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "graphify.run",
                       "params": {"args": ["sleep"], "cwd": str(tmp_path)}}).encode()
    s = sc.connect()
    s.sendall(b"POST /rpc HTTP/1.1\r\nHost: x\r\nx-sidecar-token: %s\r\nContent-Type: application/json\r\n"
              b"Content-Length: %d\r\n\r\n%s" % (sc.secret.encode(), len(body), body))
    deadline = time.monotonic() + 10
    while not any(c["argv"] == ["sleep"] for c in log_lines(log)) and time.monotonic() < deadline:
        time.sleep(0.05)
    marker = f"FAKE_GRAPHIFY_LOG={log}"
    assert processes_with(marker, sc), "the fake never started"
    s.close()
    deadline = time.monotonic() + 5
    while processes_with(marker, sc) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert processes_with(marker, sc) == [], "the abandoned run's fake still runs"


@pytest.mark.parametrize("limit", [{"timeoutMs": 18446744073709551615}, {"timeoutMs": None}, {},
                                   {"timeoutMs": 9223372036854775808}])
def test_the_largest_time_limit_and_the_default_mean_no_quick_time_out(shipped, tmp_path, limit):
    sc, _ = shipped
    params = {"args": ["--version"], "cwd": str(tmp_path), **limit}
    assert result(sc.rpc("graphify.run", params)) == {
        "ok": True, "logTail": "graphify 0.1\n", "message": None, "exitCode": 0}


def test_a_missing_working_folder_is_a_spawn_failure(shipped, tmp_path):
    sc, _ = shipped
    err = error(sc.rpc("graphify.run", {"args": [], "cwd": str(tmp_path / "nowhere")}))
    assert err["code"] == -32603
    assert err["message"].startswith("failed to spawn python3: "), err


@pytest.mark.parametrize("params, message", [
    (None, "invalid type: null, expected struct GraphifyRunParams"),
    ({"cwd": "/"}, "missing field `args`"),
    ({"args": [], "cwd": "/", "timeoutMs": -1}, "invalid value: integer `-1`, expected u64"),
    ({"args": [1], "cwd": "/"}, "invalid type: integer `1`, expected a string"),
    ({"args": ["a", "b\u0000c"], "cwd": "/"}, "graphify argument holds a NUL character"),
])
def test_run_params_are_checked(shipped, params, message):
    sc, _ = shipped
    err = error(sc.rpc("graphify.run", params) if params is not None else sc.rpc("graphify.run"))
    assert (err["code"], err["message"]) == (-32602, message)


@pytest.fixture
def project(shipped, tmp_path):
    out = tmp_path / "data" / "projects" / "web" / "graphify-out"
    out.mkdir(parents=True)
    (out / "graph.json").write_text("{}", encoding="utf-8")
    return shipped[0], shipped[1], out / "graph.json"


def query(sc, tmp_path, questions, name="web"):
    return sc.rpc("graphify.project.query",
                  {"dataRoot": str(tmp_path / "data"), "projectName": name, "questions": questions})


def test_project_query_answers_each_question_in_order(project, tmp_path):
    sc, log, graph = project
    assert result(query(sc, tmp_path, QUESTIONS)) == {
        "projectName": "web",
        "answers": [{"question": q, "answer": f"answer to {q} from {graph}\n(stderr)"} for q in QUESTIONS],
    }
    calls = log_lines(log)
    assert [c["argv"] for c in calls if c["argv"][0] == "query"] == [
        ["query", q, "--graph", str(graph)] for q in QUESTIONS]
    assert calls[-1]["cwd"] == str(sc.tmp)


def test_a_question_holding_a_nul_is_refused_before_any_is_asked(project, tmp_path):
    sc, log, _ = project
    assert error(query(sc, tmp_path, ["first", "sec\u0000ond"])) == {
        "code": -32602, "message": "question holds a NUL character"}
    assert not log.exists() or [c for c in log_lines(log) if c["argv"][0] == "query"] == []


def test_a_failing_question_fails_the_whole_query(project, tmp_path):
    sc, _, _ = project
    assert error(query(sc, tmp_path, ["first", "please fail"])) == {
        "code": -32603, "message": "process exited with code 3"}


@pytest.mark.parametrize("name", ["", "  ", ".", "..", "../web", "a/b", "a\\b", "we\tb"])
def test_unsafe_project_names(project, tmp_path, name):
    sc, _, _ = project
    assert error(query(sc, tmp_path, QUESTIONS, name)) == {
        "code": -32602, "message": f"unsafe project name: {name}"}


def test_a_project_without_graph_json(project, tmp_path):
    sc, _, _ = project
    (tmp_path / "data" / "projects" / "api" / "graphify-out").mkdir(parents=True)
    assert error(query(sc, tmp_path, QUESTIONS, "api")) == {
        "code": -32602, "message": "graph.json not found for project api"}
