#!/usr/bin/python3
"""A stand-in for the speech transcriber, for tests. Standard library only.

Called as `fake_transcriber.py FILE [--language L] [--model M]`. When FILE holds a JSON
object with any of the keys below, the program follows it; otherwise it prints
{"text": "hello", "args": [...its arguments...]} and exits 0.

    {"stdout": "text", "stderr": "text", "exit": 0, "sleep": seconds, "pidfile": path,
     "helper_pidfile": path, "holder_pidfile": path, "wait_for": path,
     "flood": "stdout" or "stderr", "flood_bytes": n}

"stdout" and "stderr" are written as UTF-8, where the lone surrogates U+DC80 to U+DCFF stand
for the bytes 0x80 to 0xFF (output that is not UTF-8).

"flood" writes that many bytes of "x" to that stream before anything else is printed, or
without end when "flood_bytes" is absent (a hostile or broken program).

"wait_for" waits (after writing the pid file, a minute at most) until that path exists, so a
test decides when the program goes on.

"helper_pidfile" starts a helper process of its own (in the same process group) that sleeps for
a minute, and writes the helper's process id to that path. "holder_pidfile" does the same with a
helper that keeps the program's standard output and error open while it sleeps.

`follow(control)` is shared with the other fakes of outside programs that print JSON.
"""

import json
import os
import subprocess
import sys
import time


def read_control(path):
    """The JSON object in the file at `path`, or None."""
    try:
        with open(path, encoding="utf-8") as f:
            control = json.load(f)
    except (OSError, ValueError):
        return None
    return control if isinstance(control, dict) and control else None


def write_pid(path, pid):
    with open(path + ".tmp", "w") as f:
        f.write(str(pid))
    os.replace(path + ".tmp", path)


def flood(stream, total):
    """Writes `total` bytes (None: without end) of "x" to the stream named."""
    fd = 1 if stream == "stdout" else 2
    block = b"x" * (1 << 20)
    left = total
    while left is None or left > 0:
        piece = block if left is None or left >= len(block) else block[:left]
        try:
            os.write(fd, piece)
        except BrokenPipeError:
            return
        if left is not None:
            left -= len(piece)


def follow(control):
    """Does what the control object says and returns the exit status."""
    if control.get("flood"):
        flood(control["flood"], control.get("flood_bytes"))
    if control.get("helper_pidfile"):
        helper = subprocess.Popen(["sleep", "60"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        write_pid(control["helper_pidfile"], helper.pid)
    if control.get("holder_pidfile"):
        holder = subprocess.Popen(["sleep", "60"], stdin=subprocess.DEVNULL)
        write_pid(control["holder_pidfile"], holder.pid)
    if control.get("pidfile"):
        write_pid(control["pidfile"], os.getpid())
    if control.get("wait_for"):
        deadline = time.monotonic() + 60
        while not os.path.exists(control["wait_for"]) and time.monotonic() < deadline:
            time.sleep(0.01)
    if control.get("sleep"):
        time.sleep(control["sleep"])
    for stream, key in ((sys.stdout, "stdout"), (sys.stderr, "stderr")):
        stream.flush()
        stream.buffer.write(control.get(key, "").encode("utf-8", "surrogateescape"))
        stream.buffer.flush()
    return control.get("exit", 0)


def main():
    args = sys.argv[1:]
    control = read_control(args[0]) if args else None
    if control is None:
        print(json.dumps({"text": "hello", "args": args}))
        return 0
    return follow(control)


if __name__ == "__main__":
    sys.exit(main())
