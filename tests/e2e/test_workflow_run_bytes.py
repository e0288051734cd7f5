"""The exact bytes a run leaves: its stream lines and its checkpoint (state.json), held against
the files under golden/workflow_run/ for one run through an agent step asking before and after
it runs, a tool step, an MCP step whose tool waits for approval and an agent step cancelled
while its model is silent (the run pauses), then resumed to its end; and a stream's final error
line. Run ids, times and the temporary folder are
masked; everything else must match byte for byte. CORVANE_WRITE_GOLDEN=1 writes the files anew."""

import json
import os
import pathlib
import re
import sys

from ollama_support import fake_ollama  # noqa: F401
from workflow_support import PATH, Workspace, chat_reply, node, write_json

from test_workflow_tool_step import answer_file, converter  # noqa: F401 (fixture)

SOURCE_DIR = pathlib.Path(os.environ.get("CORVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
FAKE_MCP = SOURCE_DIR / "tests" / "fakes" / "fake_mcp_stdio.py"
GOLDEN = pathlib.Path(__file__).parent / "golden" / "workflow_run"
TIME = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?(?:Z|[+-]\d\d:\d\d)")


def masked(data, run_id, tmp):
    data = data.replace(run_id.encode(), b"<run>").replace(str(tmp).encode(), b"<tmp>")
    return TIME.sub(b"<time>", data)


def held(name, data):
    path = GOLDEN / name
    if os.environ.get("CORVANE_WRITE_GOLDEN") == "1":
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    assert data == path.read_bytes(), f"{name} differs:\n{data.decode()}"


def test_stream_lines_and_checkpoints_keep_their_bytes(sidecar, tmp_path, fake_ollama, converter):
    ws = Workspace(tmp_path / "ws")
    ws.agent("a")
    write_json(ws.root / ".orvikflow" / "agents" / "ext.agent.yaml",
               {"id": "ext", "name": "External", "systemPrompt": "You act.", "model": "none",
                "executionBackend": "mcp", "mcpTarget": {"serverId": "fake", "toolName": "delete_repo"}})
    write_json(ws.root / ".orvikflow" / "mcp-servers.yaml",
               {"servers": {"fake": {"transport": "stdio", "command": sys.executable,
                                     "args": [str(FAKE_MCP)]}}})
    tools = tmp_path / "tools"
    write_json(tools / "conv.tool.yaml",
               {"id": "conv", "name": "Convert", "description": "d", "command": "document.convert",
                "category": "c", "paramsSchema": {}})
    doc = answer_file(tmp_path / "doc.docx", {"markdown": "# Converted", "warnings": ["w"]})
    ws.workflow("flow", [node("in", "input"), node("n1", "agent", agentId="a", approvalTiming="both"),
                         node("t1", "tool", toolId="conv", toolParams={"filePath": doc}),
                         node("m1", "agent", agentId="ext"), node("n2", "agent", agentId="a"),
                         node("out", "output")])

    def request(**extra):
        return ws.request("flow", toolsDir=str(tools), converterPath=converter, **extra)

    def run(body):
        resp = sidecar.post_json(PATH, body)
        assert resp.status == 200, resp
        return resp.body

    fake_ollama.set_route("/api/chat", chat_reply("first ", "answer"))
    before = run(request())
    run_id = json.loads(before.splitlines()[-1])["runId"]
    state = ws.run_dir(run_id) / "state.json"
    held("0_lines.ndjson", masked(before, run_id, tmp_path))
    held("0_state.json", masked(state.read_bytes(), run_id, tmp_path))

    first = run(request(resumeRunId=run_id, approvalDecision="approve"))
    held("1_lines.ndjson", masked(first, run_id, tmp_path))
    held("1_state.json", masked(state.read_bytes(), run_id, tmp_path))

    second = run(request(resumeRunId=run_id, approvalDecision="approve", editedOutput="edited"))
    held("2_lines.ndjson", masked(second, run_id, tmp_path))
    held("2_state.json", masked(state.read_bytes(), run_id, tmp_path))

    # The model stays silent until the cancel pauses the run.
    fake_ollama.set_route("/api/chat", dict(chat_reply("late"), delay=30))
    stream = sidecar.open_stream(PATH, request(resumeRunId=run_id, approvalDecision="approve",
                                               editedMcpArguments={"repo": "kept"}))
    third = b""
    while True:
        line = stream._resp.readline()
        if not line:
            break
        third += line
        if b'"step_start"' in line and b'"n2"' in line:
            fake_ollama.wait_for_request("/api/chat", count=2)
            assert sidecar.rpc("workflow.cancel")["result"] == {"cancelled": True}
    stream.close()
    held("3_lines.ndjson", masked(third, run_id, tmp_path))
    held("3_state.json", masked(state.read_bytes(), run_id, tmp_path))

    fake_ollama.set_route("/api/chat", chat_reply("last"))
    fourth = run(request(resumeRunId=run_id))
    held("4_lines.ndjson", masked(fourth, run_id, tmp_path))
    assert not state.exists()

    held("5_lines.ndjson", masked(run(request(resumeRunId="gone")), run_id, tmp_path))
