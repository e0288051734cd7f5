"""Changes one entry of a folder back and forth as fast as it can, in a process of its own, so a
test's calls meet it mid-change. Standard library only.

    churn.py swap-folder PATH AWAY KIND   the folder PATH moved to AWAY and a link to it
                                          (KIND "link") or a file of one byte ("file") put at
                                          PATH, then put back
    churn.py relink PATH SPARE            the file PATH removed, then made again at once as a
                                          hard link of SPARE (whole from its first moment)
    churn.py blink PATH SPARE             the file PATH made as a hard link of SPARE, then removed
    churn.py fifo-flip PATH               PATH a regular file, then a FIFO, each put in place by
                                          a rename

It prints "ready" once it has gone round once, and on SIGTERM ends with the entry as it began.
Tests start it with churning(mode, *args).
"""

import contextlib
import os
import signal
import subprocess
import sys

stopping = False


def stop(*_):
    global stopping
    stopping = True


def swap_folder(path, away, kind):
    os.rename(path, away)
    if kind == "link":
        os.symlink(away, path)
    else:
        with open(path, "xb") as f:
            f.write(b"x")
    yield
    os.unlink(path)
    os.rename(away, path)
    # The folder stays a little longer than it stays away, so that a walk, which takes a while,
    # also meets it whole now and then.
    for _ in range(100):
        os.stat(path)


def relink(path, spare):
    os.unlink(path)
    yield
    os.link(spare, path)


def blink(path, spare):
    os.link(spare, path)
    yield
    os.unlink(path)


def fifo_flip(path):
    # Each turn costs one call and a rename, so that the path is a file as often as a FIFO.
    fifo, plain, spare = path + ".fifo", path + ".plain", path + ".spare"
    if not os.path.exists(spare):
        os.link(path, spare)
    os.mkfifo(fifo)
    os.rename(fifo, path)
    yield
    os.link(spare, plain)
    os.rename(plain, path)


@contextlib.contextmanager
def churning(*args):
    """Runs this script with `args` for as long as the block lasts, from its first round on."""
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), *map(str, args)],
                            stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "ready"
        yield
    finally:
        proc.terminate()
        proc.wait(10)
        proc.stdout.close()


MODES = {"swap-folder": swap_folder, "relink": relink, "blink": blink, "fifo-flip": fifo_flip}


def main():
    signal.signal(signal.SIGTERM, stop)
    mode = MODES[sys.argv[1]]
    rounds = 0
    while not stopping:
        for _ in mode(*sys.argv[2:]):
            pass
        rounds += 1
        if rounds == 1:
            print("ready", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
