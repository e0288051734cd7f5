"""source.watch, source.unwatch and source.poll from the wire, with the knowledge re-sync that a
poll runs."""

import time

import pytest

from storage_helpers import error, result, sql
from watch_support import assert_reported_while_changing, poll_beside


def write(path, text="x\n"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path


def paths_after_changes(sc, want=1, seconds=6.0):
    """Polls (after the debounce) until `want` distinct paths came or time is up."""
    time.sleep(1.2)
    seen = set()
    deadline = time.time() + seconds
    while True:
        seen |= {e["path"] for e in result(sc.rpc("source.poll"))}
        if len(seen) >= want or time.time() > deadline:
            return seen
        time.sleep(0.2)


def quiet_paths(sc, seconds=1.5):
    time.sleep(seconds)
    return {e["path"] for e in result(sc.rpc("source.poll"))}


def stored_ids(sc):
    return sql(sc.db_path, "SELECT task_id FROM task_documents ORDER BY task_id")


def test_watch_without_patterns_reports_every_path_and_two_polls_drain(sidecar, tmp_path):
    (tmp_path / "w").mkdir()
    assert result(sidecar.rpc("source.watch", {"id": "mine", "path": str(tmp_path / "w")})) == {"watching": "mine"}
    a = write(tmp_path / "w" / "deep" / "a.txt")
    b = write(tmp_path / "w" / "b.md")
    seen = paths_after_changes(sidecar, want=2)
    assert {str(a), str(b)} <= seen
    assert result(sidecar.rpc("source.poll")) == []


def test_patterns_and_a_duplicate_id_keep_the_first_watch(sidecar, tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    assert result(sidecar.rpc("source.watch", {"id": "w", "path": str(tmp_path / "a"), "patterns": ["*.txt"]})) == {"watching": "w"}
    err = error(sidecar.rpc("source.watch", {"id": "w", "path": str(tmp_path / "b")}))
    assert (err["code"], err["message"]) == (1002, "watch 'w' already exists")
    write(tmp_path / "b" / "x.txt")
    write(tmp_path / "a" / "y.md")
    z = write(tmp_path / "a" / "z.txt")
    assert paths_after_changes(sidecar) == {str(z)}
    assert quiet_paths(sidecar, 0.8) == set()


def test_unwatch_and_its_errors(sidecar, tmp_path):
    (tmp_path / "w").mkdir()
    result(sidecar.rpc("source.watch", {"id": "w", "path": str(tmp_path / "w")}))
    assert result(sidecar.rpc("source.unwatch", {"id": "w"})) == {"unwatched": "w"}
    err = error(sidecar.rpc("source.unwatch", {"id": "w"}))
    assert (err["code"], err["message"]) == (1002, "watch 'w' not found")
    write(tmp_path / "w" / "after.txt")
    assert quiet_paths(sidecar) == set()


def test_watch_on_a_missing_path(sidecar, tmp_path):
    missing = str(tmp_path / "nothing")
    err = error(sidecar.rpc("source.watch", {"id": "w", "path": missing}))
    assert (err["code"], err["message"]) == (-32602, f"path does not exist: {missing}")
    # The id stayed free.
    assert result(sidecar.rpc("source.watch", {"id": "w", "path": str(tmp_path)})) == {"watching": "w"}


@pytest.mark.parametrize("method, params, message", [
    ("source.watch", None, "invalid type: null, expected struct WatchParams"),
    ("source.watch", {"id": "w"}, "missing field `path`"),
    ("source.watch", {"id": "w", "path": "/", "patterns": None},
     "invalid type: null, expected a sequence"),
    ("source.unwatch", {}, "missing field `id`"),
    ("source.unwatch", [], "invalid length 0, expected struct UnwatchParams with 1 element"),
])
def test_watch_params_are_decoded_strictly(sidecar, method, params, message):
    err = error(sidecar.rpc(method, params))
    assert (err["code"], err["message"]) == (-32602, message)


def test_poll_ignores_its_params(sidecar):
    for params in (None, 5, {"x": 1}, []):
        assert result(sidecar.rpc("source.poll", params)) == []


def test_an_empty_queue_runs_no_sync_even_with_the_knowledge_watch(sidecar, tmp_path):
    kb = tmp_path / "kb"
    write(kb / "AA-1.md")
    result(sidecar.rpc("knowledge.watch", {"path": str(kb)}))
    time.sleep(0.8)
    assert result(sidecar.rpc("source.poll")) == []
    assert stored_ids(sidecar) == []


def test_events_without_the_knowledge_watch_run_no_sync(sidecar, tmp_path):
    kb = tmp_path / "kb"
    write(kb / "AA-1.md")
    result(sidecar.rpc("knowledge.sync", {"path": str(kb)}))
    write(kb / "AA-2.md")
    (tmp_path / "w").mkdir()
    result(sidecar.rpc("source.watch", {"id": "w", "path": str(tmp_path / "w")}))
    f = write(tmp_path / "w" / "f.txt")
    assert paths_after_changes(sidecar) == {str(f)}
    assert stored_ids(sidecar) == ["AA-1"]


def test_another_watchs_events_resync_the_knowledge_folder(sidecar, tmp_path):
    kb = tmp_path / "kb"
    write(kb / "AA-1.md")
    (tmp_path / "w").mkdir()
    result(sidecar.rpc("knowledge.watch", {"path": str(kb)}))
    result(sidecar.rpc("source.watch", {"id": "w", "path": str(tmp_path / "w")}))
    f = write(tmp_path / "w" / "f.txt")
    assert paths_after_changes(sidecar) == {str(f)}
    assert stored_ids(sidecar) == ["AA-1"]


def test_no_stored_path_or_a_vanished_folder_still_returns_the_events(sidecar, tmp_path):
    kb = tmp_path / "kb"
    kb.mkdir()
    (tmp_path / "w").mkdir()
    result(sidecar.rpc("knowledge.watch", {"path": str(kb)}))
    result(sidecar.rpc("source.watch", {"id": "w", "path": str(tmp_path / "w")}))

    sql(sidecar.db_path, "DELETE FROM preferences WHERE key = 'knowledge_base_path'")
    f = write(tmp_path / "w" / "f.txt")
    assert paths_after_changes(sidecar) == {str(f)}

    gone = tmp_path / "gone"
    sql(sidecar.db_path, f"INSERT INTO preferences VALUES ('knowledge_base_path', '\"{gone}\"')")
    g = write(tmp_path / "w" / "g.txt")
    assert paths_after_changes(sidecar) == {str(g)}
    assert stored_ids(sidecar) == []


def test_source_unwatch_ends_the_knowledge_watch(sidecar, tmp_path):
    kb = tmp_path / "kb"
    kb.mkdir()
    result(sidecar.rpc("knowledge.watch", {"path": str(kb)}))
    assert result(sidecar.rpc("source.unwatch", {"id": "corvane-knowledge"})) == {"unwatched": "corvane-knowledge"}
    write(kb / "AA-1.md")
    assert quiet_paths(sidecar) == set()
    assert stored_ids(sidecar) == []


@pytest.mark.parametrize("method, params, name", [
    ("source.watch", {"id": "w"}, "growing.log"),
    ("knowledge.watch", {}, "AA-1.md"),
])
def test_a_file_that_keeps_changing_is_reported_while_it_does(sidecar, tmp_path, method, params, name):
    folder = tmp_path / "w"
    folder.mkdir()
    result(sidecar.rpc(method, {**params, "path": str(folder)}))
    target = folder / name

    def append():
        with open(target, "a", encoding="utf-8") as f:
            f.write("# line\n")
        time.sleep(0.05)

    def seen():
        return str(target) in {e["path"] for e in result(sidecar.rpc("source.poll"))}

    assert_reported_while_changing(poll_beside(append, seen))
