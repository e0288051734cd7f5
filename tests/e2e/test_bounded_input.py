"""What the sidecar reads from outside is held up to a stated bound: a program that writes
without end, a model whose reply line or body never ends, an MCP server whose message never
ends, catalog and reference files that are no regular file or too large. Each hostile peer ends
its call with the reader's own error text, the sidecar's resident memory stays under a ceiling
while it runs (without the bounds it grew by hundreds of MB a second), and ping answers at once
beside it. Where several readers share one rule, a table holds each of them."""

import json
import os
import shutil
import threading
import time

import pytest

from content_support import RENDERER, deck
from mcp_support import http_fakes, started  # noqa: F401 (fixtures)
from ollama_support import FAKES, fake_ollama  # noqa: F401
from process_memory import status_mib
from runtime_support import search_path, ship_graphify
from storage_helpers import error, result
from workflow_support import Workspace, done, node, run_stream

MIB = 1 << 20
# Generous: the point is "bounded". The largest bound held here is a 64 MiB converted document.
CEILING_MB = 600
PING_SECONDS = 2.0
CONVERTER = str(FAKES / "fake_converter.py")
TRANSCRIBER = str(FAKES / "fake_transcriber.py")



class Watched:
    """Runs `call` on a thread while sampling the sidecar's resident memory. Once it passes the
    ceiling the sidecar is killed, so an unbounded reader fails the test instead of taking the
    machine's memory. A ping sent while the call runs must answer within PING_SECONDS."""

    def __init__(self, sc, call, timeout=90):
        self.peak_mb = 0.0
        self.outcome = None
        self.failure = None
        worker = threading.Thread(target=self._run, args=(call,), daemon=True)
        start = time.monotonic()
        worker.start()
        pinged = False
        while worker.is_alive() and time.monotonic() - start < timeout:
            try:
                self.peak_mb = max(self.peak_mb, status_mib(sc.proc.pid))
            except OSError:
                break
            if self.peak_mb > CEILING_MB:
                sc.kill()
                pytest.fail(f"resident memory passed {CEILING_MB} MB")
            if not pinged and time.monotonic() - start > 0.2:
                pinged = True
                asked = time.monotonic()
                assert result(sc.rpc("ping"))["status"] == "ok"
                assert time.monotonic() - asked < PING_SECONDS
            time.sleep(0.02)
        worker.join(1)
        assert not worker.is_alive(), "the call did not end"
        if self.failure is not None:
            raise self.failure
        assert result(sc.rpc("ping"))["status"] == "ok"

    def _run(self, call):
        try:
            self.outcome = call()
        except Exception as e:  # noqa: BLE001 - reported on the test's thread
            self.failure = e


def control_file(tmp_path, control):
    path = tmp_path / "input.bin"
    path.write_text(json.dumps(control))
    return str(path)


# --- programs that write without end ----------------------------------------------------------

def convert(sc, tmp_path, control):
    return sc.rpc("document.convert", {"filePath": control_file(tmp_path, control),
                                       "converterPath": CONVERTER})


def transcribe(sc, tmp_path, control):
    return sc.rpc("speech.transcribe", {"filePath": control_file(tmp_path, control),
                                        "transcriberPath": TRANSCRIBER})


def render(sc, tmp_path, control):
    # The fake renderer follows a control object given as the deck's title.
    payload = deck(1, title="control:" + json.dumps(control))
    return sc.rpc("presentation.generate", {"payload": json.dumps(payload), "expectedSlideCount": 1,
                                            "rendererPath": RENDERER, "pptxOutputPath": str(tmp_path / "deck.pptx")})


def git(sc, tmp_path, control):
    # The fake git on the sidecar's path follows fake-git.json of the folder it runs in.
    (tmp_path / "fake-git.json").write_text(json.dumps(control))
    return sc.rpc("worktree.list", {"path": str(tmp_path)})


# Each program whose standard output is its caller's result: the call, the cap of that output,
# and what the call's failure message puts before the standard error it quotes.
PROGRAMS = pytest.mark.parametrize("call, cap, prefix", [
    (convert, "64 MiB", ""),
    (transcribe, "16 MiB", ""),
    (render, "1 MiB", ""),
    (git, "16 MiB", "git failed: "),
], ids=["converter", "transcriber", "renderer", "git"])


@pytest.fixture
def programs_sidecar(sidecar_factory):
    return sidecar_factory(env={"PATH": f"{FAKES / 'git'}:{os.environ['PATH']}"})


@PROGRAMS
def test_a_result_past_its_cap_fails_the_call(programs_sidecar, tmp_path, call, cap, prefix):
    # Standard output without end: the child's group is killed at its cap.
    sc = programs_sidecar
    watched = Watched(sc, lambda: call(sc, tmp_path, {"flood": "stdout"}))
    assert error(watched.outcome)["message"] == "process output exceeds " + cap


@PROGRAMS
def test_a_failure_quotes_the_tail_of_a_flooded_standard_error(programs_sidecar, tmp_path, call, cap, prefix):
    # 100 MiB on standard error, then exit 1: the message quotes its last 64 KiB.
    sc = programs_sidecar
    control = {"flood": "stderr", "flood_bytes": 100 * MIB, "stderr": "the last words", "exit": 1}
    watched = Watched(sc, lambda: call(sc, tmp_path, control))
    message = error(watched.outcome)["message"]
    assert message.startswith(prefix)
    assert 60 * 1024 < len(message.encode()) - len(prefix) <= 64 * 1024, len(message)
    assert message.endswith("xxxthe last words")


def test_graphify_keeps_only_the_tail_it_answers_with(sidecar_factory, tmp_path):
    ext = tmp_path / "ext"
    ship_graphify(ext, "flat")
    sc = sidecar_factory(args=["--extension-root", str(ext)],
                         env={"PATH": search_path(tmp_path / "bin"), "PYTHONPATH": None})
    work = tmp_path / "work"
    work.mkdir()
    # 1.2 GB in all, of which the answer keeps the last 8,000 bytes.
    watched = Watched(sc, lambda: sc.rpc("graphify.run", {"args": ["flood", "600"], "cwd": str(work)}))
    answer = result(watched.outcome)
    assert answer["ok"] is True
    assert answer["logTail"] == "e" * (8000 - len("\nend of err\n")) + "\nend of err\n"


# --- a model whose reply line or body never ends ------------------------------------------------

GENERATE = "/stream/ollama/generate"
ENDLESS = {"flood": {}}


def generate_body():
    return {"model": "llama3:8b", "systemPrompt": "You are terse.", "userText": "Say hello"}


# A reply of endless lines, each a MiB of model text: the text kept of it has its bound too.
ENDLESS_LINES = {"repeat": {"line": {"message": {"role": "assistant", "content": "w" * MIB}, "done": False},
                            "count": 1 << 30}}
STREAMED_REPLIES = pytest.mark.parametrize("reply, message, pieces", [
    (ENDLESS, "ollama reply line exceeds 16 MiB", 0),
    # The piece that would pass the bound is not sent on.
    (ENDLESS_LINES, "ollama reply exceeds 16 MiB", 16),
], ids=["endless line", "endless lines"])


@STREAMED_REPLIES
def test_an_endless_reply_ends_the_generate_stream(sidecar, fake_ollama, reply, message, pieces):
    fake_ollama.set_route("/api/chat", reply)
    watched = Watched(sidecar, lambda: sidecar.stream(GENERATE, generate_body())[1])
    assert watched.outcome[-1] == {"done": True, "error": "Internal error: " + message}
    assert len([l for l in watched.outcome if "delta" in l]) == pieces


def test_a_long_reply_line_passes(sidecar, fake_ollama):
    # 256 KiB of model text in one line, as a long answer or a generate answer's context gives.
    text = "w" * (256 * 1024)
    fake_ollama.set_route("/api/chat", {"lines": [{"message": {"role": "assistant", "content": text}, "done": False},
                                                  {"message": {"role": "assistant", "content": ""}, "done": True}]})
    lines = sidecar.stream(GENERATE, generate_body())[1]
    assert lines[-1] == {"done": True, "raw": text}


@STREAMED_REPLIES
def test_an_endless_reply_fails_the_agent_step(sidecar, tmp_path, fake_ollama, reply, message, pieces):
    ws = Workspace(tmp_path / "ws")
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    fake_ollama.set_route("/api/chat", reply)
    watched = Watched(sidecar, lambda: run_stream(sidecar, ws.request("flow")))
    lines = watched.outcome
    failed = [l for l in lines if l.get("stage") == "step_failed"]
    assert len(failed) == 1 and message in failed[0]["detail"], failed
    assert done(lines)["status"] == "failed"


def test_an_endless_one_shot_reply_fails_the_draft(sidecar, fake_ollama):
    fake_ollama.set_route("/api/chat", ENDLESS)
    watched = Watched(sidecar, lambda: sidecar.rpc("infographic.notebook_lm", {
        "payload": json.dumps({"topicOverview": "x"}), "model": "llama3"}))
    assert "ollama parse: response body exceeds 16 MiB" in error(watched.outcome)["message"]


def test_an_endless_model_catalog_falls_back_to_the_disk(sidecar, fake_ollama):
    fake_ollama.set_route("/api/tags", ENDLESS)
    watched = Watched(sidecar, lambda: sidecar.rpc("ollama.list_models", {"probe": True}))
    answer = result(watched.outcome)
    assert answer["modelsSource"] == "disk" and answer["serverRunning"] is False


def test_an_endless_embedding_leaves_the_agent_step_without_lessons(sidecar, tmp_path, fake_ollama):
    # The lessons of a step are found through an embedding of its prompt; one that never ends
    # gives no lessons, and the step goes on.
    ws = Workspace(tmp_path / "ws")
    ws.agent("a")
    ws.linear("flow", ("n1", "a"))
    fake_ollama.set_route("/api/embeddings", ENDLESS)
    watched = Watched(sidecar, lambda: run_stream(sidecar, ws.request("flow")))
    assert done(watched.outcome)["status"] == "completed"
    assert fake_ollama.requests("/api/embeddings") and fake_ollama.requests("/api/chat")


# --- an MCP server whose message never ends ------------------------------------------------------

MCP_FAKE = FAKES / "fake_mcp_stdio.py"


@pytest.mark.parametrize("transport", ["stdio", "http event", "http json"])
def test_an_endless_mcp_message_fails_the_call(sidecar, tmp_path, http_fakes, transport):
    # The answer to tools/list never ends: over stdio one line, over HTTP one event's data or
    # one JSON body.
    if transport == "stdio":
        server = {"transport": "stdio", "command": "/usr/bin/python3", "args": [str(MCP_FAKE), "flood"]}
    else:
        server = http_fakes("flood", *(["flood-json"] if transport == "http json" else []))
    ws = tmp_path / "ws"
    (ws / ".orvikflow").mkdir(parents=True)
    (ws / ".orvikflow" / "mcp-servers.yaml").write_text(json.dumps({"servers": {"f": server}}))
    watched = Watched(sidecar, lambda: sidecar.rpc("mcp.server.test", {"serverId": "f", "workspaceRoot": str(ws)}))
    assert error(watched.outcome)["message"] == "mcp client error: message too large"


# --- a catalog file whose ignored key holds a huge list -------------------------------------------

def test_an_ignored_key_costs_no_memory(sidecar_factory, tmp_path):
    # A 3.4 MB agent file (small enough for any size bound on catalog files) whose ignored key
    # holds 1.7 million list items: built whole, the items alone took over 200 MB. The
    # instrumented build holds freed memory back for a while (256 MB by default): less here, so
    # that the peak shows what the reader keeps.
    asan = os.environ.get("ASAN_OPTIONS", "")
    sidecar = sidecar_factory(env={"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=4"})
    agents = tmp_path / "ws" / ".orvikflow" / "agents"
    agents.mkdir(parents=True)
    items = ",".join(["1"] * 1_700_000)
    (agents / "big.agent.yaml").write_text(
        f"id: big\nname: Big\nsystemPrompt: p\nmodel: m\nnotes: [{items}]\n")
    before = status_mib(sidecar.proc.pid, "VmHWM")
    listed = result(sidecar.rpc("agent.list", {"workspaceRoot": str(tmp_path / "ws")}))
    assert listed["agents"] == [{"id": "big", "model": "m", "name": "Big"}]
    assert status_mib(sidecar.proc.pid, "VmHWM") - before < 80


# --- catalog and reference files past their bounds ---------------------------------------------

SKILL = "---\nname: {name}\ncategory: c\ndescription: d\n---\nbody\n"


@pytest.mark.parametrize("make, reason", [
    # Linked to /dev/zero the reader once grew by 70 MB/s and never answered.
    (lambda p: os.symlink("/dev/zero", p), "leads outside the folder being read"),
    (lambda p: os.mkfifo(p), "not a regular file"),
    (lambda p: p.write_bytes(b"x" * (2 * MIB + 1)), "file is larger than 2 MiB"),
], ids=["/dev/zero", "FIFO", "past 2 MiB"])
def test_a_reference_that_never_ends_fails_its_skill_at_once(sidecar, tmp_path, make, reason):
    ws = tmp_path / "ws"
    for name in ("endless", "fine"):
        (ws / ".orvikflow" / "skills" / name / "reference").mkdir(parents=True)
        (ws / ".orvikflow" / "skills" / name / "SKILL.md").write_text(SKILL.format(name=name.title()))
    reference = ws / ".orvikflow" / "skills" / "endless" / "reference" / "zero.md"
    make(reference)
    started = time.monotonic()
    watched = Watched(sidecar, lambda: sidecar.rpc("skills.list", {"workspaceRoot": str(ws)}))
    assert time.monotonic() - started < 10
    assert [s["id"] for s in result(watched.outcome)["skills"]] == ["fine"]
    assert watched.peak_mb < 200
    sidecar.wait_for_log(f"read {reference}: {reason}")


SKILL_IDS = ["endless", "fine", "p-deep", "p-ok"]


def system_prompt_sent(fake_ollama):
    return fake_ollama.requests("/api/chat")[-1]["json"]["messages"][0]["content"]


def skills_listed(sc, ws, fake_ollama):
    return [s["id"] for s in result(sc.rpc("skills.list", {"workspaceRoot": str(ws)}))["skills"]]


def skills_got(sc, ws, fake_ollama):
    got = result(sc.rpc("skills.get", {"ids": SKILL_IDS, "workspaceRoot": str(ws)}))
    return [s["id"] for s in got["skills"]]


def generated_with(sc, ws, fake_ollama):
    lines = sc.stream(GENERATE, {**generate_body(), "workspaceRoot": str(ws), "selectedSkillIds": SKILL_IDS})[1]
    assert lines[-1]["done"] is True, lines[-1]
    return system_prompt_sent(fake_ollama)


def agent_step_with(sc, ws, fake_ollama):
    flow = Workspace(ws)
    flow.agent("a", skillIds=SKILL_IDS)
    flow.linear("flow", ("n1", "a"))
    assert done(run_stream(sc, flow.request("flow")))["status"] == "completed"
    return system_prompt_sent(fake_ollama)


def has_only_the_readable_skills(prompt):
    return "#### Fine" in prompt and "#### Ok" in prompt and "Endless" not in prompt and "Deep" not in prompt


@pytest.mark.parametrize("read, holds", [
    (skills_listed, lambda ids: ids == ["fine", "p-ok"]),
    (skills_got, lambda ids: ids == ["fine", "p-ok"]),
    (generated_with, has_only_the_readable_skills),
    (agent_step_with, has_only_the_readable_skills),
], ids=["skills.list", "skills.get", "generate selectedSkillIds", "agent step"])
def test_every_reader_of_skills_fails_a_reference_that_never_ends(sidecar, tmp_path, fake_ollama, read, holds):
    # A workspace skill whose reference is a FIFO, a plugin's folder skill whose reference is
    # past 2 MiB, beside a readable skill of each.
    ws = tmp_path / "ws"
    skills = ws / ".orvikflow" / "skills"
    for name in ("endless", "fine"):
        (skills / name / "reference").mkdir(parents=True)
        (skills / name / "SKILL.md").write_text(SKILL.format(name=name.title()))
    os.mkfifo(skills / "endless" / "reference" / "zero.md")
    plugin = ws / ".orvikflow" / "plugins" / "p"
    (plugin / "skills" / "deep" / "reference").mkdir(parents=True)
    (plugin / "plugin.yaml").write_text("id: p\nname: P\ndescription: d\nversion: '1'\nskillIds: [deep, ok]\n")
    (plugin / "skills" / "deep" / "SKILL.md").write_text(SKILL.format(name="Deep"))
    (plugin / "skills" / "deep" / "reference" / "big.md").write_bytes(b"x" * (2 * MIB + 1))
    (plugin / "skills" / "ok.md").write_text(SKILL.format(name="Ok"))
    started = time.monotonic()
    watched = Watched(sidecar, lambda: read(sidecar, ws, fake_ollama))
    assert time.monotonic() - started < 10
    assert holds(watched.outcome), watched.outcome
    assert watched.peak_mb < 200


def test_a_catalog_file_past_4_mib_is_refused_unread(sidecar, tmp_path):
    agents = tmp_path / "ws" / ".orvikflow" / "agents"
    agents.mkdir(parents=True)
    big = agents / "big.agent.yaml"
    big.write_text("id: big\nname: Big\nsystemPrompt: p\nmodel: m\nnotes: " + "x" * (4 * MIB) + "\n")
    (agents / "at-the-bound.agent.yaml").write_text(
        "id: fits\nname: Fits\nsystemPrompt: p\nmodel: m\nnotes: ".ljust(4 * MIB - 1, "y") + "\n")
    ws = {"workspaceRoot": str(tmp_path / "ws")}
    assert error(sidecar.rpc("agent.get", {"id": "big", **ws})) == {
        "code": -32603, "message": f"read {big}: file is larger than 4 MiB"}
    assert result(sidecar.rpc("agent.list", ws))["agents"] == [{"id": "fits", "model": "m", "name": "Fits"}]
    sidecar.wait_for_log(f"agents: skip {big}: Internal error: read {big}: file is larger than 4 MiB")
    assert result(sidecar.rpc("ping"))["status"] == "ok"


PAST_4_MIB = "notes: " + "x" * (4 * MIB) + "\n"


def root_of(tmp):
    return {"workspaceRoot": str(tmp / "ws")}


def refused(path):
    return f"read {path}: file is larger than 4 MiB"


# Every other reader of catalog and configuration files: the file past 4 MiB, what is asked,
# and the answer (its error message, or its result and the warning the skip logs).
CATALOG_READERS = {
    "tools": ("ws/.orvikflow/tools/big.tool.yaml", "id: big\nname: Big\ndescription: d\ncommand: api.probe\n",
              "workflow.tools.list", root_of,
              lambda p: ({"tools": []}, f"tools: skip {p}: Internal error: {refused(p)}")),
    "workflows": ("ws/.orvikflow/workflows/big.workflow.yaml", "id: big\nname: Big\nnodes: []\nedges: []\n",
                  "workflow.get", lambda tmp: {"id": "big", **root_of(tmp)}, refused),
    "API targets": ("ws/.orvikflow/api-targets/big.api-target.yaml", "id: big\nname: Big\nbaseUrl: http://x\n",
                    "apiTarget.get", lambda tmp: {"id": "big", **root_of(tmp)}, refused),
    "skills": ("ws/.orvikflow/skills/big/SKILL.md", SKILL.format(name="Big"), "skills.list", root_of,
               lambda p: ({"skills": []}, f"skills: skip {p}: Internal error: file is larger than 4 MiB")),
    "plugins": ("ws/.orvikflow/plugins/p/plugin.yaml", "id: p\nname: P\ndescription: d\nversion: '1'\n",
                "plugins.list", root_of,
                lambda p: ({"plugins": []}, f"plugins: skip {p}: Internal error: {refused(p)}")),
    "mcp-servers.yaml": ("ws/.orvikflow/mcp-servers.yaml", "servers: {}\n", "mcp.server.list", root_of, refused),
    "task files": ("tasks/PROJ-1.md", "# PROJ-1\n", "knowledge.sync", lambda tmp: {"path": str(tmp / "tasks")},
                   lambda p: "file is larger than 4 MiB"),
}


@pytest.mark.parametrize("reader", CATALOG_READERS)
def test_every_catalog_reader_refuses_a_file_past_4_mib(sidecar, tmp_path, reader):
    relative, text, method, params, expected = CATALOG_READERS[reader]
    path = tmp_path / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text + PAST_4_MIB)
    answer, expected = sidecar.rpc(method, params(tmp_path)), expected(path)
    if isinstance(expected, str):
        assert error(answer)["message"] == expected
    else:
        assert result(answer) == expected[0]
        sidecar.wait_for_log(expected[1])
    assert result(sidecar.rpc("ping"))["status"] == "ok"


# --- the checkpoint a resume reads -------------------------------------------------------------

def resumable(tmp_path):
    ws = Workspace(tmp_path / "ws")
    ws.agent("a")
    ws.workflow("wf", [node("in", "input"), node("w", "agent", agentId="a"), node("out", "output")])
    ws.run_dir("r1").mkdir(parents=True)
    return ws


def resume(sidecar, ws):
    return done(run_stream(sidecar, ws.request("wf", resumeRunId="r1")))["error"]


def test_a_sparse_state_json_is_refused_by_its_size(sidecar, tmp_path):
    # 3 GiB that cost no disk: read whole, it peaked at 8.6 GiB.
    ws = resumable(tmp_path)
    state = ws.run_dir("r1") / "state.json"
    with open(state, "wb") as f:
        f.truncate(3 << 30)
    before = status_mib(sidecar.proc.pid, "VmHWM")
    watched = Watched(sidecar, lambda: resume(sidecar, ws))
    assert watched.outcome == f"Internal error: read checkpoint {state}: file is larger than 256 MiB"
    assert status_mib(sidecar.proc.pid, "VmHWM") - before < 64


def test_a_state_json_flipping_to_a_link_never_reads_the_link(sidecar, tmp_path):
    """A thread flips state.json between a small file and a link to /dev/zero while the run is
    resumed again and again: each resume reads the small file or finds no checkpoint. Read
    through the link it ended "std::bad_alloc"; a run folder that is a link reads as none too."""
    ws = resumable(tmp_path)
    folder = ws.run_dir("r1")
    stop = threading.Event()

    def flip():
        while not stop.is_set():
            (folder / "file.tmp").write_text("{}")
            os.replace(folder / "file.tmp", folder / "state.json")
            os.symlink("/dev/zero", folder / "link.tmp")
            os.replace(folder / "link.tmp", folder / "state.json")

    flipper = threading.Thread(target=flip, daemon=True)
    flipper.start()
    try:
        errors = Watched(sidecar, lambda: [resume(sidecar, ws) for _ in range(60)]).outcome
    finally:
        stop.set()
        flipper.join()
    kinds = {e.split(":")[0] + ":" + e.split(":")[1] for e in errors}
    assert kinds <= {"Invalid params: checkpoint not found", "Internal error: parse checkpoint " + str(folder / "state.json")}, errors
    # A run folder that is a link, to a folder holding a checkpoint of this run: none either.
    ws.write_state("r2", {"runId": "r1", "workflowId": "wf", "nextStepIndex": 0, "initialInput": "",
                          "previousOutput": "", "completedSteps": [], "executionOrder": [], "status": "paused",
                          "updatedAt": "2024-01-02T03:04:05+00:00"})
    shutil.rmtree(folder)
    os.symlink(ws.run_dir("r2"), folder, target_is_directory=True)
    assert resume(sidecar, ws) == "Invalid params: checkpoint not found: r1"
