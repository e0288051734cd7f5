"""Helpers of the workflow-engine tests: a workspace holding workflows and agents (written as
JSON, which the YAML reader takes as it is), the stream request, the stored run over /rpc and
the run folder's files."""

import json
import pathlib

from everyday_text import SYSTEM_PROMPT

PATH = "/stream/workflow/execute"


def write_json(path, value):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value))
    return path


def node(id, type, label=None, **data):
    return {"id": id, "type": type, "position": {"x": 0, "y": 0},
            "data": dict({"label": label or id}, **data)}


def chain(*nodes):
    return [{"id": f"e{i}", "source": a["id"], "target": b["id"]}
            for i, (a, b) in enumerate(zip(nodes, nodes[1:]))]


class Workspace:
    """A workspace root with .orvikflow/workflows and .orvikflow/agents, and a runs folder. An
    agent's system prompt is one of the size people write (9 KB) unless a test gives its own."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.runs = self.root / "runs"

    def agent(self, id, model="llama3:8b", name=None, system=SYSTEM_PROMPT, **extra):
        write_json(self.root / ".orvikflow" / "agents" / f"{id}.agent.yaml",
                   dict({"id": id, "name": name or f"Agent {id}", "systemPrompt": system,
                         "model": model}, **extra))

    def workflow(self, id, nodes, name=None, edges=None):
        write_json(self.root / ".orvikflow" / "workflows" / f"{id}.workflow.yaml",
                   {"id": id, "name": name or f"Flow {id}", "nodes": nodes,
                    "edges": chain(*nodes) if edges is None else edges, "version": 1})

    def linear(self, id, *agent_nodes, input=True, output=True):
        """A workflow input -> agent nodes (given as (node id, agent id, data) or node dicts) -> output."""
        nodes = [node("in", "input")] if input else []
        for spec in agent_nodes:
            if isinstance(spec, dict):
                nodes.append(spec)
            else:
                node_id, agent_id, *rest = spec
                nodes.append(node(node_id, "agent", agentId=agent_id, **(rest[0] if rest else {})))
        if output:
            nodes.append(node("out", "output"))
        self.workflow(id, nodes)

    def request(self, workflow_id, initial="Start here", runs=True, **extra):
        body = {"workflowId": workflow_id, "initialInput": initial, "workspaceRoot": str(self.root)}
        if runs:
            body["runsDir"] = str(self.runs)
        body.update(extra)
        return body

    def run_dir(self, run_id):
        return self.runs / run_id

    def state(self, run_id):
        path = self.run_dir(run_id) / "state.json"
        return json.loads(path.read_text()) if path.exists() else None

    def write_state(self, run_id, state):
        write_json(self.run_dir(run_id) / "state.json", state)

    def actions(self, run_id):
        return [json.loads(line) for line in complete_lines(self.run_dir(run_id) / "actions.jsonl") if line.strip()]

    def manifest(self, run_id):
        return json.loads((self.run_dir(run_id) / "manifest.json").read_text())


def complete_lines(path):
    """The lines of a file that another process appends to, each once it is whole: a line still
    being written (a long one takes several writes) waits for the next read. None for no file."""
    path = pathlib.Path(path)
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        return []
    return data[:data.rfind(b"\n") + 1].decode().splitlines()


def logged_calls(path):
    """The tools/call requests a fake MCP server logged whole (its --log), in order."""
    return [m for m in map(json.loads, complete_lines(path)) if m.get("method") == "tools/call"]


def run_stream(sc, body, **kw):
    resp, lines = sc.stream(PATH, body, **kw)
    assert resp.status == 200, resp.text
    assert resp.header("content-type") == "application/x-ndjson"
    return lines


def stages(lines):
    return [l.get("stage") or ("done" if "done" in l else "log" if "log" in l else
                               "delta" if "delta" in l else "?") for l in lines]


def done(lines):
    assert "done" in lines[-1], lines
    return lines[-1]


def run_id_of(lines):
    for line in lines:
        if "runId" in line:
            return line["runId"]
    raise AssertionError(f"no run id in {lines}")


def stored_run(sc, run_id):
    resp = sc.rpc("workflow.run.get", {"id": run_id})
    assert "error" not in resp, resp
    return resp["result"]


def checkpoint(run_id, workflow_id, next_step, steps=(), order=(), status="paused",
               initial="Start here", previous="", **extra):
    cp = {"runId": run_id, "workflowId": workflow_id, "nextStepIndex": next_step,
          "initialInput": initial, "previousOutput": previous, "completedSteps": list(steps),
          "executionOrder": list(order), "status": status, "updatedAt": "2024-01-02T03:04:05+00:00"}
    cp.update(extra)
    return cp


def step_run(node_id, output, agent="a", status="completed", input="x"):
    return {"nodeId": node_id, "agentId": agent, "agentName": f"Agent {agent}", "status": status,
            "input": input, "output": output, "startedAt": "2024-01-02T03:04:05+00:00",
            "completedAt": "2024-01-02T03:04:05+00:00"}


def chat_reply(*pieces):
    """A streamed /api/chat reply made of these pieces."""
    lines = [{"message": {"role": "assistant", "content": p}, "done": False} for p in pieces]
    lines.append({"message": {"role": "assistant", "content": ""}, "done": True})
    return {"lines": lines}


def chats(fake):
    """The streamed chat requests the fake received, in order."""
    return [r["json"] for r in fake.requests("/api/chat") if r["json"] and r["json"].get("stream")]
