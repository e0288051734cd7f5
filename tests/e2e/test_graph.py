"""graph.build and graph.query_subgraph against the real binary: a workspace of every language
built, stored and read back, parameter errors, failed builds, and two workspaces in turn."""

import os
import re
import sqlite3
import threading

import pytest

from catalog_tree import error, result, write
from conftest import DROP_DAC

FILES = {
    "src/main.rs": "use std::fmt;\nuse crate::a::B;\nstruct P;\nimpl P { fn new() -> P { P } }\n"
                   "impl Q { fn new() -> Q { Q } }\nimpl<T> Draw for W<T> { fn draw(&self) {} }\n",
    "web/app.ts": 'import { x } from "./util";\nexport class A extends B implements C, D {}\n'
                  "type Id = string;\nexport const h = () => 1;\n",
    "web/view.tsx": "export function View() { return <div/>; }\n",
    "web/old.js": 'import "./util";\nclass K extends L {}\nlet f = () => 0;\n',
    "web/old.jsx": "function J() { return <p/>; }\n",
    "py/m.py": "import os, sys\nclass C:\n    def m(self):\n        pass\n    @property\n    def p(self):\n        pass\n",
    "node_modules/skip.js": "function s() {}\n",
}


def workspace(root, files=FILES):
    for rel, text in files.items():
        write(root / rel, text)
    return root


def rows(db, table):
    with sqlite3.connect(db) as c:
        return c.execute(f"SELECT COUNT(*) FROM {table}").fetchone()[0]


def test_build_then_query(sidecar):
    ws = workspace(sidecar.tmp / "ws")
    built = result(sidecar.rpc("graph.build", {"workspace_root": str(ws)}))
    assert sorted(built) == ["edgeCount", "nodeCount", "scannedAt"]
    # 6 files + P, new, new, draw + A, Id, h + View + K, f + J + C, C.m
    assert built["nodeCount"] == 19
    # Duplicates are counted by the build and settled by the store: the two `new` share an id
    # and their two equal uses edges are stored once.
    assert rows(sidecar.db_path, "graph_nodes") == built["nodeCount"] - 1
    assert rows(sidecar.db_path, "graph_edges") == built["edgeCount"] - 1
    assert result(sidecar.rpc("graph.build", [str(ws)]))["nodeCount"] == 19

    got = result(sidecar.rpc("graph.query_subgraph", {"target": "A", "depth": 1}))
    app = f"file://{ws}/web/app.ts"
    assert got["workspaceRoot"] == str(ws) and got["scannedAt"]
    assert [n["id"] for n in got["nodes"]] == [app, app + "#A"]
    # B, C and D are reached ids without nodes: their edges come back, they do not.
    assert [(e["source"], e["target"], e["kind"]) for e in got["edges"]] == [
        (app, app + "#A", "uses"), (app + "#A", app + "#B", "extends"),
        (app + "#A", app + "#C", "implements"), (app + "#A", app + "#D", "implements")]
    assert got["nodes"][1] == {"id": app + "#A", "kind": "class", "name": "A", "filePath": f"{ws}/web/app.ts",
                               "startLine": 1, "endLine": 1, "signature": "class A"}
    # Depth 0 keeps the start only; null is the default; 50 walks 5 steps.
    assert len(result(sidecar.rpc("graph.query_subgraph", ["A", 0]))["nodes"]) == 1
    deep = result(sidecar.rpc("graph.query_subgraph", {"target": "A", "depth": 50}))
    assert deep == result(sidecar.rpc("graph.query_subgraph", {"target": "A", "depth": 5}))
    assert result(sidecar.rpc("graph.query_subgraph", {"target": "A", "depth": None})) == \
        result(sidecar.rpc("graph.query_subgraph", {"target": "A"}))
    rust = result(sidecar.rpc("graph.query_subgraph", {"target": "main.rs", "depth": 0}))
    assert [n["name"] for n in rust["nodes"]] == ["main.rs"]


def test_query_before_any_build(sidecar):
    assert result(sidecar.rpc("graph.query_subgraph", {"target": "x"})) == \
        {"nodes": [], "edges": [], "scannedAt": "", "workspaceRoot": ""}


@pytest.mark.parametrize("method, params, message", [
    ("graph.build", None, "invalid type: null, expected struct BuildParams"),
    ("graph.build", {}, "missing field `workspace_root`"),
    ("graph.build", {"workspace_root": 3}, "invalid type: integer `3`, expected a string"),
    ("graph.query_subgraph", {"target": "a", "depth": -1}, "invalid value: integer `-1`, expected u32"),
    ("graph.query_subgraph", ["a"], "invalid length 1, expected struct QueryParams with 2 elements"),
    ("graph.query_subgraph", {}, "missing field `target`"),
])
def test_parameter_errors(sidecar, method, params, message):
    err = error(sidecar.rpc(method, params))
    assert err == {"code": -32602, "message": message}


def test_failed_build_keeps_graph_and_b_replaces_a(sidecar):
    a = workspace(sidecar.tmp / "a", {"one.py": "def fa():\n    pass\n"})
    b = workspace(sidecar.tmp / "b", {"two.py": "def fb():\n    pass\n"})
    result(sidecar.rpc("graph.build", {"workspace_root": str(a)}))
    err = error(sidecar.rpc("graph.build", {"workspace_root": str(a / "one.py")}))
    assert err == {"code": -32602, "message": f"not a directory: {a}/one.py"}
    assert len(result(sidecar.rpc("graph.query_subgraph", {"target": "fa"}))["nodes"]) == 2
    result(sidecar.rpc("graph.build", {"workspace_root": str(b)}))
    assert result(sidecar.rpc("graph.query_subgraph", {"target": "one.py"}))["nodes"] == []
    assert result(sidecar.rpc("graph.query_subgraph", {"target": "fb"}))["workspaceRoot"] == str(b)


def test_two_builds_at_once_leave_one_whole_graph(sidecar):
    a = workspace(sidecar.tmp / "a", {f"f{i}.js": f"function a{i}() {{}}\n" for i in range(200)})
    b = workspace(sidecar.tmp / "b", {f"g{i}.js": f"function b{i}() {{}}\n" for i in range(300)})
    answers = {}

    def build(root):
        answers[root] = result(sidecar.rpc("graph.build", {"workspace_root": str(root)}))
    threads = [threading.Thread(target=build, args=(r,)) for r in (a, b)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert answers[a]["nodeCount"] == 400 and answers[b]["nodeCount"] == 600
    stored = rows(sidecar.db_path, "graph_nodes")
    assert stored in (400, 600)
    assert rows(sidecar.db_path, "graph_edges") == stored // 2


def test_unreadable_files_are_warned_about_in_walk_order_and_skipped(sidecar_factory, tmp_path):
    # Run as root the sidecar would read every file; without the two capabilities modes bind it.
    sc = sidecar_factory(wrapper=DROP_DAC)
    ws = workspace(tmp_path / "ws", {f"{name}.py": f"def {name}():\n    pass\n"
                                     for name in ("ok", "locked_a", "locked_b", "locked_c")})
    locked = [n for n in os.listdir(ws) if n.startswith("locked")]
    for name in locked:
        os.chmod(ws / name, 0)
    try:
        built = result(sc.rpc("graph.build", {"workspace_root": str(ws)}))
    finally:
        for name in locked:
            os.chmod(ws / name, 0o644)
    # The readable file and its function only; the build still succeeds.
    assert built["nodeCount"] == 2
    assert [n["name"] for n in result(sc.rpc("graph.query_subgraph", {"target": "ok"}))["nodes"]] == \
        ["ok.py", "ok"]
    sc.wait_for_log(f"path={ws}/{locked[-1]}")
    warned = re.findall(r" warning corvane_sidecar: skipping unreadable file path=(\S+) error=(.*)$",
                        sc.stdout(), re.M)
    # One warning per file, in the order the folder lists them, with the system's reason.
    assert warned == [(f"{ws}/{name}", '"Permission denied"') for name in locked]
