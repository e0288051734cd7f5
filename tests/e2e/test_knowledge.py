"""Knowledge folders from the wire: knowledge.sync, get_task_context and knowledge.watch with the
re-sync that source.poll runs."""

import json
import os
import shutil

import pytest

from storage_helpers import error, result, sql
from watch_support import events_until

MTIME_NS = 1_700_000_000_250_000_000
MTIME_TEXT = "2023-11-14T22:13:20.250+00:00"


def stored_ids(sc):
    return sql(sc.db_path, "SELECT task_id FROM task_documents ORDER BY task_id")


def preferences(sc):
    return dict(line.split("|", 1) for line in sql(sc.db_path, "SELECT key, value FROM preferences"))


def write(path, text="# task\n"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path


def test_sync_stores_only_the_folders_own_matching_files(sidecar, tmp_path):
    kb = tmp_path / "kb"
    one = write(kb / "PROJ-1.md", "# one\n\u00e9\n")
    os.utime(one, ns=(MTIME_NS, MTIME_NS))
    write(kb / "PROJ-2.md")
    write(kb / "proj-3.md")
    write(kb / "PROJ-4.MD")
    write(kb / ".md")
    write(kb / "sub" / "PROJ-5.md")
    os.symlink(one, kb / "PROJ-6.md")
    (kb / "PROJ-7.md").mkdir()

    assert result(sidecar.rpc("knowledge.sync", {"path": str(kb)})) == {"synced": 2}
    assert stored_ids(sidecar) == ["PROJ-1", "PROJ-2"]
    assert result(sidecar.rpc("get_task_context", {"taskId": "PROJ-1"})) == {
        "taskId": "PROJ-1", "filePath": f"{kb}/PROJ-1.md", "content": "# one\n\u00e9\n",
        "updatedAt": MTIME_TEXT}
    assert preferences(sidecar)["knowledge_base_path"] == json.dumps(str(kb))


@pytest.mark.parametrize("mtime_ns, text", [
    (13_569_465_600_500_000_000, "2400-01-01T00:00:00.500+00:00"),  # past one nanosecond count
    (-315_619_199_750_000_000, "1960-01-01T00:00:00.250+00:00"),
])
def test_modification_times_far_from_1970(sidecar, tmp_path, mtime_ns, text):
    kb = tmp_path / "kb"
    doc = write(kb / "PROJ-1.md")
    os.utime(doc, ns=(mtime_ns, mtime_ns))
    assert result(sidecar.rpc("knowledge.sync", {"path": str(kb)})) == {"synced": 1}
    assert result(sidecar.rpc("get_task_context", {"taskId": "PROJ-1"}))["updatedAt"] == text


@pytest.mark.parametrize("pattern, stored, skipped, task_id", [
    ("^TASK-\\d+", "TASK-7-login.md", "login-TASK-8.md", "TASK-7"),
    ("^([A-Z]+-\\d+)_.*", "AB-3_fix.md", "AB-4.md", "AB-3"),
    ("  TASK-\\d+ ", "TASK-9.md", "TASK-9-notes.md", "TASK-9"),
])
def test_patterns_take_the_id_from_the_file_name(sidecar, tmp_path, pattern, stored, skipped, task_id):
    kb = tmp_path / "kb"
    write(kb / stored, "from the sync")
    write(kb / skipped)
    assert result(sidecar.rpc("knowledge.sync", {"path": str(kb), "taskIdPattern": pattern})) == {"synced": 1}
    doc = result(sidecar.rpc("get_task_context", {"taskId": task_id}))
    assert doc["filePath"] == f"{kb}/{stored}"
    assert doc["content"] == "from the sync"
    # The pattern is saved exactly as given.
    assert preferences(sidecar)["task_id_pattern"] == json.dumps(pattern)


def test_a_sync_of_another_folder_removes_the_first_folders_documents(sidecar, tmp_path):
    write(tmp_path / "a" / "AA-1.md")
    write(tmp_path / "b" / "BB-1.md")
    assert result(sidecar.rpc("knowledge.sync", {"path": str(tmp_path / "a")})) == {"synced": 1}
    assert result(sidecar.rpc("knowledge.sync", {"path": str(tmp_path / "b")})) == {"synced": 1}
    assert stored_ids(sidecar) == ["BB-1"]
    assert error(sidecar.rpc("get_task_context", {"taskId": "AA-1"}))["message"] == "task not found: AA-1"


def test_the_empty_pattern_syncs_nothing_and_removes_everything(sidecar, tmp_path):
    write(tmp_path / "kb" / "AA-1.md")
    assert result(sidecar.rpc("knowledge.sync", {"path": str(tmp_path / "kb")})) == {"synced": 1}
    assert result(sidecar.rpc("knowledge.sync", {"path": str(tmp_path / "kb"), "taskIdPattern": ""})) == {"synced": 0}
    assert stored_ids(sidecar) == []
    assert preferences(sidecar)["task_id_pattern"] == '""'


def test_get_task_context_reads_a_new_file_once_and_keeps_the_copy(sidecar, tmp_path):
    kb = tmp_path / "kb"
    write(kb / "AA-1.md")
    result(sidecar.rpc("knowledge.sync", {"path": str(kb)}))
    late = write(kb / "LATE-9.md", "late")
    first = result(sidecar.rpc("get_task_context", {"taskId": "LATE-9"}))
    assert first["filePath"] == f"{kb}/LATE-9.md" and first["content"] == "late"
    late.unlink()
    assert result(sidecar.rpc("get_task_context", {"taskId": "LATE-9"})) == first
    assert stored_ids(sidecar) == ["AA-1", "LATE-9"]


@pytest.mark.parametrize("task_id", ["../kb/AA-1", "sub/BB-1", "NONE-1"])
def test_get_task_context_refuses_what_it_cannot_find_safely(sidecar, tmp_path, task_id):
    kb = tmp_path / "kb"
    write(kb / "sub" / "BB-1.md")
    write(tmp_path / "kb" / "AA-1.md")
    result(sidecar.rpc("knowledge.sync", {"path": str(kb), "taskIdPattern": "NOTHING"}))
    err = error(sidecar.rpc("get_task_context", {"taskId": task_id}))
    assert (err["code"], err["message"]) == (-32602, f"task not found: {task_id}")


@pytest.mark.parametrize("task_id, link, readable", [
    ("PROJ-2", "/proc/self/environ", False),
    ("PROJ-3", "../../secret/id_rsa", False),   # out of the folder, relative
    ("PROJ-4", "{outside}/id_rsa", False),       # out of the folder, absolute
    ("PROJ-5", "notes", False),                  # a folder inside it
    ("PROJ-6", "notes/inner.md", True),          # a file inside it
])
def test_get_task_context_reads_no_link_out_of_the_folder(sidecar, tmp_path, task_id, link, readable):
    outside = tmp_path / "secret"
    write(outside / "id_rsa", "PRIVATE KEY")
    kb = tmp_path / "repo" / "kb"
    write(kb / "notes" / "inner.md", "inner notes")
    result(sidecar.rpc("knowledge.sync", {"path": str(kb)}))
    os.symlink(link.format(outside=outside), kb / f"{task_id}.md")
    response = sidecar.rpc("get_task_context", {"taskId": task_id})
    if readable:
        assert result(response) == {**result(response), "filePath": f"{kb}/{task_id}.md", "content": "inner notes"}
        assert stored_ids(sidecar) == [task_id]
    else:
        err = error(response)
        assert (err["code"], err["message"]) == (-32602, f"task not found: {task_id}")
        assert stored_ids(sidecar) == []


def test_get_task_context_without_a_saved_folder(sidecar):
    err = error(sidecar.rpc("get_task_context", {"taskId": "AA-1"}))
    assert (err["code"], err["message"]) == (-32602, "task not found: AA-1")


# (path under tmp_path, pattern, the start of the message: "{path}" is the path as given)
REFUSED_BEFORE_ANY_CHANGE = [
    ("other", "([A-Z", "invalid taskIdPattern: missing "),
    # The text before the NUL names the synced folder.
    ("kb\u0000/../other", "X-\\d", "not a directory: {path}"),
]


@pytest.mark.parametrize("method", ["knowledge.sync", "knowledge.watch"])
@pytest.mark.parametrize("path, pattern, message", REFUSED_BEFORE_ANY_CHANGE)
def test_refused_params_change_nothing(sidecar, tmp_path, method, path, pattern, message):
    kb = tmp_path / "kb"
    write(kb / "AA-1.md")
    result(sidecar.rpc("knowledge.sync", {"path": str(kb)}))
    before = preferences(sidecar)
    given = str(tmp_path / path)
    err = error(sidecar.rpc(method, {"path": given, "taskIdPattern": pattern}))
    assert err["code"] == -32602
    assert err["message"].startswith(message.format(path=given))
    assert preferences(sidecar) == before
    assert stored_ids(sidecar) == ["AA-1"]
    assert result(sidecar.rpc("source.poll")) == []


def test_a_sync_of_a_missing_folder_saves_path_and_pattern_first(sidecar, tmp_path):
    missing = str(tmp_path / "missing")
    err = error(sidecar.rpc("knowledge.sync", {"path": missing, "taskIdPattern": "X-\\d"}))
    assert (err["code"], err["message"]) == (-32602, f"not a directory: {missing}")
    prefs = preferences(sidecar)
    assert prefs["knowledge_base_path"] == json.dumps(missing)
    assert prefs["task_id_pattern"] == json.dumps("X-\\d")


def test_watch_on_a_missing_folder_saves_nothing(sidecar, tmp_path):
    missing = str(tmp_path / "missing")
    err = error(sidecar.rpc("knowledge.watch", {"path": missing}))
    assert (err["code"], err["message"]) == (-32602, f"not a directory: {missing}")
    assert preferences(sidecar) == {}


@pytest.mark.parametrize("params, message", [
    (None, "invalid type: null, expected struct KnowledgePathParams"),
    ({}, "missing field `path`"),
    ({"path": 1}, "invalid type: integer `1`, expected a string"),
    (["p", "x", "y"], "invalid length 3, expected fewer elements in array"),
])
def test_knowledge_params_are_decoded_strictly(sidecar, params, message):
    for method in ("knowledge.sync", "knowledge.watch"):
        err = error(sidecar.rpc(method, params))
        assert (err["code"], err["message"]) == (-32602, message)
    err = error(sidecar.rpc("get_task_context", {}))
    assert err["message"] == "missing field `taskId`"


def test_watch_then_poll_resyncs_the_folder(sidecar, tmp_path):
    kb = tmp_path / "kb"
    write(kb / "OLD-1.md")
    assert result(sidecar.rpc("knowledge.watch", {"path": str(kb)})) == {"watching": str(kb)}
    assert stored_ids(sidecar) == []  # watching alone does not sync
    new = write(kb / "NEW-2.md", "new")
    write(kb / "notes.txt")
    events = events_until(sidecar, new)
    assert events and {e["path"] for e in events} == {str(new)}
    assert all(e == {"kind": "change", "path": str(new)} for e in events)
    new.unlink()  # the document can now only come from the poll's re-sync
    assert result(sidecar.rpc("get_task_context", {"taskId": "NEW-2"}))["content"] == "new"
    assert stored_ids(sidecar) == ["NEW-2", "OLD-1"]


def test_a_second_watch_replaces_the_first(sidecar, tmp_path):
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    result(sidecar.rpc("knowledge.watch", {"path": str(first)}))
    result(sidecar.rpc("knowledge.watch", {"path": str(second)}))
    err = error(sidecar.rpc("source.watch", {"id": "corvane-knowledge", "path": str(first)}))
    assert (err["code"], err["message"]) == (1002, "watch 'corvane-knowledge' already exists")
    write(first / "AA-1.md")
    b = write(second / "BB-1.md")
    events = events_until(sidecar, b)
    assert {e["path"] for e in events} == {str(b)}
    assert stored_ids(sidecar) == ["BB-1"]


def test_a_failed_path_read_in_poll_keeps_the_events(sidecar, tmp_path):
    kb = tmp_path / "kb"
    kb.mkdir()
    result(sidecar.rpc("knowledge.watch", {"path": str(kb)}))
    new = write(kb / "AA-1.md")
    sql(sidecar.db_path, "UPDATE preferences SET value = '{broken' WHERE key = 'knowledge_base_path'")
    events = events_until(sidecar, new)
    assert {e["path"] for e in events} == {str(new)}
    assert stored_ids(sidecar) == []
    assert "knowledge re-sync skipped" in sidecar.stdout()
