"""Workflow tool steps over /stream/workflow/execute: the five commands run in process with the
fakes of their outside programs (transcriber, document converter, presentation renderer) and an
API target served by a small HTTP server of this test."""

import json
import re
import shutil
import stat
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from types import SimpleNamespace

import pytest

from content_support import RENDERER, deck, dumps, infographic
from ollama_support import FAKES

ROUTE = "/stream/workflow/execute"
STEP_STAGES = ("step_start", "step_complete", "step_failed")


def write_json(path, value):
    path.parent.mkdir(parents=True, exist_ok=True)
    # JSON is YAML: the catalogs read these files as they are.
    path.write_text(json.dumps(value))
    return path


def executable_copy(source, target):
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(source, target)
    target.chmod(target.stat().st_mode | stat.S_IXUSR)
    return str(target)


class Flow:
    """A workflow folder, a tool folder and a runs folder under the test's temporary folder."""

    def __init__(self, sc, tmp):
        self.sc = sc
        self.tmp = tmp
        self.flows = tmp / "flows"
        self.tools = tmp / "tools"
        self.runs = tmp / "runs"

    def tool(self, tool_id, command, schema=None, name=None):
        write_json(self.tools / f"{tool_id}.tool.yaml",
                   {"id": tool_id, "name": name or f"Tool {tool_id}", "description": "d",
                    "command": command, "category": "c", "paramsSchema": schema or {}})

    def workflow(self, *steps):
        """steps: (node id, tool id, toolParams); chained between an input and an output node."""
        nodes = [{"id": "in", "type": "input", "position": {"x": 0, "y": 0}, "data": {"label": "In"}}]
        for node_id, tool_id, params in steps:
            data = {"label": node_id, "toolId": tool_id}
            if params is not None:
                data["toolParams"] = params
            nodes.append({"id": node_id, "type": "tool", "position": {"x": 0, "y": 0}, "data": data})
        nodes.append({"id": "out", "type": "output", "position": {"x": 0, "y": 0}, "data": {"label": "Out"}})
        edges = [{"id": f"e{i}", "source": a["id"], "target": b["id"]}
                 for i, (a, b) in enumerate(zip(nodes, nodes[1:]))]
        write_json(self.flows / "wf.workflow.yaml",
                   {"id": "wf", "name": "Flow", "nodes": nodes, "edges": edges, "version": 1})

    def run(self, runs=True, initial="initial text", **extra):
        body = {"workflowId": "wf", "initialInput": initial, "workflowsDir": str(self.flows),
                "toolsDir": str(self.tools), **extra}
        if runs:
            body["runsDir"] = str(self.runs)
        response, lines = self.sc.stream(ROUTE, body)
        assert response.status == 200
        return lines

    def stored_run(self, lines):
        run_id = lines[-1]["runId"]
        return self.sc.rpc("workflow.run.get", {"id": run_id})["result"]


def step_events(lines):
    return [line for line in lines if line.get("stage") in STEP_STAGES]


def done(lines):
    assert lines[-1].get("done") is True, lines
    return lines[-1]


@pytest.fixture
def flow(sidecar, tmp_path):
    return Flow(sidecar, tmp_path)


@pytest.fixture
def transcriber(tmp_path):
    """A copy of the fake transcriber, so that files can be put beside it."""
    return executable_copy(FAKES / "fake_transcriber.py", tmp_path / "bin" / "transcribe")


@pytest.fixture
def converter(tmp_path):
    # The fake converter borrows its control reader from the fake transcriber beside it.
    (tmp_path / "bin").mkdir(parents=True, exist_ok=True)
    shutil.copy(FAKES / "fake_transcriber.py", tmp_path / "bin" / "fake_transcriber.py")
    return executable_copy(FAKES / "fake_converter.py", tmp_path / "bin" / "convert")


def answer_file(path, answer):
    """A file that makes the fake transcriber or converter print `answer` as its JSON reply."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"stdout": json.dumps(answer)}))
    return str(path)


class ApiServer:
    """A small HTTP API on 127.0.0.1 answering 200 to every GET."""

    def __init__(self):
        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def targets(tmp_path):
    """An API-target folder holding "local", served by an ApiServer of this test."""
    server = ApiServer()
    folder = tmp_path / "targets"
    write_json(folder / "local.api-target.yaml",
               {"id": "local", "name": "Local", "baseUrl": server.base,
                "endpoints": [{"method": "GET", "path": "/health"}]})
    yield SimpleNamespace(dir=str(folder), base=server.base)
    server.close()


# --- refusals and unconfigured programs ----------------------------------------------------------

def test_refusals_are_the_final_error_line_without_a_step_event(flow):
    flow.tool("pinger", "ping")
    for tool_id, message in [("pinger", "tool pinger uses a disallowed command: ping"),
                             ("ghost", "tool not found: ghost")]:
        flow.workflow(("t", tool_id, None))
        lines = flow.run()
        assert lines[-1] == {"done": True, "error": "Invalid params: " + message, "status": "failed"}
        assert step_events(lines) == []


@pytest.mark.parametrize("command,message", [
    ("document.convert",
     "MarkItDown converter not configured. Install the document converter from the workflow prompt."),
    ("speech.transcribe",
     "Speech transcriber not configured. Install faster-whisper: python3 -m pip install faster-whisper"),
    ("presentation.generate",
     "Invalid params: Presentation renderer not configured. Install MarkItDown with python-pptx support."),
])
def test_a_program_the_run_does_not_configure_fails_the_step(flow, tmp_path, command, message):
    # The workflow file cannot supply the program itself.
    planted = executable_copy(FAKES / "fake_transcriber.py", tmp_path / "planted")
    flow.tool("t", command)
    flow.workflow(("step", "t", {"converterPath": planted, "transcriberPath": planted,
                                 "rendererPath": planted, "filePath": planted,
                                 "payload": dumps(deck(1)), "expectedSlideCount": "1"}))
    lines = flow.run()
    events = step_events(lines)
    assert [e["stage"] for e in events] == ["step_start", "step_failed"]
    assert events[1]["detail"] == message
    assert "output" not in events[1]
    assert done(lines)["status"] == "failed"
    assert done(lines)["error"] == message
    step = flow.stored_run(lines)["steps"][-1]
    assert (step["status"], step["error"], step["toolId"]) == ("failed", message, "t")
    assert "output" not in step


# --- a transcription step from end to end -----------------------------------------------------------

def test_a_transcription_step_streams_stores_and_logs(flow, transcriber, tmp_path):
    clip = tmp_path / "clip.wav"
    clip.write_bytes(b"RIFF")
    flow.tool("tr", "speech.transcribe", name="Transcriber")
    flow.workflow(("listen", "tr", {"filePath": str(clip), "transcriberPath": "/planted/elsewhere"}))
    lines = flow.run(transcriberPath=transcriber)

    start, complete = step_events(lines)
    run_id = done(lines)["runId"]
    common = {"runId": run_id, "stepIndex": start["stepIndex"], "nodeId": "listen",
              "agentName": "Transcriber"}
    assert start == {"stage": "step_start", **common, "detail": "tool"}
    assert complete == {"stage": "step_complete", **common, "output": "hello", "detail": "tool"}
    assert done(lines)["status"] == "completed"

    step = flow.stored_run(lines)["steps"][-1]
    assert {k: step.get(k) for k in ("nodeId", "toolId", "toolName", "status", "input", "output")} == {
        "nodeId": "listen", "toolId": "tr", "toolName": "Transcriber", "status": "completed",
        "input": "initial text", "output": "hello"}
    assert "agentId" not in step and "agentName" not in step and "error" not in step
    assert step["startedAt"] <= step["completedAt"]

    actions = [json.loads(line) for line in
               (flow.runs / run_id / "actions.jsonl").read_text().splitlines()]
    tool_entries = [(a["stage"], a["status"], a["name"], a["nodeId"])
                    for a in actions if a.get("kind") == "tool"]
    assert tool_entries == [("step_start", "running", "Transcriber", "listen"),
                            ("step_complete", "completed", "Transcriber", "listen")]
    # The transcriber reads the file where it is: nothing is copied into the run.
    assert list((flow.runs / run_id / "inputs").iterdir()) == []


# --- parameters ---------------------------------------------------------------------------------------

def test_parameters_come_from_node_then_tool_templates(flow, transcriber, tmp_path):
    a = answer_file(tmp_path / "clips" / "a", {"text": "said a"})
    b = answer_file(tmp_path / "clips" / "b", {"text": "said b"})
    answer_file(tmp_path / "bin" / "transcribe.json", {"text": "beside the transcriber"})
    answer_file(tmp_path / "bin" / "convert.json", {"text": "beside the converter"})
    # The first step says the path of the file that the second step transcribes.
    chain = answer_file(tmp_path / "clips" / "chain", {"text": b})
    flow.tool("tr", "speech.transcribe", schema={"filePath": {"type": "string", "template": a}})
    cases = [
        ({"filePath": b}, "said b"),                                     # node wins over the tool
        ({"filePath": "{{taskContext}}"}, "said a"),                     # empty: the tool's template
        ({"filePath": "{{lessonsLearned}}{{projectGraphContext}}" + b}, "said b"),
        ({"filePath": "{{transcriberPath}}.json"}, "beside the transcriber"),
        ({"filePath": "{{converterPath}}.json"}, "beside the converter"),
        ({}, "said a"),
    ]
    for params, output in cases:
        flow.workflow(("listen", "tr", params))
        lines = flow.run(transcriberPath=transcriber, converterPath=str(tmp_path / "bin" / "convert"))
        assert step_events(lines)[-1].get("output") == output, (params, lines)

    flow.workflow(("first", "tr", {"filePath": chain}), ("second", "tr", {"filePath": "{{previousOutput}}"}))
    lines = flow.run(transcriberPath=transcriber)
    assert [e.get("output") for e in step_events(lines) if e["stage"] == "step_complete"] == [b, "said b"]


def test_file_paths_are_copied_into_the_run_only_for_the_content_commands(flow, targets, tmp_path):
    notes = tmp_path / "notes.txt"
    notes.write_text("notes")
    flow.tool("probe", "api.probe")
    flow.workflow(("p", "probe", {"targetId": "local", "filePath": str(notes)}))
    lines = flow.run(apiTargetsDir=targets.dir)
    assert done(lines)["status"] == "completed", lines
    inputs = flow.runs / done(lines)["runId"] / "inputs"
    assert [p.name for p in inputs.iterdir()] == ["notes.txt"]

    before = set(flow.runs.iterdir())
    lines = flow.run(runs=False, apiTargetsDir=targets.dir)
    assert done(lines)["status"] == "completed", lines
    assert set(flow.runs.iterdir()) == before


# --- output ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("answer,output", [
    ({"markdown": "# M", "warnings": ["a", 1, "b"]}, "<!-- warnings: a; b -->\n\n# M"),
    ({"markdown": "# M", "pptxPath": "outputs/x.pptx", "warnings": ["w"]}, "<!-- artifact: outputs/x.pptx -->"),
    ({"markdown": "# M", "pptxPath": "  "}, "# M"),
    ({"text": "plain", "other": 1}, "plain"),
    ({"b": 1, "a": [2]}, '{\n  "a": [\n    2\n  ],\n  "b": 1\n}'),
    ([1, "x"], '[\n  1,\n  "x"\n]'),
    ("bare", '"bare"'),
])
def test_command_results_become_the_step_output(flow, converter, tmp_path, answer, output):
    doc = answer_file(tmp_path / "doc.docx", answer)
    flow.tool("conv", "document.convert")
    flow.workflow(("c", "conv", {"filePath": doc}))
    lines = flow.run(converterPath=converter)
    assert step_events(lines)[-1] == {**step_events(lines)[-1], "stage": "step_complete", "output": output}
    assert flow.stored_run(lines)["steps"][-1]["output"] == output


def test_a_probe_step_can_put_the_previous_output_in_front(flow, targets, converter, tmp_path):
    flow.tool("probe", "api.probe")
    flow.tool("conv", "document.convert")
    earlier = answer_file(tmp_path / "earlier.docx", {"markdown": "  earlier  "})
    blank = answer_file(tmp_path / "blank.docx", {"markdown": " \n "})

    def output(lines):
        # Latencies differ from run to run.
        return re.sub(r"\b\d+ms\b", "Nms", step_events(lines)[-1]["output"])

    flow.workflow(("p", "probe", {"targetId": "local"}))
    plain = output(flow.run(apiTargetsDir=targets.dir))
    assert targets.base in plain and "/health" in plain

    for flag, doc, expected in [("TRUE", earlier, "## Prior Step Output\nearlier\n\n" + plain),
                                ("true", blank, plain),
                                ("no", earlier, plain)]:
        flow.workflow(("c", "conv", {"filePath": doc}),
                      ("p", "probe", {"targetId": "local", "prependPreviousOutput": flag}))
        lines = flow.run(apiTargetsDir=targets.dir, converterPath=converter)
        assert output(lines) == expected, flag


# --- content steps ---------------------------------------------------------------------------------------

def test_a_presentation_step_renders_its_deck_into_the_run(flow):
    # Tools are named after their command: the run's finishers know a deck by the tool id.
    flow.tool("presentation.generate", "presentation.generate")
    flow.workflow(("Make Slides!", "presentation.generate",
                   {"payload": "{{initialInput}}", "expectedSlideCount": "2"}))
    lines = flow.run(initial=dumps(deck(2)), rendererPath=RENDERER)
    assert done(lines)["status"] == "completed", lines
    start, complete = step_events(lines)
    name = "step-%02d-tool-Make-Slides.pptx" % start["stepIndex"]
    assert complete["output"] == f"<!-- artifact: outputs/{name} -->"
    run_folder = flow.runs / done(lines)["runId"]
    assert (run_folder / "outputs" / name).read_bytes() == b"PK fake pptx"
    manifest = json.loads((run_folder / "manifest.json").read_text())
    assert manifest["finalOutputPath"] == f"outputs/{name}"
    assert not (run_folder / "final-output.md").exists()


def test_a_presentation_step_without_a_runs_folder_has_nowhere_to_export(flow, tmp_path):
    # Output paths planted in the workflow never reach the command.
    planted = tmp_path / "planted.pptx"
    flow.tool("presentation.generate", "presentation.generate")
    flow.workflow(("deck", "presentation.generate",
                   {"payload": "{{initialInput}}", "expectedSlideCount": "2",
                    "pptxOutputPath": str(planted), "pptxRelativePath": "planted.pptx"}))
    lines = flow.run(runs=False, initial=dumps(deck(2)), rendererPath=RENDERER)
    assert step_events(lines)[-1]["detail"] == "PPTX export required"
    assert done(lines)["error"] == "PPTX export required"
    assert not planted.exists()


def test_an_infographic_step_hands_on_its_output_with_the_artifact_comment(flow, converter, tmp_path):
    flow.tool("infographic.notebook_lm", "infographic.notebook_lm")
    flow.tool("conv", "document.convert")
    doc = answer_file(tmp_path / "doc.docx", {"text": "next"})
    flow.workflow(("ig", "infographic.notebook_lm", {"payload": "{{initialInput}}"}), ("c", "conv", {"filePath": doc}))
    lines = flow.run(initial=dumps(infographic()), converterPath=converter)
    assert done(lines)["status"] == "completed", lines
    first, second = flow.stored_run(lines)["steps"]
    path = first["output"].splitlines()[0]
    assert path.startswith("<!-- artifact: outputs/") and path.endswith("-tool-ig.md -->")
    assert first["output"].startswith(path + "\n\n# Knowledge Map\n")
    assert second["input"] == first["output"]
