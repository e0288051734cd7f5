"""Every catalog kind read from files as people write them: a system prompt of 9 KB in a literal
block, a prompt template of a few kilobytes, a tool description of a kilobyte or two, a skill
body of 20 KB, long notes and descriptions in the other YAML styles. Each value reads back
exactly through list and get, and the sidecar keeps serving. (An agent with a 4,000-byte prompt
once aborted the sidecar on agent.get: "free(): invalid next size".)"""

import pytest

from catalog_tree import result, write
from everyday_text import (PROMPT_TEMPLATE_BYTES, SKILL_BODY_BYTES, SYSTEM_PROMPT, TOOL_DESCRIPTION_BYTES,
                           indented, one_line, prose)

TEMPLATE = prose(PROMPT_TEMPLATE_BYTES) + "\n\n{{previousOutput}}"
TOOL_DESCRIPTION = prose(TOOL_DESCRIPTION_BYTES)
SHORT_PROMPT = one_line(4000)
NOTES = prose(4000)
DESCRIPTION = one_line(1800)
SKILL_BODY = "# Careful review\n\n" + prose(SKILL_BODY_BYTES)


def single_quoted(text):
    return "'" + text.replace("'", "''") + "'"


def double_quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def agents(ws, rpc):
    write(ws / ".orvikflow/agents/reviewer.agent.yaml",
          "id: reviewer\nname: Reviewer\nmodel: llama3.1:8b\nsystemPrompt: |-\n" + indented(SYSTEM_PROMPT) +
          "skillIds: [review, tests]\n")
    # The size that crashed, on one line as a plain scalar.
    write(ws / ".orvikflow/agents/short.agent.yaml",
          f"id: short\nname: Short\nmodel: m\nsystemPrompt: {SHORT_PROMPT}\n")
    listed = result(rpc("agent.list"))["agents"]
    assert [a["id"] for a in listed] == ["reviewer", "short"]
    got = result(rpc("agent.get", id="reviewer"))
    assert got["systemPrompt"] == SYSTEM_PROMPT and got["skillIds"] == ["review", "tests"]
    assert result(rpc("agent.get", id="short"))["systemPrompt"] == SHORT_PROMPT


def tools(ws, rpc):
    write(ws / ".orvikflow/tools/search.tool.yaml",
          "id: search\nname: Search\ncommand: file.search\ncategory: files\ndescription: >-\n" +
          indented(TOOL_DESCRIPTION) + "paramsSchema:\n  query:\n    type: string\n    required: true\n"
          "    template: " + single_quoted(DESCRIPTION) + "\n")
    # The listing shows the description; the template is read with it.
    (tool,) = result(rpc("workflow.tools.list"))["tools"]
    # Folded: each line break is a blank.
    assert tool["description"] == TOOL_DESCRIPTION.replace("\n", " ")


def workflows(ws, rpc):
    nodes = "".join(
        f"  - id: n{i}\n    type: agent\n    position: {{x: {i * 100}, y: 0}}\n    data:\n"
        f"      label: Step {i}\n      agentId: reviewer\n      userPromptTemplate: |-\n" + indented(TEMPLATE, "        ")
        for i in (1, 2))
    write(ws / ".orvikflow/workflows/review.workflow.yaml",
          "id: review\nname: Review\ndescription: " + double_quoted(NOTES) + "\nnodes:\n" + nodes +
          "edges:\n  - {id: e1, source: n1, target: n2}\nversion: 2\n")
    assert [w["id"] for w in result(rpc("workflow.list"))["workflows"]] == ["review"]
    got = result(rpc("workflow.get", id="review"))
    assert got["description"] == NOTES
    assert [n["data"]["userPromptTemplate"] for n in got["nodes"]] == [TEMPLATE, TEMPLATE]


def skills(ws, rpc):
    write(ws / ".orvikflow/skills/review/SKILL.md",
          "---\nname: Careful review\ncategory: review\ndescription: " + single_quoted(DESCRIPTION) +
          "\ntriggerKeywords: [review, diff]\n---\n" + SKILL_BODY + "\n")
    (listed,) = result(rpc("skills.list"))["skills"]
    assert listed["description"] == DESCRIPTION
    (got,) = result(rpc("skills.get", ids=["review"]))["skills"]
    assert got["body"].strip() == SKILL_BODY


def plugins(ws, rpc):
    write(ws / ".orvikflow/plugins/toolbox/plugin.yaml",
          "id: toolbox\nname: Toolbox\nversion: 2.1.0\ndescription: " + double_quoted(NOTES) + "\n")
    (listed,) = result(rpc("plugins.list"))["plugins"]
    assert listed["description"] == NOTES
    assert result(rpc("plugins.get", id="toolbox"))["plugin"]["description"] == NOTES


def api_targets(ws, rpc):
    endpoints = "".join(f"  - method: GET\n    path: /v1/items/{i}\n    description: {one_line(200 + i)}\n"
                        for i in range(40))
    write(ws / ".orvikflow/api-targets/shop.api-target.yaml",
          "id: shop\nname: Shop\nbaseUrl: http://127.0.0.1:9/\ndescription: " + DESCRIPTION +
          "\nstructureNotes: |\n" + indented(NOTES) + "endpoints:\n" + endpoints)
    assert [t["id"] for t in result(rpc("apiTarget.list"))["targets"]] == ["shop"]
    got = result(rpc("apiTarget.get", id="shop"))
    assert got["description"] == DESCRIPTION and got["structureNotes"] == NOTES + "\n"
    assert [e["description"] for e in got["endpoints"]] == [one_line(200 + i) for i in range(40)]


def mcp_servers(ws, rpc):
    write(ws / ".orvikflow/mcp-servers.yaml",
          "servers:\n  docs:\n    transport: stdio\n    command: node\n    description: >\n" +
          indented(NOTES, "      ") + "    args: [server.js, " + double_quoted(DESCRIPTION) + "]\n"
          "  remote:\n    transport: http\n    url: http://127.0.0.1:9/mcp\n"
          "    headers: {Authorization: " + single_quoted("Bearer " + "k" * 1500) + "}\n")
    docs, remote = result(rpc("mcp.server.list"))["servers"]
    assert docs["description"] == NOTES.replace("\n", " ") + "\n"
    assert docs["args"] == ["server.js", DESCRIPTION]
    assert remote["headers"] == {"Authorization": "***"}


KINDS = {"agents": agents, "tools": tools, "workflows": workflows, "skills": skills, "plugins": plugins,
         "API targets": api_targets, "mcp-servers.yaml": mcp_servers}


@pytest.mark.parametrize("kind", KINDS)
def test_every_catalog_kind_reads_values_of_everyday_size_exactly(sidecar, tmp_path, kind):
    ws = tmp_path / "ws"
    ws.mkdir()

    def rpc(method, **params):
        return sidecar.rpc(method, {"workspaceRoot": str(ws), **params})

    KINDS[kind](ws, rpc)
    assert result(sidecar.rpc("ping"))["status"] == "ok"
