"""Run commands against the real binary: runs and audit rows are put into its database with the
sqlite3 command, run folders are laid out by the tests themselves."""

import json
import os
import subprocess
import time

import pytest

from catalog_tree import error, result

INVALID_PARAMS = -32602
INTERNAL = -32603
STORAGE = 1001


def sql(sc, statement):
    subprocess.run(["sqlite3", "-cmd", ".timeout 5000", str(sc.db_path), statement],
                   check=True, capture_output=True)


def q(text):
    return "NULL" if text is None else "'" + str(text).replace("'", "''") + "'"


def make_run(run_id, workflow="wf", updated="2024-05-01T12:00:00+00:00", **extra):
    run = {"id": run_id, "workflowId": workflow}
    if "taskId" in extra:
        run["taskId"] = extra.pop("taskId")
    run.update({"status": extra.pop("status", "completed"), "initialInput": extra.pop("initialInput", "in"),
                "steps": extra.pop("steps", []), "createdAt": "2024-05-01T11:00:00+00:00",
                "updatedAt": updated})
    run.update(extra)
    return run


def run_insert(run):
    content = json.dumps(run, separators=(",", ":"), ensure_ascii=False)
    return ("INSERT OR REPLACE INTO workflow_runs (id, workflow_id, task_id, status, content, created_at, "
            f"updated_at) VALUES ({q(run['id'])}, {q(run['workflowId'])}, {q(run.get('taskId'))}, "
            f"{q(run['status'])}, {q(content)}, {q(run['createdAt'])}, {q(run['updatedAt'])});")


def put_runs(sc, *runs):
    sql(sc, "BEGIN;" + "".join(run_insert(r) for r in runs) + "COMMIT;")


def put_audit(sc, audit_id, run_id, step, use_cloud=1):
    sql(sc, "INSERT INTO outbound_audit (id, run_id, step_index, node_id, agent_id, model, use_cloud, "
            "masked_payload, replacement_map, created_at) VALUES "
            f"({q(audit_id)}, {q(run_id)}, {step}, 'n{step}', 'agent', 'gpt', {use_cloud}, 'masked <ID_1>', "
            "'{\"<ID_1>\":\"secret\"}', '2024-05-01T12:00:00+00:00');")


def write(path, data):
    """Writes text or bytes (run folders hold files that are not UTF-8)."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode())


STEP = {"nodeId": "n1", "agentId": "writer", "agentName": "Writer", "status": "completed", "input": "i",
        "output": "o", "startedAt": "2024-05-01T11:00:00+00:00", "completedAt": "2024-05-01T11:00:01+00:00"}


def test_run_get_returns_the_stored_run_with_sorted_keys(sidecar):
    run = make_run("r1", taskId="T-1", steps=[STEP], initialInput="ünï \"q\"\n")
    put_runs(sidecar, run, make_run(".."))
    resp = sidecar.post_json("/rpc", {"jsonrpc": "2.0", "id": 1, "method": "workflow.run.get",
                                      "params": {"id": "r1"}})
    got = resp.json()["result"]
    assert got == run
    assert list(got) == sorted(run)
    assert list(got["steps"][0]) == sorted(STEP)
    assert result(sidecar.rpc("workflow.run.get", {"id": "missing"})) is None
    # No id rule here: ".." is only a key that finds its row.
    assert result(sidecar.rpc("workflow.run.get", {"id": ".."}))["id"] == ".."
    assert result(sidecar.rpc("workflow.run.get", ["r1"])) == run


@pytest.mark.parametrize("params, message", [
    (None, "invalid type: null, expected struct WorkflowRunGetParams"),
    ([], "invalid length 0, expected struct WorkflowRunGetParams with 1 element"),
    (["a", "b"], "invalid length 2, expected fewer elements in array"),
    ({}, "missing field `id`"),
    ({"id": 5}, "invalid type: integer `5`, expected a string"),
])
def test_run_get_refuses_bad_params(sidecar, params, message):
    e = error(sidecar.rpc("workflow.run.get", params))
    assert e == {"code": INVALID_PARAMS, "message": message}


def stamp(i):
    return f"2024-05-01T12:{i // 60:02d}:{i % 60:02d}+00:00"


def test_run_list_orders_newest_first_and_bounds_the_limit(sidecar):
    runs = [make_run(f"r{i:03d}", workflow="wf-a" if i % 2 else "wf-b", updated=stamp(i)) for i in range(120)]
    put_runs(sidecar, *runs)
    newest_first = [r["id"] for r in sorted(runs, key=lambda r: r["updatedAt"], reverse=True)]

    def ids(params):
        return [r["id"] for r in result(sidecar.rpc("workflow.run.list", params))["runs"]]

    assert ids({}) == newest_first[:50]
    assert ids([]) == newest_first[:50]
    assert ids({"limit": None, "workflowId": None, "runsDir": None}) == newest_first[:50]
    assert ids({"limit": 0}) == newest_first[:1]
    assert ids({"limit": 500}) == newest_first[:100]
    assert ids({"limit": 7}) == newest_first[:7]
    wf_b = [i for i in newest_first if int(i[1:]) % 2 == 0]
    assert ids({"workflowId": "wf-b"}) == wf_b[:50]
    assert ids(["wf-b", 5]) == wf_b[:5]
    assert ids({"workflowId": "WF-B"}) == []
    listed = result(sidecar.rpc("workflow.run.list", {"limit": 1}))
    assert list(listed) == ["runs"]
    assert listed["runs"][0] == runs[119]


@pytest.mark.parametrize("params, message_start", [
    (None, "invalid type: null, expected struct WorkflowRunListParams"),
    ({"limit": -1}, "invalid value: integer `-1`, expected u64"),
    ({"limit": 1.5}, "invalid type: floating point `1.5`, expected u64"),
    (["wf", 1, None, 4], "invalid length 4, expected fewer elements in array"),
])
def test_run_list_refuses_bad_params(sidecar, params, message_start):
    e = error(sidecar.rpc("workflow.run.list", params))
    assert e["code"] == INVALID_PARAMS
    assert e["message"].startswith(message_start), e


def test_run_list_with_runs_dir_tells_which_runs_have_a_checkpoint(sidecar):
    runs_dir = sidecar.tmp / "runs"
    write(runs_dir / "with" / "state.json", "{}")
    (runs_dir / "dir" / "state.json").mkdir(parents=True)
    write(runs_dir / "tmp-only" / "state.json.tmp", "{}")
    put_runs(sidecar,
             make_run("with", updated=stamp(4)),
             make_run("dir", updated=stamp(3)),
             make_run("tmp-only", updated=stamp(2)),
             make_run("stale", updated=stamp(1), hasCheckpoint=True))
    listed = result(sidecar.rpc("workflow.run.list", {"runsDir": str(runs_dir)}))["runs"]
    assert [(r["id"], r["hasCheckpoint"]) for r in listed] == [
        ("with", True), ("dir", False), ("tmp-only", False), ("stale", False)]
    plain = result(sidecar.rpc("workflow.run.list", {}))["runs"]
    assert [r.get("hasCheckpoint") for r in plain] == [None, None, None, True]
    assert "hasCheckpoint" not in plain[0]
    # Listing stores nothing.
    assert result(sidecar.rpc("workflow.run.get", {"id": "stale"}))["hasCheckpoint"] is True


def lay_out_run(run):
    write(run / "manifest.json", '{\n  "runId": "r1",\n  "workflowId": "wf",\n  "stepCount": 1\n}')
    write(run / "state.json", "{}")
    write(run / "outputs" / "step-00-agent-a.md", "hello ✓")
    write(run / "outputs" / "step-01-tool-t.json", "x" * 10000)
    write(run / "outputs" / "binary.bin", b"\xff\xfe\x00")
    write(run / "outputs" / "sub" / "inner.md", "not listed")


def test_run_trace_gathers_the_run_folder(sidecar):
    runs_dir = sidecar.tmp / "runs"
    run = runs_dir / "r1"
    lay_out_run(run)
    write(sidecar.tmp / "secret.txt", "outside the run")
    os.symlink(sidecar.tmp / "secret.txt", run / "outputs" / "linked.md")
    write(run / "actions.jsonl",
          '{"timestamp":"t1","runId":"r1","stage":"step_start","stepIndex":0}\n'
          "\n   \n"
          '{"timestamp":"t2","runId":"r1","stage":"run_complete","status":"completed"}\r\n')

    resp = sidecar.post_json("/rpc", {"jsonrpc": "2.0", "id": 1, "method": "workflow.run.trace",
                                      "params": {"id": "r1", "runsDir": str(runs_dir)}})
    trace = resp.json()["result"]
    assert list(trace) == ["actions", "manifest", "outputs", "runId"]
    assert trace["runId"] == "r1"
    assert trace["manifest"] == {"runId": "r1", "workflowId": "wf", "stepCount": 1}
    assert list(trace["manifest"]) == ["runId", "stepCount", "workflowId"]
    assert trace["actions"] == [
        {"timestamp": "t1", "runId": "r1", "stage": "step_start", "stepIndex": 0},
        {"timestamp": "t2", "runId": "r1", "stage": "run_complete", "status": "completed"}]
    assert sorted(trace["outputs"], key=lambda o: o["path"]) == [
        {"path": "outputs/step-00-agent-a.md", "preview": "hello ✓"},
        {"path": "outputs/step-01-tool-t.json", "preview": "x" * 8192 + "…"}]
    assert all(list(o) == ["path", "preview"] for o in trace["outputs"])


def test_run_trace_reads_a_run_whose_last_action_line_was_cut(sidecar):
    runs_dir = sidecar.tmp / "runs"
    write(runs_dir / "r1" / "actions.jsonl",
          '{"stage":"step_start"}\n{"stage":"step_complete"}\n{"stage":"step_pro'.encode())
    trace = result(sidecar.rpc("workflow.run.trace", {"id": "r1", "runsDir": str(runs_dir)}))
    assert trace == {"actions": [{"stage": "step_start"}, {"stage": "step_complete"}],
                     "manifest": None, "outputs": [], "runId": "r1"}


def test_run_trace_fails_on_a_complete_bad_action_line(sidecar):
    runs_dir = sidecar.tmp / "runs"
    write(runs_dir / "r1" / "actions.jsonl", '{"stage":"a"}\n{"stage": nope}\n{"stage":"c"}\n')
    e = error(sidecar.rpc("workflow.run.trace", {"id": "r1", "runsDir": str(runs_dir)}))
    assert e["code"] == INTERNAL
    assert e["message"].startswith("parse actions line: "), e


def test_run_trace_refusals(sidecar):
    runs_dir = sidecar.tmp / "runs" / "inner"
    write(sidecar.tmp / "runs" / "manifest.json", "{}")
    write(runs_dir / "file", "x")
    cases = [
        ({"id": "r1"}, INVALID_PARAMS, "missing field `runsDir`"),
        (["r1"], INVALID_PARAMS, "invalid length 1, expected struct WorkflowRunTraceParams with 2 elements"),
        (None, INVALID_PARAMS, "invalid type: null, expected struct WorkflowRunTraceParams"),
        ({"id": "..", "runsDir": str(runs_dir)}, INVALID_PARAMS, "unsafe run id: .."),
        ({"id": "a/b", "runsDir": str(runs_dir)}, INVALID_PARAMS, "unsafe run id: a/b"),
        ({"id": " ", "runsDir": str(runs_dir)}, INVALID_PARAMS, "run id is required"),
        ({"id": "nope", "runsDir": str(runs_dir)}, INVALID_PARAMS, "run folder not found: nope"),
        ({"id": "file", "runsDir": str(runs_dir)}, INVALID_PARAMS, "run folder not found: file"),
    ]
    for params, code, message in cases:
        assert error(sidecar.rpc("workflow.run.trace", params)) == {"code": code, "message": message}, params


def test_a_run_folder_that_is_a_link_is_never_followed(sidecar):
    """The run folder is the sidecar's own writing: one that is a link (to a folder laid out as a
    run, holding a secret) is no run folder for the trace, and no checkpoint for the listing."""
    runs_dir = sidecar.tmp / "runs"
    elsewhere = sidecar.tmp / "elsewhere"
    lay_out_run(elsewhere)
    write(elsewhere / "actions.jsonl", '{"stage": "secret"}\n')
    runs_dir.mkdir()
    os.symlink(elsewhere, runs_dir / "r1", target_is_directory=True)
    assert error(sidecar.rpc("workflow.run.trace", {"id": "r1", "runsDir": str(runs_dir)})) == {
        "code": INVALID_PARAMS, "message": "run folder not found: r1"}
    put_runs(sidecar, make_run("r1"))
    listed = result(sidecar.rpc("workflow.run.list", {"runsDir": str(runs_dir)}))["runs"]
    assert [(r["id"], r["hasCheckpoint"]) for r in listed] == [("r1", False)]
    # The runs folder itself is the request's, used as given.
    os.symlink(runs_dir, sidecar.tmp / "runs-link", target_is_directory=True)
    lay_out_run(runs_dir / "r2")
    assert result(sidecar.rpc("workflow.run.trace", {"id": "r2", "runsDir": str(sidecar.tmp / "runs-link")}))[
        "manifest"]["runId"] == "r1"


def fifo(path):
    os.mkfifo(path)


def zero_link(path):
    os.symlink("/dev/zero", path)


def huge(path):
    with open(path, "wb") as f:
        f.truncate(64 * 1024 * 1024 + 1)


def outside_folder(path):
    outside = path.parent.parent.parent / "outside"
    write(outside / "shadow", "root:secret")
    os.symlink(outside, path, target_is_directory=True)


@pytest.mark.parametrize("name,plant,key,empty", [
    ("manifest.json", fifo, "manifest", None),
    ("actions.jsonl", fifo, "actions", []),
    ("manifest.json", zero_link, "manifest", None),
    ("actions.jsonl", zero_link, "actions", []),
    ("manifest.json", huge, "manifest", None),
    ("outputs", outside_folder, "outputs", []),
])
def test_run_trace_reads_only_plain_files_inside_the_run(sidecar, name, plant, key, empty):
    runs_dir = sidecar.tmp / "runs"
    run = runs_dir / "r1"
    (run).mkdir(parents=True)
    plant(run / name)
    t0 = time.monotonic()
    trace = result(sidecar.rpc("workflow.run.trace", {"id": "r1", "runsDir": str(runs_dir)}))
    assert time.monotonic() - t0 < 5, "a read that blocks would never end"
    assert trace[key] == empty
    assert "secret" not in json.dumps(trace)
    if plant is huge:
        sidecar.wait_for_log("run file too large to read")
    assert result(sidecar.rpc("ping"))["status"] == "ok"


def test_run_delete_removes_the_run_its_audit_and_its_folder(sidecar):
    runs_dir = sidecar.tmp / "runs"
    lay_out_run(runs_dir / "r1")
    write(runs_dir / "r2" / "manifest.json", "{}")
    put_runs(sidecar, make_run("r1"), make_run("r2"))
    put_audit(sidecar, "a1", "r1", 0)
    put_audit(sidecar, "a2", "r1", 1)
    put_audit(sidecar, "a3", "r2", 0)

    assert result(sidecar.rpc("workflow.run.delete", {"id": "r1", "runsDir": str(runs_dir)})) == {"deleted": True}
    assert not (runs_dir / "r1").exists()
    assert result(sidecar.rpc("workflow.run.get", {"id": "r1"})) is None
    assert result(sidecar.rpc("workflow.audit.list", {"runId": "r1"})) == {"records": []}
    assert len(result(sidecar.rpc("workflow.audit.list", {"runId": "r2"}))["records"]) == 1
    assert result(sidecar.rpc("workflow.run.delete", {"id": "r1", "runsDir": str(runs_dir)})) == {"deleted": False}

    # Without a runs folder, or given by position without one, the folder stays.
    assert result(sidecar.rpc("workflow.run.delete", ["r2"])) == {"deleted": True}
    assert (runs_dir / "r2" / "manifest.json").exists()
    # A folder whose row is already gone is removed all the same; the answer speaks of the row.
    assert result(sidecar.rpc("workflow.run.delete", ["r2", str(runs_dir)])) == {"deleted": False}
    assert not (runs_dir / "r2").exists()


def test_run_delete_never_follows_links(sidecar):
    runs_dir = sidecar.tmp / "runs"
    outside = sidecar.tmp / "outside"
    write(outside / "keep.txt", "precious")
    write(runs_dir / "inner" / "state.json", "{}")
    os.symlink(outside, runs_dir / "inner" / "outputs-link")
    os.symlink(outside, runs_dir / "linked")
    put_runs(sidecar, make_run("inner"), make_run("linked"))

    for run_id in ("inner", "linked"):
        assert result(sidecar.rpc("workflow.run.delete", {"id": run_id, "runsDir": str(runs_dir)})) == {"deleted": True}
        assert not os.path.lexists(runs_dir / run_id)
    assert (outside / "keep.txt").read_text() == "precious"


def test_run_delete_refuses_a_plain_file_at_the_run_path(sidecar):
    runs_dir = sidecar.tmp / "runs"
    write(runs_dir / "r1", "a file, not a run folder")
    put_runs(sidecar, make_run("r1"))
    e = error(sidecar.rpc("workflow.run.delete", {"id": "r1", "runsDir": str(runs_dir)}))
    assert e == {"code": STORAGE,
                 "message": f"failed to delete run folder {runs_dir / 'r1'}: Not a directory"}
    assert (runs_dir / "r1").read_text() == "a file, not a run folder"
    # The rows go first, as the answer's order of work says.
    assert result(sidecar.rpc("workflow.run.get", {"id": "r1"})) is None


def test_run_delete_refuses_unsafe_ids_and_touches_nothing(sidecar):
    runs_dir = sidecar.tmp / "runs" / "inner"
    write(runs_dir / "state.json", "{}")
    put_runs(sidecar, make_run(".."))
    for params, message in [
        ({"id": "..", "runsDir": str(runs_dir / "x")}, "unsafe run id: .."),
        ({"id": ".."}, "unsafe run id: .."),
        ({"id": ""}, "run id is required"),
        ([], "invalid length 0, expected struct WorkflowRunDeleteParams with 2 elements"),
        (None, "invalid type: null, expected struct WorkflowRunDeleteParams"),
    ]:
        assert error(sidecar.rpc("workflow.run.delete", params)) == {"code": INVALID_PARAMS, "message": message}
    assert (runs_dir / "state.json").exists()
    assert result(sidecar.rpc("workflow.run.get", {"id": ".."}))["id"] == ".."


def test_audit_list_orders_by_step(sidecar):
    put_runs(sidecar, make_run("r1"))
    put_audit(sidecar, "a3", "r1", 3, use_cloud=1)
    put_audit(sidecar, "a1", "r1", 1, use_cloud=0)
    put_audit(sidecar, "a2", "r1", 2, use_cloud=7)
    put_audit(sidecar, "other", "r9", 0)
    records = result(sidecar.rpc("workflow.audit.list", {"runId": "r1"}))["records"]
    assert [(r["id"], r["stepIndex"], r["useCloud"]) for r in records] == [
        ("a1", 1, False), ("a2", 2, True), ("a3", 3, True)]
    assert records[0] == {"agentId": "agent", "createdAt": "2024-05-01T12:00:00+00:00", "id": "a1",
                          "maskedPayload": "masked <ID_1>", "model": "gpt", "nodeId": "n1",
                          "replacementMap": '{"<ID_1>":"secret"}', "runId": "r1", "stepIndex": 1,
                          "useCloud": False}
    assert list(records[0]) == sorted(records[0])
    assert result(sidecar.rpc("workflow.audit.list", ["nothing"])) == {"records": []}
    for params, message in [
        (None, "invalid type: null, expected struct WorkflowAuditListParams"),
        ([], "invalid length 0, expected struct WorkflowAuditListParams with 1 element"),
        ({}, "missing field `runId`"),
    ]:
        assert error(sidecar.rpc("workflow.audit.list", params)) == {"code": INVALID_PARAMS, "message": message}
