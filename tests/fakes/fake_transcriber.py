#!/usr/bin/python3
"""A stand-in for the speech transcriber, for tests. Standard library only.

Called as `fake_transcriber.py FILE [--language L] [--model M]`. When FILE holds a JSON
object with any of the keys below, the program follows it; otherwise it prints
{"text": "hello", "args": [...its arguments...]} and exits 0.

    {"stdout": "text", "stderr": "text", "exit": 0, "sleep": seconds}
"""

import json
import sys
import time


def main():
    args = sys.argv[1:]
    control = None
    if args:
        try:
            with open(args[0], encoding="utf-8") as f:
                control = json.load(f)
        except (OSError, ValueError):
            control = None
    if not isinstance(control, dict) or not control:
        print(json.dumps({"text": "hello", "args": args}))
        return 0
    if control.get("sleep"):
        time.sleep(control["sleep"])
    sys.stdout.write(control.get("stdout", ""))
    sys.stderr.write(control.get("stderr", ""))
    sys.stdout.flush()
    sys.stderr.flush()
    return control.get("exit", 0)


if __name__ == "__main__":
    sys.exit(main())
