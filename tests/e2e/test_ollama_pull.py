"""ollama.pull_model and ollama.pull_status against a fake `ollama` program first on PATH."""

import json
import os
import shutil
import time

import pytest

from ollama_support import FAKES

NONE = {"active": False, "done": False, "message": None, "error": None}


class Pulls:
    def __init__(self, sidecar, root):
        self.sc = sidecar
        self.root = root
        self.control = root / "control.json"
        self.log = root / "calls.jsonl"

    def gate(self, name="gate"):
        """A step that holds the pull until the test calls open(name)."""
        return {"wait_for": str(self.root / name)}

    def open(self, name="gate"):
        (self.root / name).touch()

    def wait_for_file(self, name, timeout=10):
        """Until the fake program has made the file `name` (a "read" step)."""
        deadline = time.monotonic() + timeout
        while not (self.root / name).exists():
            if time.monotonic() > deadline:
                pytest.fail(f"the program never made {name}")
            time.sleep(0.01)

    def script(self, steps, exit=0):
        self.control.write_text(json.dumps({"steps": steps, "exit": exit}))

    def calls(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]

    def pull(self, model):
        return self.sc.rpc("ollama.pull_model", {"model": model})

    def status(self, model):
        response = self.sc.rpc("ollama.pull_status", {"model": model})
        assert "error" not in response, response
        return response["result"]

    def wait_until(self, model, check, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status = self.status(model)
            if check(status):
                return status
            time.sleep(0.02)
        pytest.fail(f"pull status never matched: {self.status(model)}")

    def wait_finished(self, model, timeout=10):
        return self.wait_until(model, lambda s: not s["active"], timeout)


@pytest.fixture
def pulls(sidecar_factory, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    shutil.copy(FAKES / "ollama", bin_dir / "ollama")
    env = {"PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}",
           "FAKE_OLLAMA_CONTROL": tmp_path / "control.json", "FAKE_OLLAMA_LOG": tmp_path / "calls.jsonl"}
    return Pulls(sidecar_factory(env=env), tmp_path)


def test_progress_to_completion(pulls):
    pulls.script([{"stderr": "\x1b[32mpulling manifest\x1b[0m\r"}, pulls.gate("one"),
                  {"stderr": "pulling 10%\rpulling \x1b[1m20%\x1b[0m\r"}, pulls.gate("two"),
                  {"stderr": "verifying sha256 digest\r\n"}])
    assert pulls.pull("  llama3 ") == {"jsonrpc": "2.0", "id": 1, "result": {"model": "llama3", "started": True}}
    starting = pulls.status(" llama3")
    assert starting in ({"active": True, "done": False, "message": "Pulling llama3\u2026", "error": None},
                        {"active": True, "done": False, "message": "pulling manifest", "error": None})
    pulls.wait_until("llama3", lambda s: s["message"] == "pulling manifest")
    pulls.open("one")
    assert pulls.wait_until("llama3", lambda s: s["message"] == "pulling 20%")["active"] is True
    pulls.open("two")
    assert pulls.wait_finished("llama3") == {"active": False, "done": True, "message": "Model pull complete",
                                             "error": None}
    assert [c["args"] for c in pulls.calls()] == [["pull", "llama3"]]


def test_a_character_split_between_two_reads_stays_whole(pulls):
    pulls.script([{"stderr": "\rpulling caf"}, {"stderr_hex": "c3"}, {"sleep": 0.5},
                  {"stderr_hex": "a9"}, {"stderr": " 50%\r"}, pulls.gate()])
    pulls.pull("m")
    status = pulls.wait_until("m", lambda s: "50%" in (s["message"] or ""))
    assert status["message"] == "pulling caf\u00e9 50%"
    pulls.open()
    assert pulls.wait_finished("m")["done"] is True


def test_only_escape_sequences_leave_the_starting_message(pulls):
    # The second piece is read only once the first was taken in whole.
    pulls.script([{"stderr": "\x1b[0m\r\x1b[32m\x1b[0m\n"}, {"read": str(pulls.root / "read-one")},
                  {"stderr": "\x1b[0m\r"}, {"read": str(pulls.root / "read-two")}, pulls.gate()])
    pulls.pull("m")
    pulls.wait_for_file("read-two")
    assert pulls.status("m")["message"] == "Pulling m\u2026"
    pulls.open()
    assert pulls.wait_finished("m")["message"] == "Model pull complete"


def test_a_second_pull_of_an_active_model_starts_nothing(pulls):
    pulls.script([{"stderr": "pulling\r"}, pulls.gate()])
    for _ in range(3):
        assert pulls.pull("llama3")["result"] == {"model": "llama3", "started": True}
    pulls.open()
    pulls.wait_finished("llama3")
    assert len(pulls.calls()) == 1
    # Once it has ended, a new pull starts again from the starting state.
    assert pulls.pull("llama3")["result"]["started"] is True
    pulls.wait_finished("llama3")
    assert len(pulls.calls()) == 2


def test_quick_pulls_from_parallel_clients_start_one_process(pulls):
    import threading
    pulls.script([pulls.gate()])
    threads = [threading.Thread(target=pulls.pull, args=("racer",)) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    pulls.open()
    pulls.wait_finished("racer")
    assert len(pulls.calls()) == 1


@pytest.mark.parametrize("steps,exit,message,error", [
    ([{"stderr": "Error: pull model manifest: file does not exist\n"}], 1,
     "Pull failed (exit Some(1))", "ollama pull nosuch failed (exit Some(1))"),
    ([], 3, "Pull failed (exit Some(3))", "ollama pull nosuch failed (exit Some(3))"),
    ([{"stderr": "pulling 5%\r"}, {"signal": "KILL"}], 0,
     "Pull failed (exit None)", "ollama pull nosuch failed (exit None)"),
])
def test_exit_failures(pulls, steps, exit, message, error):
    pulls.script(steps, exit)
    pulls.pull("nosuch")
    assert pulls.wait_finished("nosuch") == {"active": False, "done": False, "message": message, "error": error}


def test_no_ollama_on_the_search_path(sidecar_factory, tmp_path):
    empty = tmp_path / "empty-bin"
    empty.mkdir()
    sc = sidecar_factory(env={"PATH": str(empty)})
    assert sc.rpc("ollama.pull_model", {"model": "llama3"})["result"] == {"model": "llama3", "started": True}
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        status = sc.rpc("ollama.pull_status", {"model": "llama3"})["result"]
        if not status["active"]:
            break
        time.sleep(0.02)
    assert status == {"active": False, "done": False, "message": "Pull failed: No such file or directory",
                      "error": "ollama pull failed to start: No such file or directory"}


def test_status_for_another_model_and_for_a_model_never_pulled(pulls):
    assert pulls.status("llama3") == NONE
    assert pulls.status("  ") == NONE
    pulls.script([{"sleep": 0.3}])
    pulls.pull("a")
    pulls.wait_finished("a")
    assert pulls.status("b") == NONE
    assert pulls.status("a")["done"] is True


def test_two_models_at_once_share_the_one_record(pulls):
    pulls.script([pulls.gate()])
    pulls.pull("a")
    pulls.pull("b")
    # The record now holds b's starting state, so a reads as never pulled.
    assert pulls.status("a") == NONE
    assert pulls.status("b")["active"] is True
    # Both programs run.
    deadline = time.monotonic() + 10
    while sorted(c["args"][1] for c in pulls.calls()) != ["a", "b"]:
        assert time.monotonic() < deadline, pulls.calls()
        time.sleep(0.02)
    pulls.open()
    pulls.wait_until("b", lambda s: s["done"] or pulls.status("a")["done"])


@pytest.mark.parametrize("params,message", [
    ({"model": " \t "}, "model is required"),
    ({}, "invalid pull params: missing field `model`"),
    ({"model": "-h"}, 'model must not begin with "-": -h'),
    ({"model": "  --insecure"}, 'model must not begin with "-": --insecure'),
])
def test_pull_refuses_bad_params(pulls, params, message):
    response = pulls.sc.rpc("ollama.pull_model", params)
    assert response["error"] == {"code": -32602, "message": message}
    assert pulls.calls() == []


def test_pull_status_refuses_bad_params(pulls):
    response = pulls.sc.rpc("ollama.pull_status", {"model": 1})
    assert response["error"] == {"code": -32602,
                                 "message": "invalid pull status params: invalid type: integer `1`, expected a string"}


def test_a_model_name_holding_a_nul_never_reaches_the_program(pulls):
    model = "llama3\u0000evil"
    assert pulls.pull(model)["result"] == {"model": model, "started": True}
    assert pulls.wait_finished(model) == {"active": False, "done": False, "message": "Pull failed: Invalid argument",
                                          "error": "ollama pull failed to start: Invalid argument"}
    assert pulls.calls() == []
