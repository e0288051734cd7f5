"""Shared by the Python benchmarks that drive a sidecar against the fake model server: start
both on a scratch folder and read a process's memory. Run inside a network namespace of its
own (tests/e2e/netns_run.sh), so the fake can own 127.0.0.1:11434."""

import os
import secrets
import shutil
import subprocess
import sys
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wait_for(path, proc=None, timeout=10):
    """The number in the file at `path`, once it appears; exits when `proc` ends first."""
    deadline = time.monotonic() + timeout
    while not os.path.exists(path) or not open(path).read().strip():
        if (proc and proc.poll() is not None) or time.monotonic() > deadline:
            sys.exit(f"{path} never appeared")
        time.sleep(0.01)
    return int(open(path).read())


def start_fake(root, tmp, scenario, **popen):
    """The fake model server of tests/fakes on 127.0.0.1:11434 playing `scenario` (a file)."""
    fake = subprocess.Popen([sys.executable, os.path.join(root, "tests/fakes/fake_ollama.py"), "--port", "11434",
                             "--port-file", os.path.join(tmp, "fake.port"), "--scenario", scenario], **popen)
    wait_for(os.path.join(tmp, "fake.port"), fake)
    return fake


def start_sidecar(binary, tmp, args=(), env=None, wrapper=()):
    """A sidecar on a fresh database in `tmp`, logging warnings only, with further command-line
    `args` and environment `env`, started through `wrapper` (["prlimit", "--as=N", "--"]):
    (process, port, secret)."""
    secret = secrets.token_hex(8)
    port_file = os.path.join(tmp, "sidecar.port")
    env = dict(os.environ, HOME=tmp, SPDLOG_LEVEL="warn", **(env or {}))
    sidecar = subprocess.Popen([*wrapper, binary, "--port", "0", "--port-file", port_file, "--secret", secret,
                                "--db-path", os.path.join(tmp, "data.db"), *args], env=env,
                               stdout=subprocess.DEVNULL)
    return sidecar, wait_for(port_file, sidecar), secret


def stop_all(tmp, *procs):
    """Kills and reaps each process, then removes the scratch folder."""
    for proc in procs:
        proc.kill()
    for proc in procs:
        proc.wait()
    shutil.rmtree(tmp, ignore_errors=True)
