"""A NUL in any field that names a file, folder or program: refused as the params are decoded,
before anything is read, saved, run or deleted, for every JSON-RPC method, MCP tool and stream
body that takes one. Each path below names a real folder or file up to its NUL, so a reader that
stopped at the NUL would go on with it."""

import json
import pathlib

import pytest

from mcp_support import McpSession
from storage_helpers import error

NUL = "path holds a NUL character"
AGENT = {"id": "a", "name": "N", "systemPrompt": "p", "model": "m"}
WORKFLOW = {"id": "w", "name": "W", "version": 1, "edges": [],
            "nodes": [{"id": "n", "type": "agent", "position": {"x": 1, "y": 2}, "data": {"label": "A"}}]}
TARGET = {"id": "t", "name": "T", "baseUrl": "http://127.0.0.1:9", "endpoints": []}


@pytest.fixture
def real(tmp_path):
    """A folder holding a task file, a program and a .git folder, and a file in it."""
    folder = tmp_path / "d"
    (folder / ".git").mkdir(parents=True)
    (folder / "AA-1.md").write_text("# task\n")
    program = folder / "prog"
    program.write_text("#!/bin/sh\necho '{}'\n")
    program.chmod(0o755)
    return str(folder), str(program)


class Alone(str):
    """A method's own message for a path it cannot use, which quotes no path."""


# (method, params, the field given a NUL, the message's text before the path; None: NUL;
# Alone: the whole message)
# "{dir}" and "{file}" in params stand for the real folder and file.
RPC_FIELDS = [
    ("source.watch", {"id": "s", "path": "{dir}"}, "path", "path does not exist: "),
    ("workspace.scan", {"path": "{dir}"}, "path", "path does not exist: "),
    ("get_project_map", {"path": "{dir}"}, "path", "not a directory: "),
    ("knowledge.sync", {"path": "{dir}"}, "path", "not a directory: "),
    ("knowledge.watch", {"path": "{dir}"}, "path", "not a directory: "),
    ("graph.build", {"workspace_root": "{dir}"}, "workspace_root", "not a directory: "),
    ("document.convert", {"filePath": "{file}", "converterPath": "{file}"}, "filePath", "file not found: "),
    ("document.convert", {"filePath": "{file}", "converterPath": "{file}"}, "converterPath",
     "document converter not found: "),
    ("speech.transcribe", {"filePath": "{file}", "transcriberPath": "{file}"}, "filePath", "file not found: "),
    ("speech.transcribe", {"filePath": "{file}", "transcriberPath": "{file}"}, "transcriberPath",
     "speech transcriber not found: "),
    ("presentation.generate", {"payload": "x", "expectedSlideCount": 1, "rendererPath": "{file}"},
     "rendererPath", "presentation renderer not found: "),
    ("presentation.generate", {"payload": "x", "expectedSlideCount": 1, "pptxOutputPath": "{dir}/d.pptx"},
     "pptxOutputPath", Alone("pptx output path was not resolved")),
    *[("presentation.generate", {"payload": "x", "expectedSlideCount": 1, field: "{dir}"}, field, None)
      for field in ["pptxRelativePath", "skillsWorkspaceRoot", "workspaceSkillsDir",
                    "bundledSkillsDir", "bundledPluginsDir"]],
    *[("infographic.notebook_lm", {"payload": "x", field: "{dir}"}, field, None)
      for field in ["skillsWorkspaceRoot", "workspaceSkillsDir", "bundledSkillsDir", "bundledPluginsDir"]],
    ("worktree.add", {"repo_root": "{dir}", "worktree_path": "{dir}/wt"}, "repo_root", None),
    ("worktree.add", {"repo_root": "{dir}", "worktree_path": "{dir}/wt"}, "worktree_path", None),
    # A text git gets as an argument, which names no path.
    ("worktree.add", {"repo_root": "{dir}", "worktree_path": "{dir}/wt", "branch": "main"}, "branch",
     Alone("branch holds a NUL character")),

    ("worktree.list", {"path": "{dir}"}, "path", None),
    ("worktree.remove", {"repo_root": "{dir}", "worktree_path": "{dir}/wt"}, "repo_root", None),
    ("worktree.remove", {"repo_root": "{dir}", "worktree_path": "{dir}/wt"}, "worktree_path", None),
    ("worktree.watch", {"repo_root": "{dir}"}, "repo_root", ".git not found under "),
    ("graphify.run", {"args": [], "cwd": "{dir}"}, "cwd", None),
    ("graphify.project.query", {"dataRoot": "{dir}", "projectName": "p", "questions": ["q"]}, "dataRoot", None),
    ("runtime.ensureMarkitdown", {"storageRoot": "{dir}"}, "storageRoot", None),
    ("export.database", {"output_path": "{dir}/out.json"}, "output_path", None),
    *[("agent.list", {field: "{dir}"}, field, None) for field in ["workspaceRoot", "agentsDir", "bundledAgentsDir"]],
    *[("agent.get", {"id": "a", field: "{dir}"}, field, None)
      for field in ["workspaceRoot", "agentsDir", "bundledAgentsDir"]],
    *[(method, {**extra, "workspaceRoot": "{dir}", "agentsDir": "{dir}"}, field, None)
      for method, extra in [("agent.publish", {"agent": AGENT}), ("agent.delete", {"id": "a"})]
      for field in ["workspaceRoot", "agentsDir"]],
    *[("workflow.list", {field: "{dir}"}, field, None)
      for field in ["workspaceRoot", "workflowsDir", "bundledWorkflowsDir"]],
    *[("workflow.get", {"id": "w", field: "{dir}"}, field, None)
      for field in ["workspaceRoot", "workflowsDir", "bundledWorkflowsDir"]],
    *[(method, {**extra, "workspaceRoot": "{dir}", "workflowsDir": "{dir}"}, field, None)
      for method, extra in [("workflow.publish", {"workflow": WORKFLOW}), ("workflow.delete", {"id": "w"})]
      for field in ["workspaceRoot", "workflowsDir"]],
    ("workflow.run.list", {"runsDir": "{dir}"}, "runsDir", None),
    ("workflow.run.delete", {"id": "r", "runsDir": "{dir}"}, "runsDir", None),
    ("workflow.run.trace", {"id": "r", "runsDir": "{dir}"}, "runsDir", None),
    *[("workflow.tools.list", {field: "{dir}"}, field, None)
      for field in ["workspaceRoot", "toolsDir", "bundledToolsDir"]],
    ("mcp.server.list", {"workspaceRoot": "{dir}"}, "workspaceRoot", None),
    ("mcp.server.test", {"serverId": "s", "workspaceRoot": "{dir}"}, "workspaceRoot", None),
    *[(method, {**extra, field: "{dir}"}, field, None)
      for method, extra in [("apiTarget.list", {}), ("api.targets.list", {}), ("apiTarget.get", {"id": "t"}),
                            ("api.probe", {"targetId": "t"})]
      for field in ["workspaceRoot", "apiTargetsDir", "bundledApiTargetsDir"]],
    *[(method, {**extra, "workspaceRoot": "{dir}", "apiTargetsDir": "{dir}"}, field, None)
      for method, extra in [("apiTarget.publish", {"target": TARGET}), ("apiTarget.delete", {"id": "t"})]
      for field in ["workspaceRoot", "apiTargetsDir"]],
    *[(method, {**extra, field: "{dir}"}, field, None)
      for method, extra in [("skills.list", {}), ("skills.get", {"ids": ["s"]})]
      for field in ["workspaceRoot", "workspaceSkillsDir", "bundledSkillsDir", "bundledPluginsDir"]],
    *[(method, {**extra, field: "{dir}"}, field, None)
      for method, extra in [("plugins.list", {}), ("plugins.get", {"id": "p"})]
      for field in ["workspaceRoot", "bundledPluginsDir"]],
]


def fill(params, folder, program):
    return {k: v.replace("{dir}", folder).replace("{file}", program) if isinstance(v, str) else v
            for k, v in params.items()}


@pytest.mark.parametrize("method, params, field, prefix", RPC_FIELDS,
                         ids=[f"{m}-{f}" for m, _, f, _ in RPC_FIELDS])
def test_every_path_field_of_every_method_refuses_a_nul(sidecar, real, method, params, field, prefix):
    folder, program = real
    params = fill(params, folder, program)
    given = params[field] + "\u0000junk"
    params[field] = given
    message = NUL if prefix is None else prefix if isinstance(prefix, Alone) else prefix + given
    assert error(sidecar.rpc(method, params)) == {"code": -32602, "message": message}
    # Nothing was saved or written on the way.
    assert sorted(p.name for p in pathlib.Path(folder).iterdir()) == [".git", "AA-1.md", "prog"]


MCP_FIELDS = [
    *[("agent_list", {}, field) for field in ["workspaceRoot", "agentsDir", "bundledAgentsDir"]],
    *[("agent_get", {"id": "a"}, field) for field in ["workspaceRoot", "agentsDir", "bundledAgentsDir"]],
    *[("workflow_get", {"id": "w"}, field) for field in ["workspaceRoot", "workflowsDir", "bundledWorkflowsDir"]],
    ("workflow_step_complete", {"runId": "r", "stepIndex": 0, "output": "o"}, "runsDir"),
    ("workflow_step_fail", {"runId": "r", "stepIndex": 0, "error": "e"}, "runsDir"),
]


@pytest.mark.parametrize("tool, arguments, field", MCP_FIELDS, ids=[f"{t}-{f}" for t, _, f in MCP_FIELDS])
def test_every_path_argument_of_every_mcp_tool_refuses_a_nul(sidecar, real, tool, arguments, field):
    folder, _ = real
    answer = McpSession(sidecar).tool(tool, {**arguments, field: folder + "\u0000junk"})
    assert answer == ("error", -32602, "failed to deserialize parameters: " + NUL)


WORKFLOW_STREAM_FIELDS = ["workspaceRoot", "agentsDir", "workflowsDir", "bundledAgentsDir", "bundledWorkflowsDir",
                          "workspaceSkillsDir", "bundledSkillsDir", "bundledPluginsDir", "toolsDir",
                          "bundledToolsDir", "converterPath", "transcriberPath", "rendererPath", "runsDir",
                          "dataRoot", "apiTargetsDir", "bundledApiTargetsDir"]


@pytest.mark.parametrize("field", WORKFLOW_STREAM_FIELDS)
def test_a_workflow_stream_body_with_a_nul_in_a_path_does_not_decode(sidecar, real, tmp_path, field):
    folder, _ = real
    runs = tmp_path / "runs"
    runs.mkdir()
    body = {"workflowId": "w", "initialInput": "x", "runsDir": str(runs), field: folder + "\u0000junk"}
    resp = sidecar.request("POST", "/stream/workflow/execute", json.dumps(body),
                           headers={"Content-Type": "application/json"})
    assert resp.status == 422, resp.text
    assert resp.header("content-type") != "application/x-ndjson"
    assert list(runs.iterdir()) == []


@pytest.mark.parametrize("field", ["workspaceRoot", "workspaceSkillsDir", "bundledSkillsDir", "bundledPluginsDir"])
def test_a_generate_stream_body_with_a_nul_in_a_path_does_not_decode(sidecar, real, field):
    folder, _ = real
    body = {"model": "m", "systemPrompt": "", "userText": "x", field: folder + "\u0000junk"}
    resp = sidecar.request("POST", "/stream/ollama/generate", json.dumps(body),
                           headers={"Content-Type": "application/json"})
    assert resp.status == 422, resp.text
    assert resp.header("content-type") != "application/x-ndjson"
