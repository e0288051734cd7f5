#!/usr/bin/python3
"""A stand-in for graphify, for tests. Python standard library only.

It runs as a program (this file, or a copy named `graphify`), as `python -m graphify` from a
package whose __main__.py is a copy of it, or from a module graphify.py that is a copy of it.

    --version                    exits 0
    query Q --graph P            writes "answer to Q from P" to standard output, then
                                 "(stderr)" to standard error; exits 0, or 3 when Q holds
                                 "fail" or FAKE_GRAPHIFY_FAIL; Q holding "blank" or
                                 FAKE_GRAPHIFY_BLANK answers white space only
    sleep                        sleeps for a minute (for time limits)
    flood N                      writes N MiB of "o" to standard output and of "e" to
                                 standard error, each ending in a line "end of out"/"end of
                                 err"; exits 0
    anything else                echoed to standard output; exits with FAKE_GRAPHIFY_STATUS (0)

Every call appends one JSON line {"argv", "cwd", "pythonpath", "pid"} to the file that
FAKE_GRAPHIFY_LOG names, when it is set. FAKE_GRAPHIFY_VERSION_HANG=1 makes --version hang.
"""

import json
import os
import sys
import time


def main(argv):
    log = os.environ.get("FAKE_GRAPHIFY_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"argv": argv, "cwd": os.getcwd(),
                                "pythonpath": os.environ.get("PYTHONPATH"),
                                "pid": os.getpid()}) + "\n")
    if argv == ["--version"]:
        if os.environ.get("FAKE_GRAPHIFY_VERSION_HANG") == "1":
            time.sleep(600)
        print("graphify 0.1")
        return 0
    if len(argv) == 4 and argv[0] == "query" and argv[2] == "--graph":
        question, graph = argv[1], argv[3]
        def holds(word, variable):
            extra = os.environ.get(variable)
            return word in question or bool(extra and extra in question)

        if holds("fail", "FAKE_GRAPHIFY_FAIL"):
            sys.stderr.write("cannot answer\n")
            return 3
        if holds("blank", "FAKE_GRAPHIFY_BLANK"):
            sys.stdout.write("  \n\t")
            return 0
        sys.stdout.write(f"answer to {question} from {graph}\n")
        sys.stdout.flush()
        sys.stderr.write("(stderr)\n")
        return 0
    if len(argv) == 2 and argv[0] == "flood":
        block = b"o" * (1 << 20)
        for _ in range(int(argv[1])):
            os.write(1, block)
        os.write(1, b"\nend of out\n")
        block = b"e" * (1 << 20)
        for _ in range(int(argv[1])):
            os.write(2, block)
        os.write(2, b"\nend of err\n")
        return 0
    if argv == ["sleep"]:
        time.sleep(60)
        return 0
    print(" ".join(argv))
    return int(os.environ.get("FAKE_GRAPHIFY_STATUS", "0"))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
