"""Polls beside a writer that never pauses long enough for a watch's quiet time."""

import threading
import time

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
