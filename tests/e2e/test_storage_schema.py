"""The storage engine from the wire: the database file at start-up, and the schema.* commands."""

import os
import re
import subprocess
import time

import pytest

from storage_helpers import error, result

UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
Z_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z$")

TABLES = {
    "schemas", "preferences", "source_watches", "task_documents", "developer_plans", "manifests",
    "workflow_runs", "workflow_run_folders", "outbound_audit", "agent_lessons", "graph_nodes", "graph_edges", "graph_meta",
}
INDEXES = {
    "idx_schemas_kind", "idx_workflow_runs_workflow_id", "idx_outbound_audit_run_id",
    "idx_agent_lessons_agent_id", "idx_graph_nodes_file", "idx_graph_nodes_name",
    "idx_graph_edges_source", "idx_graph_edges_target", "idx_graph_edges_target_cover",
}
STORAGE = 1001


def sqlite3_cli(db, sql):
    r = subprocess.run(["sqlite3", str(db), sql], capture_output=True, text=True, timeout=10)
    assert r.returncode == 0, r.stderr
    return r.stdout.split()


def test_start_creates_the_folder_and_the_schema_in_wal_mode(sidecar_factory, tmp_path):
    db = tmp_path / "missing" / "deeper" / "data.db"
    sc = sidecar_factory(db_path=db)
    out = sc.wait_for_log("database initialized")
    assert f"path={db}" in out
    assert db.is_file()
    assert set(sqlite3_cli(db, "SELECT name FROM sqlite_master WHERE type='table'")) == TABLES
    assert set(sqlite3_cli(db, "SELECT name FROM sqlite_master WHERE type='index' "
                               "AND name NOT LIKE 'sqlite_%'")) == INDEXES
    assert sqlite3_cli(db, "PRAGMA journal_mode") == ["wal"]
    assert sqlite3_cli(db, "SELECT count(*) FROM source_watches") == ["0"]
    assert (db.parent / "data.db-wal").exists() and (db.parent / "data.db-shm").exists()


def test_records_survive_a_restart(sidecar_factory, tmp_path):
    db = tmp_path / "data.db"
    first = sidecar_factory(db_path=db)
    created = result(first.rpc("schema.create", {"kind": "form", "name": "Login", "data": {"a": [1, 2]}}))
    first.kill()

    second = sidecar_factory(db_path=db)
    assert result(second.rpc("schema.get", {"id": created["id"]})) == created
    assert result(second.rpc("schema.list", {})) == [created]


def test_a_file_that_is_not_a_database_ends_start_up(run_sidecar, tmp_path):
    db = tmp_path / "notes.db"
    db.write_text("these are notes, not a database; long enough to fill a header page\n" * 4)
    r = run_sidecar(["--secret", "s", "--port-file", str(tmp_path / "port"), "--db-path", str(db)])
    assert r.returncode == 1
    assert r.stderr.startswith("Error: Storage error: file is not a database"), r.stderr
    assert not (tmp_path / "port").exists()


def test_create_answers_the_stored_record(sidecar):
    rec = result(sidecar.rpc("schema.create", {"kind": "form", "name": "Login", "data": {"b": 1, "a": None},
                                              "extra": "ignored"}))
    assert list(rec) == ["created_at", "data", "id", "kind", "name", "updated_at"]
    assert UUID_V4.match(rec["id"])
    assert Z_TIME.match(rec["created_at"]) and rec["created_at"] == rec["updated_at"]
    assert rec["data"] == {"a": None, "b": 1} and rec["kind"] == "form" and rec["name"] == "Login"
    assert result(sidecar.rpc("schema.get", {"id": rec["id"]})) == rec

    twin = result(sidecar.rpc("schema.create", {"kind": "form", "name": "Login", "data": None}))
    assert twin["id"] != rec["id"] and twin["data"] is None
    stored = sqlite3_cli(sidecar.db_path, f"SELECT created_at FROM schemas WHERE id = '{rec['id']}'")
    assert stored[0].endswith("+00:00")


def test_list_is_newest_first_and_filters_on_the_exact_kind(sidecar):
    ids = []
    for kind in ("a", "b", "a", ""):
        ids.append(result(sidecar.rpc("schema.create", {"kind": kind, "name": "n", "data": {}}))["id"])
        time.sleep(0.002)
    listed = lambda params: [r["id"] for r in result(sidecar.rpc("schema.list", params))]
    assert listed({}) == ids[::-1]
    assert listed({"kind": None}) == ids[::-1]
    assert listed({"kind": "a"}) == [ids[2], ids[0]]
    assert listed(["a"]) == [ids[2], ids[0]]
    assert listed([]) == ids[::-1]
    assert listed({"kind": ""}) == [ids[3]]
    assert listed({"kind": "A"}) == []


def test_get_and_delete_of_a_missing_id(sidecar):
    rec = result(sidecar.rpc("schema.create", ["k", "n", [1, "two"]]))
    assert rec["data"] == [1, "two"]
    assert result(sidecar.rpc("schema.get", {"id": "no-such-id"})) is None
    assert result(sidecar.rpc("schema.get", {"id": " " + rec["id"]})) is None
    assert result(sidecar.rpc("schema.delete", [rec["id"]])) == {"deleted": True}
    assert result(sidecar.rpc("schema.delete", {"id": rec["id"]})) == {"deleted": False}
    assert result(sidecar.rpc("schema.get", [rec["id"]])) is None


@pytest.mark.parametrize("method,params,message", [
    ("schema.create", {"kind": "k", "name": "n"}, "missing field `data`"),
    ("schema.create", ["k", "n"], "invalid length 2, expected struct CreateSchemaInput with 3 elements"),
    ("schema.create", {"kind": 1, "name": "n", "data": 1}, "invalid type: integer `1`, expected a string"),
    ("schema.create", None, "invalid type: null, expected struct CreateSchemaInput"),
    ("schema.get", None, "invalid type: null, expected struct IdParam"),
    ("schema.get", {}, "missing field `id`"),
    ("schema.delete", None, "invalid type: null, expected struct IdParam"),
    ("schema.list", None, "invalid type: null, expected struct ListParam"),
    ("schema.list", "a", 'invalid type: string "a", expected struct ListParam'),
])
def test_bad_params_are_invalid_params(sidecar, method, params, message):
    err = error(sidecar.rpc(method, params))
    assert err == {"code": -32602, "message": message}


def test_absent_params_are_refused_like_null(sidecar):
    for method, record in (("schema.list", "ListParam"), ("schema.get", "IdParam")):
        assert error(sidecar.rpc(method)) == {"code": -32602,
                                              "message": f"invalid type: null, expected struct {record}"}


def test_a_database_file_cut_short_under_the_sidecar_fails_calls_and_the_sidecar_keeps_serving(sidecar):
    ids = [result(sidecar.rpc("schema.create", {"kind": "k", "name": f"s{i}", "data": {"text": "x" * 3000}}))["id"]
           for i in range(300)]
    # The rows are in the database file; a reader reads a few of its pages.
    sqlite3_cli(sidecar.db_path, "PRAGMA wal_checkpoint(TRUNCATE)")
    assert result(sidecar.rpc("schema.get", {"id": ids[0]}))["name"] == "s0"
    # What a copy of a backup over the file leaves while it is under way: the start of a file.
    (page_size,) = sqlite3_cli(sidecar.db_path, "PRAGMA page_size")
    os.truncate(sidecar.db_path, 4 * int(page_size))
    for _ in range(3):
        err = error(sidecar.rpc("schema.list", {}))
        assert err["code"] == STORAGE and err["message"], err
        assert result(sidecar.rpc("ping"))["status"] == "ok"
    assert sidecar.proc.poll() is None
