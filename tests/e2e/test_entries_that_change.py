"""Walks and lookups while another process changes what they look at: a folder replaced by a
link or a file, a file removed and made again, a temporary file that comes and goes. Each call
answers as if the entry were there or were not, and the rest of its answer stands."""

import os
import pathlib

import pytest

from catalog_helpers import write
from churn import churning

# Calls per case at most, and how often each outcome must have been seen before a case stops
# early: enough for a race that one call in a hundred meets to show many times over.
MAX_CALLS = 3000
ENOUGH = 400
# Each outcome at least this often, so that a case cannot pass with the entry never changing
# under its calls.
AT_LEAST = 5


def hammer(call, outcome, outcomes):
    """Calls until every one of `outcomes` was seen ENOUGH times (or MAX_CALLS); asserts that no
    answer was anything else and that each outcome was seen AT_LEAST times."""
    seen = {name: 0 for name in outcomes}
    odd = []
    for _ in range(MAX_CALLS):
        answer = call()
        got = outcome(answer)
        if got in seen:
            seen[got] += 1
        else:
            odd.append(answer)
        if min(seen.values()) >= ENOUGH:
            break
    calls = sum(seen.values()) + len(odd)
    odd = [a.get("error", a) if isinstance(a, dict) else a for a in odd]
    assert odd == [], f"{len(odd)} of {calls} answers were neither {outcomes}, first {str(odd[0])[-600:]}"
    assert min(seen.values()) >= AT_LEAST, seen


def agent_yaml(name):
    return f"id: coder\nname: {name}\nsystemPrompt: p\nmodel: m\n"


def target_yaml(name):
    return f"id: shop\nname: {name}\nbaseUrl: http://127.0.0.1:9\n"


def spare_of(path):
    """A hard link of `path` beside the tree, from which the churn makes it again."""
    spare = path.parent.parent / (path.name + ".spare")
    os.link(path, spare)
    return spare


@pytest.mark.parametrize("kind", ["link", "file"])
def test_storage_stats_while_a_sub_folder_is_replaced(sidecar, tmp_path, kind):
    from test_storage_export_stats import set_knowledge_path
    kb = tmp_path / "kb"
    for i in range(30):
        write(kb / f"f{i:02}.md", b"s" * 100)
    sub = kb / "sub"
    for i in range(50):
        write(sub / f"m{i:02}.md", b"m" * 100)
    set_knowledge_path(sidecar, str(kb))
    away = tmp_path / "away"

    def outcome(answer):
        if "error" in answer:
            return None
        # The folder whole, or not there (gone, or what stands there instead: the link's own
        # length, the file's byte).
        got = answer["result"]["knowledgeBaseBytes"] - 3000
        return {5000: "folder", 0: "other", len(str(away)): "other", 1: "other"}.get(got)

    with churning("swap-folder", sub, away, kind):
        hammer(lambda: sidecar.rpc("storage.get_stats"), outcome, ["folder", "other"])


def test_mcp_servers_while_the_workspace_file_is_made_again(sidecar, tmp_path):
    write(sidecar.data_home / "corvane-orvik" / "mcp-servers.yaml",
          "servers:\n  mine:\n    transport: stdio\n    command: /bin/true\n")
    ws = tmp_path / "ws"
    theirs = write(ws / ".orvikflow" / "mcp-servers.yaml",
                   "servers:\n  theirs:\n    transport: stdio\n    command: /bin/true\n")
    with churning("relink", theirs, spare_of(theirs)):
        hammer(lambda: sidecar.rpc("mcp.server.list", {"workspaceRoot": str(ws)}),
               lambda a: ",".join(s["id"] for s in a["result"]["servers"]) if "result" in a else None,
               ["mine,theirs", "mine"])


# The lookups of one definition by id: the workspace's file, made again and again, or the
# shipped one below it.
LOOKUPS = {
    "agent.get": ("agents/coder.agent.yaml", agent_yaml, "bundledAgentsDir", {"id": "coder"}),
    "apiTarget.get": ("api-targets/shop.api-target.yaml", target_yaml, "bundledApiTargetsDir", {"id": "shop"}),
}


@pytest.mark.parametrize("method", LOOKUPS)
def test_a_lookup_by_id_while_the_workspace_file_is_made_again(sidecar, tmp_path, method):
    relative, text, shipped_key, params = LOOKUPS[method]
    ws = tmp_path / "ws"
    shipped = tmp_path / "shipped"
    write(shipped / pathlib.Path(relative).name, text("Shipped"))
    theirs = write(ws / ".orvikflow" / relative, text("Workspace"))
    params = {**params, "workspaceRoot": str(ws), shipped_key: str(shipped)}
    with churning("relink", theirs, spare_of(theirs)):
        hammer(lambda: sidecar.rpc(method, params),
               lambda a: a["result"]["name"] if a.get("result") else None, ["Workspace", "Shipped"])


def test_a_tool_step_while_the_workspace_tool_file_is_made_again(sidecar, tmp_path):
    from test_workflow_tool_step import Flow
    flow = Flow(sidecar, tmp_path)
    ws = tmp_path / "ws"
    flow.tool("t", "api.probe", name="Shipped")
    flow.workflow(("p", "t", {"targetId": "none"}))
    theirs = write(ws / ".orvikflow" / "tools" / "t.tool.yaml",
                   (flow.tools / "t.tool.yaml").read_text().replace("Shipped", "Workspace"))

    def outcome(lines):
        # The tool the step ran (its probe fails: no such target), or the run's refusal.
        started = [line for line in lines if line.get("stage") == "step_start"]
        return started[0].get("agentName") if started else None

    body = {"workflowId": "wf", "initialInput": "x", "workflowsDir": str(flow.flows),
            "bundledToolsDir": str(flow.tools), "workspaceRoot": str(ws)}
    with churning("relink", theirs, spare_of(theirs)):
        hammer(lambda: sidecar.stream("/stream/workflow/execute", body)[1], outcome, ["Workspace", "Shipped"])


def test_knowledge_sync_while_a_task_file_is_made_again(sidecar, tmp_path):
    kb = tmp_path / "kb"
    for i in range(1, 21):
        write(kb / f"PROJ-{i}.md", f"# task {i}\n")
    moving = kb / "PROJ-5.md"
    with churning("relink", moving, spare_of(moving)):
        hammer(lambda: sidecar.rpc("knowledge.sync", {"path": str(kb)}),
               lambda a: a.get("result", {}).get("synced"), [20, 19])


def test_a_skill_while_its_reference_file_is_made_again(sidecar, tmp_path):
    ws = tmp_path / "ws"
    folder = ws / ".orvikflow" / "skills" / "lint"
    write(folder / "SKILL.md", "---\nname: Lint\ncategory: c\ndescription: d\n---\nbody\n")
    moving = write(folder / "reference" / "r.md", "are\n")
    write(folder / "reference" / "s.md", "ess\n")

    def outcome(answer):
        bodies = [s["body"] for s in answer.get("result", {}).get("skills", [])]
        return {"body\n\n## Reference: r.md\n\nare\n\n## Reference: s.md\n\ness": "both",
                "body\n\n## Reference: s.md\n\ness": "one"}.get(bodies[0]) if bodies else None

    with churning("relink", moving, spare_of(moving)):
        hammer(lambda: sidecar.rpc("skills.get", {"ids": ["lint"], "workspaceRoot": str(ws)}), outcome,
               ["both", "one"])


def test_workspace_scan_while_a_temporary_file_comes_and_goes(sidecar, tmp_path):
    root = tmp_path / "proj"
    for i in range(200):
        write(root / f"f{i:03}.txt", "x")
    temp = root / "notes.txt.swp"
    spare = write(tmp_path / "spare", "t")

    def outcome(answer):
        if "error" in answer:
            return None
        children = {c["name"]: c for c in answer["result"]["root"]["children"]}
        if len(children) - ("notes.txt.swp" in children) != 200:
            return None
        # What it lists stood there as it is: a temporary file of one byte.
        listed = children.get("notes.txt.swp")
        return "absent" if listed is None else ("present" if listed["size"] == 1 else None)

    with churning("blink", temp, spare):
        hammer(lambda: sidecar.rpc("workspace.scan", {"path": str(root)}), outcome, ["present", "absent"])
