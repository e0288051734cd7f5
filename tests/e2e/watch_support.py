"""Polls that wait for a watch's reports: until given paths came, or beside a writer that
never pauses long enough for a watch's quiet time."""

import threading
import time

from storage_helpers import result

# A path that keeps changing is reported at least this often (seconds).
MAX_WAIT = 2.0


def poll_beside(change, poll, seconds=10.0, every=1.0):
    """Calls `change()` on a thread of its own until `seconds` have passed, and `poll()` every
    `every` seconds meanwhile; gives the seconds since the writes began at which a poll said
    a change came, counting only polls that ended while the writes went on."""
    stop = threading.Event()
    failures = []

    def writer():
        try:
            while not stop.is_set():
                change()
        except Exception as e:  # shown by the assertion below
            failures.append(e)

    thread = threading.Thread(target=writer, daemon=True)
    start = time.monotonic()
    thread.start()
    hits = []
    try:
        while time.monotonic() - start < seconds:
            time.sleep(every)
            if poll() and time.monotonic() - start < seconds:
                hits.append(time.monotonic() - start)
    finally:
        stop.set()
        thread.join(30)
    assert not failures, failures
    return hits


def assert_reported_while_changing(hits, seconds=10.0, every=1.0):
    """Reports came all through the writes: the first within the longest wait, and never two
    polls that saw one further apart than it (each allowed one poll's lateness and a little)."""
    slack = every + 0.5
    assert hits, "no change was reported while the writes went on"
    gaps = [b - a for a, b in zip([0.0] + hits, hits + [seconds])]
    assert max(gaps) <= MAX_WAIT + slack, f"polls that saw a change: {hits}"


def events_until(sc, *paths, seconds=15.0, every=0.05):
    """source.poll until every one of `paths` came (or `seconds` passed), then once more, so that
    what a watch queued beside them comes too: all the events, in the order the polls gave them.
    Every poll counts, also those that give nothing."""
    want = {str(p) for p in paths}
    events = []
    deadline = time.monotonic() + seconds
    while True:
        events += result(sc.rpc("source.poll"))
        if want <= {e["path"] for e in events} or time.monotonic() > deadline:
            return events + result(sc.rpc("source.poll"))
        time.sleep(every)


def paths_until(sc, *paths, seconds=15.0):
    """The paths of events_until."""
    return {e["path"] for e in events_until(sc, *paths, seconds=seconds)}


def paths_beside_a_marker(sc, folder):
    """What the poller is told besides a marker: a watch of its own over `folder` (made here)
    is written to and polled for until its change comes. A change made before this call and
    wrongly reported has been due longer than the marker's, so it comes with it or before."""
    folder.mkdir(parents=True, exist_ok=True)
    result(sc.rpc("source.watch", {"id": "marker", "path": str(folder)}))
    marker = folder / "marker"
    marker.write_text("x\n", encoding="utf-8")
    seen = paths_until(sc, marker)
    assert str(marker) in seen, "the marker was never reported"
    result(sc.rpc("source.unwatch", {"id": "marker"}))
    return seen - {str(marker)}
