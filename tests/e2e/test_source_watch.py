"""source.watch, source.unwatch and source.poll from the wire, with the knowledge re-sync that a
poll runs."""

import os
import shutil
import time

import pytest

from process_memory import status_mib
from storage_helpers import error, result, sql
from watch_support import assert_reported_while_changing, paths_beside_a_marker, paths_until, poll_beside


def write(path, text="x\n"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path


def stored_ids(sc):
    return sql(sc.db_path, "SELECT task_id FROM task_documents ORDER BY task_id")


def test_watch_without_patterns_reports_every_path_and_two_polls_drain(sidecar, tmp_path):
    (tmp_path / "w").mkdir()
    assert result(sidecar.rpc("source.watch", {"id": "mine", "path": str(tmp_path / "w")})) == {"watching": "mine"}
    a = write(tmp_path / "w" / "deep" / "a.txt")
    b = write(tmp_path / "w" / "b.md")
    assert {str(a), str(b)} <= paths_until(sidecar, a, b)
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
    assert paths_until(sidecar, z) == {str(z)}


def test_unwatch_and_its_errors(sidecar, tmp_path):
    (tmp_path / "w").mkdir()
    result(sidecar.rpc("source.watch", {"id": "w", "path": str(tmp_path / "w")}))
    assert result(sidecar.rpc("source.unwatch", {"id": "w"})) == {"unwatched": "w"}
    err = error(sidecar.rpc("source.unwatch", {"id": "w"}))
    assert (err["code"], err["message"]) == (1002, "watch 'w' not found")
    write(tmp_path / "w" / "after.txt")
    assert paths_beside_a_marker(sidecar, tmp_path / "m") == set()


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
    assert paths_until(sidecar, f) == {str(f)}
    assert stored_ids(sidecar) == ["AA-1"]


def test_another_watchs_events_resync_the_knowledge_folder(sidecar, tmp_path):
    kb = tmp_path / "kb"
    write(kb / "AA-1.md")
    (tmp_path / "w").mkdir()
    result(sidecar.rpc("knowledge.watch", {"path": str(kb)}))
    result(sidecar.rpc("source.watch", {"id": "w", "path": str(tmp_path / "w")}))
    f = write(tmp_path / "w" / "f.txt")
    assert paths_until(sidecar, f) == {str(f)}
    assert stored_ids(sidecar) == ["AA-1"]


def test_no_stored_path_or_a_vanished_folder_still_returns_the_events(sidecar, tmp_path):
    kb = tmp_path / "kb"
    kb.mkdir()
    (tmp_path / "w").mkdir()
    result(sidecar.rpc("knowledge.watch", {"path": str(kb)}))
    result(sidecar.rpc("source.watch", {"id": "w", "path": str(tmp_path / "w")}))

    sql(sidecar.db_path, "DELETE FROM preferences WHERE key = 'knowledge_base_path'")
    f = write(tmp_path / "w" / "f.txt")
    assert paths_until(sidecar, f) == {str(f)}

    gone = tmp_path / "gone"
    sql(sidecar.db_path, f"INSERT INTO preferences VALUES ('knowledge_base_path', '\"{gone}\"')")
    g = write(tmp_path / "w" / "g.txt")
    assert paths_until(sidecar, g) == {str(g)}
    assert stored_ids(sidecar) == []


def test_source_unwatch_ends_the_knowledge_watch(sidecar, tmp_path):
    kb = tmp_path / "kb"
    kb.mkdir()
    result(sidecar.rpc("knowledge.watch", {"path": str(kb)}))
    assert result(sidecar.rpc("source.unwatch", {"id": "corvane-knowledge"})) == {"unwatched": "corvane-knowledge"}
    write(kb / "AA-1.md")
    assert paths_beside_a_marker(sidecar, tmp_path / "m") == set()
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


def poll_until(sc, done, seconds=15.0):
    """Polls every 0.2 s until `done(paths seen so far)` or time is up; the answers, one list
    per poll."""
    answers = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        answers.append(result(sc.rpc("source.poll")))
        if done({e["path"] for answer in answers for e in answer}):
            break
        time.sleep(0.2)
    return answers


# The most events a poll is handed (README, "File watches").
QUEUE_BOUND = 10_000


def test_a_flood_past_the_bound_is_cut_and_its_loss_is_a_change_of_the_watched_folder(sidecar, tmp_path):
    w = tmp_path / "w"
    w.mkdir()
    # The loss is told whatever the patterns: what was lost may have matched them.
    result(sidecar.rpc("source.watch", {"id": "w", "path": str(w), "patterns": ["*.txt"]}))
    # Made beside the watch and moved in whole, the flood reaches the watch at one moment, as
    # what it finds in a folder that came: more than it holds while they wait out their quiet
    # time, however soon or late the polls come.
    flood = tmp_path / "flood"
    flood.mkdir()
    for i in range(QUEUE_BOUND + 2000):
        (flood / f"f{i:05}.txt").write_bytes(b"")
    flood.rename(w / "flood")
    answers = poll_until(sidecar, lambda seen: str(w) in seen)
    assert str(w) in {e["path"] for answer in answers for e in answer}, "the loss was never reported"
    assert max(len(answer) for answer in answers) <= QUEUE_BOUND + 1
    assert all(e["kind"] == "change" for answer in answers for e in answer)
    # The watch goes on as before.
    after = write(w / "after.txt")
    assert str(after) in {e["path"] for a in poll_until(sidecar, lambda seen: str(after) in seen) for e in a}


def test_twenty_watches_flooded_at_once_hold_what_one_watch_may(sidecar, tmp_path):
    # Twenty watches of one folder, each told of 10,000 new files whose paths are about 1,000
    # bytes long: each watch may hold 8 MiB of waiting paths, and once the twenty held twenty
    # times that. In all they hold what one may, and a watch that finds no room reports its
    # loss as one that passed its own bound does. Made beside the watches and moved in whole,
    # the flood reaches them at one moment, however slowly the files were written.
    w = tmp_path / "w"
    w.mkdir()
    flood = tmp_path / "flood"
    deep = flood / ("b" * 250) / ("c" * 250)
    deep.mkdir(parents=True)
    for i in range(10_000):
        (deep / (f"f{i:05}" + "x" * 200)).write_bytes(b"")
    for i in range(20):
        result(sidecar.rpc("source.watch", {"id": f"w{i}", "path": str(w)}))
    assert result(sidecar.rpc("source.poll")) == []
    before = status_mib(sidecar.proc.pid, "VmHWM")
    flood.rename(w / ("a" * 250))
    answers = poll_until(sidecar, lambda seen: str(w) in seen)
    assert str(w) in {e["path"] for answer in answers for e in answer}, "the loss was never reported"
    grew = status_mib(sidecar.proc.pid, "VmHWM") - before
    if "ASAN_OPTIONS" not in os.environ:  # the instrumented allocator keeps what is freed
        # The paths waiting in the watches (8 MiB) and in the queue (8 MiB), a batch on its way
        # between them and a poll's answer (60 to 80 MiB in all); with a bound of their own the
        # twenty watches took 400 MiB.
        assert grew < 128, f"the sidecar's peak grew by {grew:.1f} MiB"
    # While other watches still hold the flood, the next change may find no room either: it is
    # then told as a loss of the folder, and made again until it is told by name.
    after = w / "after.txt"
    deadline = time.monotonic() + 30
    while True:
        write(after)
        seen = {e["path"] for a in poll_until(sidecar, lambda seen: str(after) in seen or str(w) in seen) for e in a}
        if str(after) in seen:
            break
        assert time.monotonic() < deadline, "no change was told by name after the flood"


@pytest.mark.parametrize("removed", ["the watched folder", "the folder above it"])
def test_a_watch_whose_folder_is_removed_and_made_again_goes_on(sidecar, tmp_path, removed):
    root = tmp_path / "p" / "w"
    root.mkdir(parents=True)
    result(sidecar.rpc("source.watch", {"id": "w", "path": str(root)}))
    for round in range(2):
        shutil.rmtree(root if removed == "the watched folder" else root.parent)
        root.mkdir(parents=True)
        # Written at once, before the watch can know the folder is back, and later.
        first = write(root / "sub" / f"a{round}.txt")
        seen = {e["path"] for a in poll_until(sidecar, lambda seen: str(first) in seen) for e in a}
        assert str(first) in seen, round
        later = write(root / "sub" / f"b{round}.txt")
        seen = {e["path"] for a in poll_until(sidecar, lambda seen: str(later) in seen) for e in a}
        assert str(later) in seen, round
    err = error(sidecar.rpc("source.watch", {"id": "w", "path": str(root)}))
    assert (err["code"], err["message"]) == (1002, "watch 'w' already exists")
