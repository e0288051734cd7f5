"""export.database and storage.get_stats over /rpc."""

import json
import os
import pathlib
import threading

import pytest

from conftest import DROP_DAC


def result(resp):
    assert "error" not in resp, resp
    return resp["result"]


def pretty(value):
    return json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False, separators=(",", ": "))


def test_export_default_path_and_exact_text(sidecar):
    result(sidecar.rpc("schema.create", {"kind": "k", "name": "n", "data": {"b": [1, {"z": None}], "a": "é"}}))
    result(sidecar.rpc("schema.create", {"kind": "k", "name": "empty", "data": {}}))
    out = result(sidecar.rpc("export.database", {}))
    target = pathlib.Path(sidecar.data_home) / "corvane-orvik" / "export.json"
    assert out == {"exported_to": str(target)}
    text = target.read_text(encoding="utf-8")
    doc = json.loads(text)
    assert doc["version"] == "1.0" and len(doc["schemas"]) == 2
    assert text == pretty(doc)
    assert not text.endswith("\n")
    assert sorted(os.listdir(target.parent)) == ["export.json"]


def test_export_params_and_targets(sidecar, tmp_path):
    nested = tmp_path / "a" / "b" / "out.json"
    assert result(sidecar.rpc("export.database", {"output_path": str(nested)})) == {"exported_to": str(nested)}
    assert json.loads(nested.read_text())["version"] == "1.0"

    real = tmp_path / "real.json"
    real.write_text("old")
    link = tmp_path / "link.json"
    link.symlink_to(real)
    result(sidecar.rpc("export.database", [str(link)]))
    assert link.is_symlink() and json.loads(real.read_text())["version"] == "1.0"

    folder = tmp_path / "folder"
    folder.mkdir()
    err = sidecar.rpc("export.database", {"output_path": str(folder)})["error"]
    assert err["code"] == 1003
    assert os.listdir(folder) == [] and sorted(os.listdir(tmp_path)) == ["a", "folder", "link.json", "real.json"]

    for params, message in [(None, "invalid type: null, expected struct ExportParams"),
                            ({"output_path": 5}, "invalid type: integer `5`, expected a string"),
                            ("x", 'invalid type: string "x", expected struct ExportParams')]:
        assert sidecar.rpc("export.database", params)["error"] == {"code": -32602, "message": message}


def test_export_over_a_file_size_limit_keeps_the_previous_file(sidecar_factory, tmp_path):
    # Limit 2 MiB: the database stays below it, the pretty text of deep nesting does not.
    sc = sidecar_factory(wrapper=["bash", "-c", 'ulimit -f 2048; exec "$@"', "sh"])
    target = tmp_path / "export.json"
    result(sc.rpc("export.database", {"output_path": str(target)}))
    before = target.read_bytes()
    deep = 1
    for _ in range(60):
        deep = [deep]
    result(sc.rpc("schema.create", {"kind": "k", "name": "deep", "data": {"items": [deep] * 700}}))
    err = sc.rpc("export.database", {"output_path": str(target)})["error"]
    assert err["code"] == 1003
    assert target.read_bytes() == before
    assert os.listdir(tmp_path) == ["export.json"]
    assert result(sc.rpc("ping"))  # still serving


def sizes(*paths):
    return sum(os.stat(p).st_size for p in paths if os.path.exists(p))


def test_stats_database_and_knowledge_folder(sidecar, tmp_path):
    db = str(sidecar.db_path)
    stats = result(sidecar.rpc("storage.get_stats"))
    assert stats["knowledgeBaseBytes"] == 0
    assert stats["databaseBytes"] == sizes(db, db + "-wal", db + "-shm")
    assert stats["totalBytes"] == stats["databaseBytes"]

    kb = tmp_path / "kb"
    (kb / "sub" / ".hidden").mkdir(parents=True)
    (kb / "a.md").write_bytes(b"a" * 10)
    (kb / ".secret").write_bytes(b"b" * 7)
    (kb / "sub" / ".hidden" / "c.md").write_bytes(b"c" * 100)
    (kb / "link").symlink_to(tmp_path / "elsewhere-that-is-large")
    (tmp_path / "elsewhere-that-is-large").write_bytes(b"z" * 5000)
    cases = [(str(kb), 117 + len(str(tmp_path / "elsewhere-that-is-large"))),
             (str(kb / "a.md"), 0),
             (str(tmp_path / "missing"), 0)]
    for path, expected in cases:
        set_knowledge_path(sidecar, path)
        stats = result(sidecar.rpc("storage.get_stats", None))
        assert stats["knowledgeBaseBytes"] == expected, path
        assert stats["databaseBytes"] == sizes(db, db + "-wal", db + "-shm")
        assert stats["totalBytes"] == stats["databaseBytes"] + expected


def set_knowledge_path(sc, path):
    # The stored preference is what the knowledge commands keep; write it through the database.
    import sqlite3
    con = sqlite3.connect(str(sc.db_path), timeout=10)
    with con:
        con.execute("INSERT OR REPLACE INTO preferences(key, value) VALUES (?, ?)",
                    ("knowledge_base_path", json.dumps(path)))
    con.close()


def test_stats_unreadable_subfolder_fails_with_export(sidecar_factory, tmp_path):
    sc = sidecar_factory(wrapper=DROP_DAC)
    kb = tmp_path / "kb"
    (kb / "locked").mkdir(parents=True)
    (kb / "locked" / "f").write_text("x")
    os.chmod(kb / "locked", 0)
    try:
        set_knowledge_path(sc, str(kb))
        err = sc.rpc("storage.get_stats")["error"]
        assert err == {"code": 1003, "message": "Permission denied"}
    finally:
        os.chmod(kb / "locked", 0o755)


def test_stats_while_entries_come_and_go(sidecar, tmp_path):
    # A sub-folder renamed back and forth and a temporary file made and removed beside it, as
    # an editor does, all through the calls: what vanishes under the walk is not counted, and
    # every call answers.
    kb = tmp_path / "kb"
    kb.mkdir()
    for i in range(300):
        (kb / f"f{i:03}.md").write_bytes(b"s" * 10)
    moving = kb / "sub"
    moving.mkdir()
    for i in range(50):
        (moving / f"m{i:02}.md").write_bytes(b"m" * 100)
    set_knowledge_path(sidecar, str(kb))
    stop = threading.Event()

    def churn():
        names = [kb / "sub", kb / "sub-renamed"]
        while not stop.is_set():
            os.rename(names[0], names[1])
            names.reverse()
            temp = kb / ".f000.md.swp"
            temp.write_bytes(b"t")
            temp.unlink()

    thread = threading.Thread(target=churn, daemon=True)
    thread.start()
    try:
        answers = [sidecar.rpc("storage.get_stats") for _ in range(200)]
    finally:
        stop.set()
        thread.join(10)
    failed = [a["error"] for a in answers if "error" in a]
    assert failed == [], f"{len(failed)} of {len(answers)} calls failed, first {failed[0]}"
    for stats in (a["result"] for a in answers):
        # The steady files always; the moving folder and the temporary file when the walk met them
        # (a folder renamed while its parent is read may be listed under both names).
        assert 3000 <= stats["knowledgeBaseBytes"] <= 3000 + 2 * 5000 + 1, stats


def export_to(sc, target):
    return sc.rpc("export.database", {"output_path": str(target)})


def test_export_writes_a_writable_file_in_a_folder_it_cannot_write(sidecar_factory, tmp_path):
    sc = sidecar_factory(wrapper=DROP_DAC)
    folder = tmp_path / "locked"
    folder.mkdir()
    target = folder / "export.json"
    target.write_text("old")
    os.chmod(target, 0o666)
    os.chmod(folder, 0o555)
    try:
        assert result(export_to(sc, target)) == {"exported_to": str(target)}
        assert json.loads(target.read_text())["version"] == "1.0"
        # A file that is not there cannot be made in such a folder.
        err = export_to(sc, folder / "new.json")["error"]
        assert err == {"code": 1003, "message": "Permission denied"}
        assert os.listdir(folder) == ["export.json"]
    finally:
        os.chmod(folder, 0o755)


def test_export_keeps_the_file_its_links_and_mode(sidecar, tmp_path):
    target = tmp_path / "export.json"
    target.write_text("old")
    os.chmod(target, 0o640)
    other = tmp_path / "backup-link.json"
    os.link(target, other)
    inode = os.stat(target).st_ino
    result(export_to(sidecar, target))
    st = os.stat(target)
    assert (st.st_ino, st.st_nlink, st.st_mode & 0o7777) == (inode, 2, 0o640)
    assert json.loads(other.read_text())["version"] == "1.0"
    assert sorted(os.listdir(tmp_path)) == ["backup-link.json", "export.json"]

    # A file of its own keeps its mode too.
    single = tmp_path / "single.json"
    single.write_text("old")
    os.chmod(single, 0o600)
    result(export_to(sidecar, single))
    assert os.stat(single).st_mode & 0o7777 == 0o600
    assert json.loads(single.read_text())["version"] == "1.0"


def test_a_temporary_file_left_behind_goes_with_the_next_export(sidecar, tmp_path):
    # What a writer killed half way leaves: its temporary file beside the target.
    for name, linked in [("plain.json", False), ("linked.json", True)]:
        target = tmp_path / name
        target.write_text("old")
        if linked:
            os.link(target, tmp_path / ("other-" + name))
        stale = tmp_path / ("." + name + ".tmp")
        stale.write_text('{"half": ')
        result(export_to(sidecar, target))
        assert not stale.exists(), name
        assert json.loads(target.read_text())["version"] == "1.0"
    assert sorted(os.listdir(tmp_path)) == ["linked.json", "other-linked.json", "plain.json"]


def test_what_stands_at_a_temporary_name_of_old_does_not_block_an_export(sidecar, tmp_path):
    # A folder (or a file held by nobody) named as the one temporary name an export used to
    # write through: the export writes through a name of its own and leaves it alone.
    target = tmp_path / "export.json"
    blocker = tmp_path / ".export.json.tmp"
    (blocker / "inside").mkdir(parents=True)
    for _ in range(2):
        assert result(export_to(sidecar, target)) == {"exported_to": str(target)}
        assert json.loads(target.read_text())["version"] == "1.0"
    assert sorted(os.listdir(tmp_path)) == [".export.json.tmp", "export.json"]
    assert os.listdir(blocker) == ["inside"]
