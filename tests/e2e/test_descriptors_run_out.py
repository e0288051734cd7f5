"""The sidecar out of file descriptors: a connection idle or half-sent makes way for a new one,
the oldest first; with none left, its accept loop logs the failure once, then counts its
repeats (a line a second at most), and the sidecar serves again as soon as descriptors are
free, whether they ran out before or after each I/O thread had served a connection. The
sidecar's own limit is lowered while it runs, to what it holds open plus a few. Started under
the usual soft limit of 1,024, the sidecar raises it to the hard limit, so hundreds of children
run at once, while the children start with the limit it was given."""

import json
import os
import resource
import select
import socket
import time

import pytest

from content_support import open_rpc, wait_until
from ollama_support import FAKES
from storage_helpers import result
from test_children_live_as_outside import kill_spawner

FAILED = 'accept failed error="Too many open files"'
COUNTED = "repeats="
CLOSED = "out of descriptors: closed the connection that waited longest for a request"
PING = b'POST /rpc HTTP/1.1\r\nHost: x\r\nx-sidecar-token: %s\r\nContent-Type: application/json\r\n' \
       b'Content-Length: 40\r\n\r\n{"jsonrpc":"2.0","id":1,"method":"ping"}'


@pytest.fixture
def sidecar(sidecar_factory, tmp_path):
    """Under the instrumented build, the check of an object's dynamic type probes memory
    through a pipe, which a process out of descriptors cannot make: it then reports every
    virtual call as a bad one. That check alone is suppressed here."""
    env = {}
    if "UBSAN_OPTIONS" in os.environ:
        suppressions = tmp_path / "ubsan.supp"
        suppressions.write_text("vptr:*\n")
        env["UBSAN_OPTIONS"] = f"{os.environ['UBSAN_OPTIONS']}:suppressions={suppressions}"
    return sidecar_factory(env=env)


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def lower_limit(sc, spare):
    """Lowers the sidecar's descriptor limit to what it holds open plus `spare`; returns what
    puts the limit back."""
    pid = sc.proc.pid
    soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (open_descriptors(pid) + spare, hard))
    return lambda: resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))


def send_ping(sc):
    s = sc.connect()
    s.sendall(PING % sc.secret.encode())
    return s


def answered(s, timeout):
    s.settimeout(timeout)
    data = b""
    while b'"status":"ok"' not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    return data.startswith(b"HTTP/1.1 200 OK") and b'"status":"ok"' in data


def accept_failures(out):
    return [line for line in out.splitlines() if "accept failed" in line]


def starved_log(sc, before=0):
    """Waits until the failure has been counted once (about a second after it was first logged)
    and gives the accept failures logged by then, past the first `before`."""
    deadline = time.monotonic() + 10
    while True:
        failures = accept_failures(sc.stdout())[before:]
        if any(COUNTED in line for line in failures):
            return failures
        assert time.monotonic() < deadline, sc.stdout()
        time.sleep(0.02)


def fresh_run(sc, before):
    """Waits until, past the first `before` accept failures, the failure is logged as the first of
    a run and then counted; gives the lines before that first one and those from it on."""
    deadline = time.monotonic() + 10
    while True:
        failures = accept_failures(sc.stdout())[before:]
        first = next((i for i, line in enumerate(failures) if line.endswith(FAILED)), None)
        if first is not None and any(COUNTED in line for line in failures[first:]):
            return failures[:first], failures[first:]
        assert time.monotonic() < deadline, sc.stdout()
        time.sleep(0.02)


def test_descriptors_gone_before_the_io_threads_served_anyone(sidecar):
    # No descriptor free from the start: the waiting connection cannot even be taken, and no
    # I/O thread but the listener's has served a connection yet.
    restore = lower_limit(sidecar, 0)
    waiting = send_ping(sidecar)
    failures = starved_log(sidecar)
    assert failures[0].endswith(FAILED) and len(failures) <= 3, failures
    assert "connection task failed" not in sidecar.stdout()
    restore()
    started = time.monotonic()
    assert answered(waiting, 5)
    assert time.monotonic() - started < 2
    for _ in range(8):
        assert result(sidecar.rpc("ping"))["status"] == "ok"


def test_a_client_holding_connections_loses_the_oldest_to_new_ones(sidecar):
    pid = sidecar.proc.pid
    at_rest = open_descriptors(pid)
    lower_limit(sidecar, 6)
    held = [sidecar.connect() for _ in range(10)]
    # Idle connections make way for new ones, the oldest first: no accept fails meanwhile.
    started = time.monotonic()
    assert answered(send_ping(sidecar), 5)
    assert time.monotonic() - started < 2
    held[0].settimeout(5)
    assert held[0].recv(1) == b""
    assert "accept failed" not in sidecar.wait_for_log(CLOSED)
    for s in held:
        s.close()
    deadline = time.monotonic() + 10
    while open_descriptors(pid) > at_rest:
        assert time.monotonic() < deadline, os.listdir(f"/proc/{pid}/fd")
        time.sleep(0.02)
    # Starved with no connection that may make way (the limit at what it holds), the failure is
    # logged at once, then counted.
    before = len(accept_failures(sidecar.stdout()))
    restore = lower_limit(sidecar, 0)
    waiting = send_ping(sidecar)
    again = starved_log(sidecar, before)
    assert again[0].endswith(FAILED) and len(again) <= 3, again
    restore()
    assert answered(waiting, 5)
    assert result(sidecar.rpc("ping"))["status"] == "ok"


USUAL_SOFT_LIMIT = 1024
AT_ONCE = 300


def limits(pid):
    """The soft and hard limits of open descriptors of process `pid`."""
    for line in open(f"/proc/{pid}/limits").read().splitlines():
        if line.startswith("Max open files"):
            soft, hard = line.split()[3:5]
            return int(soft), int(hard)
    raise AssertionError(f"no descriptor limit for {pid}")


def answer_of(s, timeout=60):
    s.settimeout(timeout)
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = [int(line.split(b":")[1]) for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")]
        if length and len(body) >= length[0]:
            return json.loads(body[:length[0]])
    raise AssertionError(f"the connection closed without an answer: {data!r}")


def test_three_hundred_children_at_once_under_the_usual_soft_limit(sidecar_factory, tmp_path):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < 8 * AT_ONCE:
        pytest.skip(f"the hard limit of open descriptors is {hard}")
    # The test holds a connection to each call.
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sc = sidecar_factory(wrapper=["bash", "-c", f'ulimit -S -n {USUAL_SOFT_LIMIT} && exec "$@"', "sh"])
    assert limits(sc.proc.pid) == (hard, hard)
    document = tmp_path / "slow.docx"
    document.write_text("gated")
    gate = tmp_path / "slow.docx.gate"
    os.mkfifo(gate)
    holder = os.open(gate, os.O_RDWR | os.O_NONBLOCK)
    started = tmp_path / "slow.docx.started"
    params = {"filePath": str(document), "converterPath": str(FAKES / "gated_converter.sh")}
    calls = []
    try:
        calls = [open_rpc(sc, "document.convert", params) for _ in range(AT_ONCE)]

        def count():
            return len(started.read_text().split()) if started.exists() else 0

        # A call answered before the gate opened is one whose converter could not start.
        wait_until(lambda: count() == AT_ONCE or select.select(calls, [], [], 0)[0],
                   f"not all {AT_ONCE} converters ran at once", timeout=120)
        assert count() == AT_ONCE, answer_of(select.select(calls, [], [], 0)[0][0])
    finally:
        os.close(holder)
    answers = [answer_of(s) for s in calls]
    for s in calls:
        s.close()
    assert [a.get("result") for a in answers] == [{"limit": USUAL_SOFT_LIMIT}] * AT_ONCE, \
        [a for a in answers if "error" in a][:3]
    assert "accept failed" not in sc.stdout()
    # A spawner started again gives its children the same limit.
    kill_spawner(sc)
    quick = tmp_path / "quick.docx"
    quick.write_text("quick")
    assert result(sc.rpc("document.convert", {**params, "filePath": str(quick)})) == {"limit": USUAL_SOFT_LIMIT}
    sc.wait_for_log("started the spawner again")
