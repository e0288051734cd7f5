#!/usr/bin/python3
"""A stand-in for the document converter, for tests. Standard library only.

Called as `fake_converter.py FILE`. When FILE holds a JSON control object (see
fake_transcriber.py: stdout, stderr, exit, sleep, pidfile, wait_for) the program follows it; otherwise it
prints {"markdown": "# converted", "title": ..., "args": [...its arguments...]} and exits 0.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_transcriber import follow, read_control  # noqa: E402


def main():
    args = sys.argv[1:]
    control = read_control(args[0]) if len(args) == 1 else None
    if control is None:
        print(json.dumps({"title": "doc", "markdown": "# converted", "args": args}))
        return 0
    return follow(control)


if __name__ == "__main__":
    sys.exit(main())
