#!/usr/bin/python3
"""A stand-in for the speech transcriber, for tests. Standard library only.

Called as `fake_transcriber.py FILE [--language L] [--model M]`. When FILE holds a JSON
object with any of the keys below, the program follows it; otherwise it prints
{"text": "hello", "args": [...its arguments...]} and exits 0.

    {"stdout": "text", "stderr": "text", "exit": 0, "sleep": seconds, "pidfile": path}

`follow(control)` is shared with the other fakes of outside programs that print JSON.
"""

import json
import os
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


def follow(control):
    """Does what the control object says and returns the exit status."""
    if control.get("pidfile"):
        with open(control["pidfile"] + ".tmp", "w") as f:
            f.write(str(os.getpid()))
        os.replace(control["pidfile"] + ".tmp", control["pidfile"])
    if control.get("sleep"):
        time.sleep(control["sleep"])
    sys.stdout.write(control.get("stdout", ""))
    sys.stderr.write(control.get("stderr", ""))
    sys.stdout.flush()
    sys.stderr.flush()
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
