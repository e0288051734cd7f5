"""Helpers for the black-box tests of the LLM gateway: the fake Ollama server on
127.0.0.1:11434 (the test's own network namespace makes that address free) and the fake
command-line programs.

Import the fixtures into a test module with `from ollama_support import fake_ollama`.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("CORVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
FAKES = SOURCE_DIR / "tests" / "fakes"


class FakeOllama:
    """The fake server; see tests/fakes/fake_ollama.py for the reply format."""

    def __init__(self, root, port=11434):
        self.root = pathlib.Path(root)
        self.scenario_path = self.root / "scenario.json"
        self.log_path = self.root / "requests.jsonl"
        port_file = self.root / "port"
        self.proc = subprocess.Popen(
            [sys.executable, str(FAKES / "fake_ollama.py"), "--port", str(port), "--port-file", str(port_file),
             "--scenario", str(self.scenario_path), "--log", str(self.log_path)],
            stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not port_file.exists():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                pytest.fail("the fake Ollama did not start")
            time.sleep(0.01)
        self.port = int(port_file.read_text())

    def set_scenario(self, scenario):
        tmp = self.scenario_path.with_suffix(".tmp")
        tmp.write_text(json.dumps(scenario))
        os.replace(tmp, self.scenario_path)

    def set_routes(self, routes):
        self.set_scenario({"routes": routes})

    def set_route(self, path, reply):
        self.set_routes({path: reply})

    def _log(self):
        if not self.log_path.exists():
            return []
        # The fake may be half way through writing its last line: only whole lines count.
        complete = self.log_path.read_text().split("\n")[:-1]
        return [json.loads(line) for line in complete if line.strip()]

    def requests(self, path=None):
        return [r for r in self._log() if "event" not in r and (path is None or r["path"] == path)]

    def history(self):
        """Requests and "client left" events (see log_leave), in the order the fake saw them."""
        return self._log()

    def wait_for_request(self, path, count=1, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.requests(path)
            if len(found) >= count:
                return found
            time.sleep(0.02)
        pytest.fail(f"the fake Ollama never saw {count} request(s) to {path}: {self.requests()}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


@pytest.fixture
def fake_ollama():
    root = tempfile.mkdtemp(prefix="fake-ollama-")
    fake = FakeOllama(root)
    yield fake
    fake.stop()
    shutil.rmtree(root, ignore_errors=True)


def chat_lines(*pieces, done=True):
    """A streamed chat reply: one line per piece of text, then the done line."""
    lines = [{"message": {"role": "assistant", "content": p}, "done": False} for p in pieces]
    if done:
        lines.append({"message": {"role": "assistant", "content": ""}, "done": True})
    return {"lines": lines}
