"""workflow.list, workflow.get, workflow.publish, workflow.delete and workflow.tools.list."""

import pytest

from catalog_helpers import INTERNAL, INVALID, error, result, write


def workflow_yaml(id, name, nodes=0):
    if nodes == 0:
        return f"id: {id}\nname: {name}\nnodes: []\nedges: []\nversion: 1\n"
    body = "".join(f"  - id: n{i}\n    type: agent\n    position: {{x: 0, y: 0}}\n"
                   f"    data: {{label: L, agentId: a}}\n" for i in range(nodes))
    return f"id: {id}\nname: {name}\nnodes:\n{body}edges: []\nversion: 1\n"


def tool_yaml(id, name, category="convert"):
    return (f"id: {id}\nname: {name}\ndescription: {name} tool\ncommand: document.convert\n"
            f"category: {category}\n")


# A definition with every node kind and every setting.
FULL = {
    "id": "full",
    "name": "Full flow",
    "description": "",
    "nodes": [
        {"id": "in", "type": "input", "position": {"x": 0, "y": 0.5}, "data": {"label": "Input"}},
        {"id": "draft", "type": "agent", "position": {"x": 100, "y": -20.25},
         "data": {"label": "Draft", "agentId": "writer",
                  "userPromptTemplate": "Write about {{initialInput}}\n{{taskContext}}",
                  "approvalTiming": "both", "loopMaxIterations": 0, "loopTargetNodeId": "draft"}},
        {"id": "slides", "type": "tool", "position": {"x": 200, "y": 1e-3},
         "data": {"label": "null", "toolId": "presentation.generate",
                  "toolParams": {"expectedSlideCount": "8", "title": "true", "empty": ""},
                  "approvalTiming": "Before"}},
        {"id": "note", "type": "sticky", "position": {"x": -1, "y": 2},
         "data": {"label": "42", "toolParams": {}}},
        {"id": "out", "type": "output", "position": {"x": 300, "y": 0}, "data": {"label": "Output"}},
    ],
    "edges": [
        {"id": "e1", "source": "in", "target": "draft"},
        {"id": "e2", "source": "draft", "target": "slides"},
        {"id": "e3", "source": "slides", "target": "out"},
        {"id": "e4", "source": "note", "target": "nowhere"},
    ],
    "version": 4294967295,
}


@pytest.fixture
def folders(tmp_path):
    ws = tmp_path / "ws"
    named = tmp_path / "named"
    shipped = tmp_path / "shipped"
    params = {"workspaceRoot": str(ws), "workflowsDir": str(named),
              "bundledWorkflowsDir": str(shipped)}
    return ws / ".orvikflow" / "workflows", named, shipped, params


def sorted_keys_everywhere(value):
    if isinstance(value, dict):
        return list(value) == sorted(value) and all(map(sorted_keys_everywhere, value.values()))
    if isinstance(value, list):
        return all(map(sorted_keys_everywhere, value))
    return True


def test_publish_get_round_trip_with_every_kind_and_setting(sidecar, tmp_path):
    params = {"workflow": {**FULL, "tags": ["x"]}, "workspaceRoot": str(tmp_path / "ws"),
              "workflowsDir": "flows"}
    published = result(sidecar.rpc("workflow.publish", params))
    assert published == FULL
    assert sorted_keys_everywhere(published)

    text = (tmp_path / "ws" / "flows" / "full.workflow.yaml").read_text()
    top_keys = [line.split(":")[0] for line in text.splitlines() if line and line[0] not in " -"]
    assert top_keys == ["id", "name", "description", "nodes", "edges", "version"]
    assert "tags" not in text
    assert text.index("- id: draft\n  type: agent\n  position:\n") < text.index("  data:\n    label: Draft\n    agentId: writer\n    userPromptTemplate:")

    got = result(sidecar.rpc("workflow.get", {"id": "full", "workflowsDir": str(tmp_path / "ws" / "flows")}))
    assert got == FULL
    # Publishing never looks at the graph: the dangling edge travels unchanged.
    assert got["edges"][3] == {"id": "e4", "source": "note", "target": "nowhere"}


def test_absent_settings_stay_absent(sidecar, tmp_path):
    flow = {"id": "w", "name": "W", "description": None, "version": 1, "edges": [],
            "nodes": [{"id": "a", "type": "agent", "position": {"x": 1, "y": 2},
                       "data": {"label": "A", "agentId": None, "toolParams": None}}]}
    published = result(sidecar.rpc("workflow.publish", {"workflow": flow,
                                                        "workspaceRoot": str(tmp_path),
                                                        "workflowsDir": "flows"}))
    assert published == {"edges": [], "id": "w", "name": "W", "version": 1,
                         "nodes": [{"data": {"label": "A"}, "id": "a", "position": {"x": 1.0, "y": 2.0},
                                    "type": "agent"}]}
    text = (tmp_path / "flows" / "w.workflow.yaml").read_text()
    assert "description" not in text and "agentId" not in text and "null" not in text
    assert "x: 1.0\n" in text


def test_non_finite_coordinates_become_null_in_json(sidecar, tmp_path):
    write(tmp_path / "flows" / "nan.workflow.yaml",
          "id: nan\nname: N\nnodes:\n  - id: a\n    type: agent\n    position: {x: .nan, y: -.inf}\n"
          "    data: {label: A}\nedges: []\nversion: 1\n")
    got = result(sidecar.rpc("workflow.get", {"id": "nan", "workflowsDir": str(tmp_path / "flows")}))
    assert got["nodes"][0]["position"] == {"x": None, "y": None}
    code, message = error(sidecar.rpc("workflow.publish", {"workflow": got, "workspaceRoot": str(tmp_path),
                                                           "workflowsDir": "flows"}))
    assert (code, message) == (INVALID, "invalid type: null, expected f64")


def test_precedence_and_list_rules(sidecar, folders):
    workspace, named, shipped, params = folders
    write(shipped / "a.workflow.yaml", workflow_yaml("a", "Shipped a", 1))
    write(workspace / "a.workflow.yaml", workflow_yaml("a", "Workspace a", 2))
    write(named / "other.yaml", workflow_yaml("b", "beta"))
    write(named / "c.workflow.yml", workflow_yaml("c", "Alpha"))
    write(named / "d.yaml", workflow_yaml("d", "alpha"))
    for ignored in ["A.YAML", "notes.txt", ".yaml"]:
        write(named / ignored, workflow_yaml("ignored", "ignored"))
    (named / "sub.yaml").mkdir()

    listed = result(sidecar.rpc("workflow.list", params))
    assert listed == {"workflows": [
        {"id": "c", "name": "Alpha", "nodeCount": 0},
        {"id": "a", "name": "Workspace a", "nodeCount": 2},
        {"id": "d", "name": "alpha", "nodeCount": 0},
        {"id": "b", "name": "beta", "nodeCount": 0},
    ]}
    get = lambda id: result(sidecar.rpc("workflow.get", {"id": id, **params}))
    assert get("a")["name"] == "Workspace a"
    assert get("b") is None  # listed by content, read by file name only
    assert get("c") is None  # a .yml twin is never read by id
    assert result(sidecar.rpc("workflow.list", {})) == {"workflows": []}


def test_broken_file_in_list_and_get(sidecar, folders):
    workspace, _, shipped, params = folders
    write(shipped / "a.workflow.yaml", workflow_yaml("a", "Shipped a"))
    broken = write(workspace / "a.workflow.yaml", "id: a\nname: A\nnodes: []\nedges: []\nversion: -1\n")

    assert result(sidecar.rpc("workflow.list", params))["workflows"] == [
        {"id": "a", "name": "Shipped a", "nodeCount": 0}]
    sidecar.wait_for_log(f"workflows: skip {broken}: Invalid params: invalid workflow YAML {broken}: ")

    code, message = error(sidecar.rpc("workflow.get", {"id": "a", **params}))
    assert code == INVALID
    assert message.startswith(f"invalid workflow YAML {broken}: ")
    assert "invalid value: integer `-1`, expected u32" in message

    unreadable = write(workspace / "b.workflow.yaml", b"\xff\xfe\x00")
    code, message = error(sidecar.rpc("workflow.get", {"id": "b", **params}))
    assert (code, message) == (INTERNAL, f"read {unreadable}: stream did not contain valid UTF-8")


@pytest.mark.parametrize("id, message", [
    ("", "workflow id is required"),
    (" \t ", "workflow id is required"),
    ("a/b", "unsafe workflow id: a/b"),
    ("..", "unsafe workflow id: .."),
    ("x..y", "unsafe workflow id: x..y"),
    ("a\u007fb", "unsafe workflow id: a\u007fb"),
])
def test_id_rule(sidecar, tmp_path, id, message):
    flow = {**FULL, "id": id}
    for method, params in [
        ("workflow.get", {"id": id}),
        ("workflow.publish", {"workflow": flow, "workspaceRoot": str(tmp_path), "workflowsDir": "f"}),
        ("workflow.delete", {"id": id, "workspaceRoot": str(tmp_path), "workflowsDir": "f"}),
    ]:
        assert error(sidecar.rpc(method, params)) == (INVALID, message), method
    assert not (tmp_path / "f").exists()


def test_delete(sidecar, tmp_path):
    write(tmp_path / "flows" / "a.workflow.yaml", workflow_yaml("a", "A"))
    params = {"id": "a", "workspaceRoot": str(tmp_path), "workflowsDir": "flows"}
    assert result(sidecar.rpc("workflow.delete", params)) == {"deleted": True}
    assert result(sidecar.rpc("workflow.delete", params)) == {"deleted": False}


def test_publish_into_a_folder_that_cannot_be_created(sidecar, tmp_path):
    write(tmp_path / "blocker", "a file")
    code, message = error(sidecar.rpc("workflow.publish", {
        "workflow": FULL, "workspaceRoot": str(tmp_path), "workflowsDir": "blocker/flows"}))
    assert (code, message) == (INTERNAL, f"mkdir {tmp_path}/blocker/flows: Not a directory")


NODE8 = ["n", "agent", [0, 0], ["L", None, None, None, None, None, None, None]]


@pytest.mark.parametrize("method, params, message", [
    ("workflow.list", None, "invalid type: null, expected struct WorkflowListParams"),
    ("workflow.list", {"limit": -1}, "invalid value: integer `-1`, expected u64"),
    ("workflow.list", {"limit": 2.5}, "invalid type: floating point `2.5`, expected u64"),
    ("workflow.list", [None, None, None, None, None, None],
     "invalid length 6, expected fewer elements in array"),
    ("workflow.get", None, "invalid type: null, expected struct WorkflowGetParams"),
    ("workflow.get", ["a"], "invalid type: sequence, expected struct WorkflowGetParams"),
    ("workflow.get", {"id": 42}, "invalid type: integer `42`, expected a string"),
    ("workflow.get", {}, "missing field `id`"),
    ("workflow.delete", {"id": "a", "workspaceRoot": "/w"}, "missing field `workflowsDir`"),
    ("workflow.delete", ["a"], "invalid length 1, expected struct WorkflowDeleteParams with 3 elements"),
    ("workflow.publish", None, "invalid type: null, expected struct WorkflowPublishParams"),
    ("workflow.publish", {"workspaceRoot": "/w", "workflowsDir": "f"}, "missing field `workflow`"),
    ("workflow.publish", [FULL], "invalid length 1, expected struct WorkflowPublishParams with 3 elements"),
    ("workflow.publish", [["w", "W", None, [], []], "/w", "f"],
     "invalid length 5, expected struct WorkflowDefinition with 6 elements"),
    ("workflow.publish", [["w", "W", None, [], [], 1, 2], "/w", "f"],
     "invalid length 7, expected fewer elements in array"),
    ("workflow.publish", [["w", "W", None, [["n", "agent", [0, 0], ["L"] + [None] * 6]], [], 1], "/w", "f"],
     "invalid length 7, expected struct WorkflowNodeData with 8 elements"),
    ("workflow.publish", [{**FULL, "version": 2.5}, "/w", "f"],
     "invalid type: floating point `2.5`, expected u32"),
    ("workflow.publish", [{**FULL, "version": 4294967296}, "/w", "f"],
     "invalid value: integer `4294967296`, expected u32"),
    ("workflow.publish", [{k: v for k, v in FULL.items() if k != "nodes"}, "/w", "f"],
     "missing field `nodes`"),
    ("workflow.publish", [{"id": None}, "/w", "f"], "invalid type: null, expected a string"),
    ("workflow.publish", [{**FULL, "nodes": [{"id": "n", "type": "tool", "position": {"x": 0, "y": 0},
                                              "data": {"label": "L", "toolParams": {"n": 10}}}]}, "/w", "f"],
     "invalid type: integer `10`, expected a string"),
    ("workflow.tools.list", None, "invalid type: null, expected struct WorkflowToolsListParams"),
    ("workflow.tools.list", {"toolsDir": 1}, "invalid type: integer `1`, expected a string"),
])
def test_params_decode_errors(sidecar, method, params, message):
    assert error(sidecar.rpc(method, params)) == (INVALID, message)


def test_positional_publish(sidecar, tmp_path):
    flow = ["p", "P", None, [NODE8], [["e", "n", "n"]], 3]
    published = result(sidecar.rpc("workflow.publish", [flow, str(tmp_path), "flows"]))
    assert published["nodes"][0]["data"] == {"label": "L"}
    assert published["edges"] == [{"id": "e", "source": "n", "target": "n"}]


def test_get_ignores_paging_keys(sidecar, tmp_path):
    write(tmp_path / "flows" / "a.workflow.yaml", workflow_yaml("a", "A"))
    got = result(sidecar.rpc("workflow.get", {"id": "a", "workflowsDir": str(tmp_path / "flows"),
                                              "limit": 0, "cursor": "9"}))
    assert got["name"] == "A"


def test_list_paging(sidecar, tmp_path):
    for name in ["c", "a", "b"]:
        write(tmp_path / "flows" / f"{name}.workflow.yaml", workflow_yaml(name, name))
    base = {"workflowsDir": str(tmp_path / "flows")}

    def page(**kw):
        r = result(sidecar.rpc("workflow.list", {**base, **kw}))
        return [w["id"] for w in r["workflows"]], r.get("nextCursor", "absent")

    assert page() == (["a", "b", "c"], "absent")
    assert page(limit=2) == (["a", "b"], "2")
    assert page(limit=2, cursor="2") == (["c"], None)
    assert page(cursor="abc") == (["a", "b", "c"], "3")
    assert page(limit=0) == (["a"], "1")
    assert page(limit=500) == (["a", "b", "c"], None)
    assert page(cursor="7") == ([], None)
    assert page(cursor="+1", limit=2) == (["b", "c"], "3")


def test_tools_list(sidecar, tmp_path):
    assert result(sidecar.rpc("workflow.tools.list", {})) == {"tools": []}
    shipped = tmp_path / "shipped"
    write(shipped / "convert.tool.yaml", tool_yaml("convert", "Convert"))
    write(tmp_path / "ws" / ".orvikflow" / "tools" / "mine.tool.yml", tool_yaml("convert", "My convert", "mine"))
    write(shipped / "b.tool.yaml", tool_yaml("b", "Beta"))
    write(shipped / "notes.md", "not a tool\n")
    broken = write(shipped / "broken.tool.yaml", "id: x\n")
    listed = result(sidecar.rpc("workflow.tools.list", {"workspaceRoot": str(tmp_path / "ws"),
                                                        "bundledToolsDir": str(shipped)}))
    assert listed == {"tools": [
        {"category": "convert", "description": "Beta tool", "id": "b", "name": "Beta"},
        {"category": "mine", "description": "My convert tool", "id": "convert", "name": "My convert"},
    ]}
    sidecar.wait_for_log(f"tools: skip {broken}: Invalid params: invalid tool YAML {broken}: ")
    # Never paged: a limit is not one of its keys and changes nothing.
    paged = result(sidecar.rpc("workflow.tools.list", {"bundledToolsDir": str(shipped), "limit": 1}))
    assert [t["id"] for t in paged["tools"]] == ["b", "convert"] and list(paged) == ["tools"]
    positional = result(sidecar.rpc("workflow.tools.list", [None, None, str(shipped)]))
    assert [t["id"] for t in positional["tools"]] == ["b", "convert"]
