"""agent.list, agent.get, agent.publish and agent.delete over /rpc, on real folders."""

import json
import os

import pytest

from catalog_helpers import INTERNAL, INVALID, error, result, write


def agent_yaml(id, name, model="m"):
    return f"id: {id}\nname: {name}\nsystemPrompt: p\nmodel: {model}\n"


@pytest.fixture
def folders(tmp_path):
    """Three agent folders and the params that name them."""
    ws = tmp_path / "ws"
    named = tmp_path / "named"
    shipped = tmp_path / "shipped"
    params = {"workspaceRoot": str(ws), "agentsDir": str(named), "bundledAgentsDir": str(shipped)}
    return ws / ".orvikflow" / "agents", named, shipped, params


def test_precedence_across_the_three_folders(sidecar, folders):
    workspace, named, shipped, params = folders
    write(shipped / "coder.agent.yaml", agent_yaml("coder", "Shipped", "small"))
    write(named / "coder.agent.yaml", agent_yaml("coder", "Named", "medium"))
    write(workspace / "coder.agent.yaml", agent_yaml("coder", "Workspace", "large"))
    write(shipped / "only.agent.yaml", agent_yaml("only", "Only shipped"))
    write(named / "reviewer.yaml", agent_yaml("reviewer", "Reviewer"))

    listed = result(sidecar.rpc("agent.list", params))
    assert list(listed) == ["agents"]
    assert listed["agents"] == [
        {"id": "only", "model": "m", "name": "Only shipped"},
        {"id": "reviewer", "model": "m", "name": "Reviewer"},
        {"id": "coder", "model": "large", "name": "Workspace"},
    ]
    assert result(sidecar.rpc("agent.get", {"id": "coder", **params}))["name"] == "Workspace"
    without_ws = {k: v for k, v in params.items() if k != "workspaceRoot"}
    assert result(sidecar.rpc("agent.get", {"id": "coder", **without_ws}))["name"] == "Named"
    # Listed by content, but get reads only <id>.agent.yaml.
    assert result(sidecar.rpc("agent.get", {"id": "reviewer", **params})) is None
    assert result(sidecar.rpc("agent.list", {})) == {"agents": []}


def test_broken_file_skipped_in_list_fatal_for_get(sidecar, folders):
    workspace, _, shipped, params = folders
    write(shipped / "coder.agent.yaml", agent_yaml("coder", "Shipped coder"))
    broken = write(workspace / "coder.agent.yaml", "id: coder\nname: Coder\nmodel: m\n")

    assert result(sidecar.rpc("agent.list", params))["agents"] == [
        {"id": "coder", "model": "m", "name": "Shipped coder"}]
    sidecar.wait_for_log(f"agents: skip {broken}: Invalid params: invalid agent YAML {broken}: ")

    code, message = error(sidecar.rpc("agent.get", {"id": "coder", **params}))
    assert code == INVALID
    assert message.startswith(f"invalid agent YAML {broken}: ")
    assert "missing field `systemPrompt`" in message


def test_a_file_a_json_writer_wrote_reads_its_escaped_pairs_as_their_characters(sidecar, folders):
    # JSON is YAML; a JSON writer escapes each character past U+FFFF as a surrogate pair.
    workspace, _, _, params = folders
    agent = {"id": "coder", "name": "Coder \U0001F600", "systemPrompt": "p \U0001F680", "model": "m"}
    text = json.dumps(agent)
    assert "\\ud83d\\ude00" in text
    write(workspace / "coder.agent.yaml", text)
    got = result(sidecar.rpc("agent.get", {"id": "coder", **params}))
    assert (got["name"], got["systemPrompt"]) == ("Coder \U0001F600", "p \U0001F680")
    assert result(sidecar.rpc("agent.list", params))["agents"] == [{"id": "coder", "model": "m", "name": "Coder \U0001F600"}]


@pytest.mark.parametrize("id, message", [
    ("", "agent id is required"),
    ("   ", "agent id is required"),
    ("a/b", "unsafe agent id: a/b"),
    ("a\\b", "unsafe agent id: a\\b"),
    ("..", "unsafe agent id: .."),
    ("x..y", "unsafe agent id: x..y"),
    ("a\u0001b", "unsafe agent id: a\u0001b"),
    ("a\nb", "unsafe agent id: a\nb"),
])
def test_id_rule_on_get_publish_and_delete(sidecar, tmp_path, id, message):
    agent = {"id": id, "name": "N", "systemPrompt": "p", "model": "m"}
    for method, params in [
        ("agent.get", {"id": id}),
        ("agent.publish", {"agent": agent, "workspaceRoot": str(tmp_path), "agentsDir": "agents"}),
        ("agent.delete", {"id": id, "workspaceRoot": str(tmp_path), "agentsDir": "agents"}),
    ]:
        assert error(sidecar.rpc(method, params)) == (INVALID, message), method
    assert not (tmp_path / "agents").exists()


def test_id_with_blanks_at_its_ends_keeps_them(sidecar, tmp_path):
    agent = {"id": " coder\t", "name": "N", "systemPrompt": "p", "model": "m"}
    result(sidecar.rpc("agent.publish", {"agent": agent, "workspaceRoot": str(tmp_path),
                                         "agentsDir": "agents"}))
    assert (tmp_path / "agents" / " coder\t.agent.yaml").is_file()
    got = result(sidecar.rpc("agent.get", {"id": " coder\t", "agentsDir": str(tmp_path / "agents")}))
    assert got["id"] == " coder\t"


def test_publish_then_get_round_trip(sidecar, tmp_path):
    agent = {
        "id": "coder", "name": "Coder", "systemPrompt": "Line one.\nLine two: \"quoted\" # not a comment",
        "skillIds": ["git", "true", "42"], "pluginIds": [], "model": "null", "useCloud": True,
        "executionBackend": "mcp", "mcpTarget": {"serverId": "fs"}, "mcpApproval": "all",
        "temperature": 0.3,
    }
    params = {"agent": agent, "workspaceRoot": str(tmp_path / "ws"), "agentsDir": "agents"}
    published = result(sidecar.rpc("agent.publish", params))
    assert list(published) == ["executionBackend", "id", "mcpApproval", "mcpTarget", "model", "name",
                               "pluginIds", "skillIds", "systemPrompt", "useCloud"]
    assert published["mcpTarget"] == {"serverId": "fs", "timeoutSec": None, "toolName": None}
    assert list(published["mcpTarget"]) == ["serverId", "timeoutSec", "toolName"]

    text = (tmp_path / "ws" / "agents" / "coder.agent.yaml").read_text()
    top_keys = [line.split(":")[0] for line in text.splitlines() if line and line[0] not in " -"]
    assert top_keys == ["id", "name", "systemPrompt", "skillIds", "pluginIds", "model", "useCloud",
                        "executionBackend", "mcpTarget", "mcpApproval"]
    assert "mcpTarget:\n  serverId: fs\n  toolName: null\n  timeoutSec: null\n" in text
    assert "temperature" not in text
    # Nothing but the file itself is left in the folder.
    assert os.listdir(tmp_path / "ws" / "agents") == ["coder.agent.yaml"]

    got = result(sidecar.rpc("agent.get", {"id": "coder", "agentsDir": str(tmp_path / "ws" / "agents")}))
    assert got == published


def test_publish_fills_defaults_and_leaves_out_absent_values(sidecar, tmp_path):
    agent = {"id": "a", "name": "A", "systemPrompt": "p", "model": "m", "mcpApproval": None}
    published = result(sidecar.rpc("agent.publish", {"agent": agent, "workspaceRoot": str(tmp_path),
                                                     "agentsDir": "agents"}))
    assert published == {"executionBackend": "ollama", "id": "a", "model": "m", "name": "A",
                         "pluginIds": [], "skillIds": [], "systemPrompt": "p", "useCloud": False}
    text = (tmp_path / "agents" / "a.agent.yaml").read_text()
    assert "mcpApproval" not in text and "mcpTarget" not in text
    assert "executionBackend: ollama\n" in text

    # A positional agent of six values reads with the remaining defaults.
    positional = ["b", "B", "p", [], [], "m"]
    published = result(sidecar.rpc("agent.publish", [positional, str(tmp_path), "agents"]))
    assert published["id"] == "b" and published["useCloud"] is False


def test_publish_absolute_and_relative_targets(sidecar, tmp_path):
    agent = {"id": "a", "name": "A", "systemPrompt": "p", "model": "m"}
    result(sidecar.rpc("agent.publish", {"agent": agent, "workspaceRoot": "/nowhere",
                                         "agentsDir": str(tmp_path / "abs")}))
    assert (tmp_path / "abs" / "a.agent.yaml").is_file()
    result(sidecar.rpc("agent.publish", {"agent": agent, "workspaceRoot": str(tmp_path / "root"),
                                         "agentsDir": ""}))
    assert (tmp_path / "root" / "a.agent.yaml").is_file()


def test_publish_into_a_folder_that_cannot_be_created(sidecar, tmp_path):
    write(tmp_path / "ws" / "blocker", "a file")
    agent = {"id": "a", "name": "A", "systemPrompt": "p", "model": "m"}
    code, message = error(sidecar.rpc("agent.publish", {
        "agent": agent, "workspaceRoot": str(tmp_path / "ws"), "agentsDir": "blocker/agents"}))
    assert (code, message) == (INTERNAL, f"mkdir {tmp_path}/ws/blocker/agents: Not a directory")


def test_delete_twice_and_missing(sidecar, tmp_path):
    write(tmp_path / "agents" / "a.agent.yaml", agent_yaml("a", "A"))
    params = {"id": "a", "workspaceRoot": str(tmp_path), "agentsDir": "agents"}
    assert result(sidecar.rpc("agent.delete", params)) == {"deleted": True}
    assert result(sidecar.rpc("agent.delete", params)) == {"deleted": False}
    assert result(sidecar.rpc("agent.delete", {**params, "agentsDir": "none"})) == {"deleted": False}
    assert not (tmp_path / "none").exists()


@pytest.mark.parametrize("method, params, message", [
    ("agent.list", None, "invalid type: null, expected struct AgentListParams"),
    ("agent.list", "x", "invalid type: string \"x\", expected struct AgentListParams"),
    ("agent.list", {"limit": -1}, "invalid value: integer `-1`, expected u64"),
    ("agent.list", {"limit": 1.5}, "invalid type: floating point `1.5`, expected u64"),
    ("agent.list", {"limit": "2"}, "invalid type: string \"2\", expected u64"),
    ("agent.list", {"cursor": 2}, "invalid type: integer `2`, expected a string"),
    ("agent.get", None, "invalid type: null, expected struct AgentGetParams"),
    ("agent.get", [], "invalid length 0, expected struct AgentGetParams with 4 elements"),
    ("agent.get", {"id": 7}, "invalid type: integer `7`, expected a string"),
    ("agent.get", {}, "missing field `id`"),
    ("agent.delete", {"id": "a", "workspaceRoot": "/w"}, "missing field `agentsDir`"),
    ("agent.delete", ["a", "/w"], "invalid length 2, expected struct AgentDeleteParams with 3 elements"),
    ("agent.delete", ["a", "/w", "d", "x"], "invalid length 4, expected fewer elements in array"),
    ("agent.publish", {"workspaceRoot": "/w", "agentsDir": "d"}, "missing field `agent`"),
    ("agent.publish", {"agent": ["a", "A", "p"], "workspaceRoot": "/w", "agentsDir": "d"},
     "invalid length 5, expected struct AgentDefinition with 10 elements"),
    ("agent.publish", {"agent": ["a", "A", "p", [], [], "m", False, "o", None, None, "x"],
                       "workspaceRoot": "/w", "agentsDir": "d"},
     "invalid length 11, expected fewer elements in array"),
    ("agent.publish", {"agent": {"id": "a", "name": "A", "systemPrompt": "p", "model": "m",
                                 "useCloud": "true"}, "workspaceRoot": "/w", "agentsDir": "d"},
     "invalid type: string \"true\", expected a boolean"),
    ("agent.publish", {"agent": {"id": "a", "name": "A", "systemPrompt": "p", "model": "m",
                                 "mcpTarget": {"serverId": "s", "timeoutSec": -5}},
                       "workspaceRoot": "/w", "agentsDir": "d"},
     "invalid value: integer `-5`, expected u64"),
    ("agent.publish", {"agent": {"id": "a", "name": "A", "systemPrompt": "p", "model": "m",
                                 "mcpTarget": {"toolName": "t"}}, "workspaceRoot": "/w", "agentsDir": "d"},
     "missing field `serverId`"),
    ("agent.publish", {"agent": {"id": "a", "name": "A", "systemPrompt": "p"},
                       "workspaceRoot": "/w", "agentsDir": "d"},
     "missing field `model`"),
    ("agent.publish", ["not an agent", "/w", "d"],
     "invalid type: string \"not an agent\", expected struct AgentDefinition"),
])
def test_params_decode_errors(sidecar, method, params, message):
    assert error(sidecar.rpc(method, params)) == (INVALID, message)


def test_absent_params_refused(sidecar):
    assert error(sidecar.rpc("agent.list")) == (
        INVALID, "invalid type: null, expected struct AgentListParams")


def test_get_positional_and_extra_keys(sidecar):
    assert result(sidecar.rpc("agent.get", ["x"])) is None
    assert result(sidecar.rpc("agent.get", {"id": "x", "limit": 3, "other": [1]})) is None


def test_list_paging(sidecar, tmp_path):
    for name in ["c", "a", "b"]:
        write(tmp_path / "agents" / f"{name}.agent.yaml", agent_yaml(name, name))
    base = {"agentsDir": str(tmp_path / "agents")}

    def page(**kw):
        r = result(sidecar.rpc("agent.list", {**base, **kw}))
        return [a["id"] for a in r["agents"]], r.get("nextCursor", "absent")

    assert page() == (["a", "b", "c"], "absent")
    assert page(limit=None, cursor=None) == (["a", "b", "c"], "absent")
    assert page(limit=2) == (["a", "b"], "2")
    assert page(limit=2, cursor="2") == (["c"], None)
    assert page(cursor="2") == (["c"], None)
    assert page(cursor="5") == ([], None)
    assert page(limit=0) == (["a"], "1")
    assert page(limit=500) == (["a", "b", "c"], None)
    assert page(cursor="abc") == (["a", "b", "c"], "3")
    assert page(limit=3) == (["a", "b", "c"], "3")
    empty = result(sidecar.rpc("agent.list", {"agentsDir": str(tmp_path / "none"), "limit": 5}))
    assert empty == {"agents": [], "nextCursor": None}
