"""workspace.scan and get_project_map over /rpc: the tree, its order, what is left out, errors."""

import os
import pathlib


def make(root, files=(), dirs=()):
    for d in dirs:
        (root / d).mkdir(parents=True, exist_ok=True)
    for f in files:
        p = root / f
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(b"x" * 3)
    return root


def names(node):
    return [c["name"] for c in node["children"]]


def result(resp):
    assert "error" not in resp, resp
    return resp["result"]


def test_scan_order_hidden_ignored_and_extra_ignore(sidecar, tmp_path):
    root = make(tmp_path / "proj",
                files=["README.md", "Makefile", "a.txt", "build", "docs.md", "src/out", "src/.env", "src/docs/x",
                       "src/lib.rs", ".github/ci.yml"],
                dirs=["node_modules/pkg", "docs", "src/target", ".git"])
    tree = result(sidecar.rpc("workspace.scan", {"path": str(root)}))
    top = tree["root"]
    assert names(top) == ["Makefile", "README.md", "a.txt", "docs", "docs.md", "src"]
    src = next(c for c in top["children"] if c["name"] == "src")
    assert names(src) == ["docs", "lib.rs"]
    assert tree["total_files"] == 6 and tree["total_dirs"] == 4

    tree = result(sidecar.rpc("workspace.scan", {"path": str(root),
                                                 "options": {"include_hidden": True, "extra_ignore": ["docs"]}}))
    top = tree["root"]
    assert names(top) == [".github", "Makefile", "README.md", "a.txt", "docs.md", "src"]
    src = next(c for c in top["children"] if c["name"] == "src")
    assert names(src) == [".env", "lib.rs"]


def test_scan_node_shapes_depth_and_links(sidecar, tmp_path):
    root = make(tmp_path / "proj", files=["f.txt", "sub/inner/deep.txt"])
    os.symlink(root / "sub", root / "link")
    tree = result(sidecar.rpc("workspace.scan", {"path": str(root), "options": [1]}))
    real = os.path.realpath(root)
    top = tree["root"]
    assert top == {"name": "proj", "path": real, "node_type": "directory", "size": 0, "is_ignored": False,
                   "children": top["children"]}
    by = {c["name"]: c for c in top["children"]}
    assert by["f.txt"] == {"name": "f.txt", "path": real + "/f.txt", "node_type": "file", "size": 3,
                           "is_ignored": False}
    assert by["sub"]["children"] == [] and by["sub"]["node_type"] == "directory"
    assert by["link"]["node_type"] == "file" and "children" not in by["link"]
    assert by["link"]["path"] == real + "/sub"
    assert by["link"]["size"] == len(str(root / "sub"))
    assert tree["total_dirs"] == 2 and tree["total_files"] == 2

    zero = result(sidecar.rpc("workspace.scan", [str(root), [0]]))
    assert zero["root"]["children"] == [] and zero["total_dirs"] == 1 and zero["total_files"] == 0
    assert zero["scanned_at"].endswith("+00:00")


def test_scan_dot_from_a_working_folder(sidecar_factory, tmp_path):
    root = make(tmp_path / "work", files=["one.txt"])
    sc = sidecar_factory(cwd=root)
    tree = result(sc.rpc("workspace.scan", {"path": "."}))
    assert tree["root"]["name"] == "."
    assert tree["root"]["path"] == os.path.realpath(root)
    assert tree["root"]["children"][0]["path"] == os.path.realpath(root) + "/one.txt"
    m = result(sc.rpc("get_project_map", {"path": "."}))
    assert m["mermaid"].splitlines()[1] == '    n0["./"]'


def test_scan_and_map_errors(sidecar, tmp_path):
    f = make(tmp_path, files=["file.txt"]) / "file.txt"
    missing = str(tmp_path / "missing")
    cases = [
        ("workspace.scan", {"path": missing}, "path does not exist: " + missing),
        ("workspace.scan", {"path": str(f)}, "not a directory: " + str(f)),
        ("workspace.scan", {"path": missing + "\u0000x"}, "path does not exist: " + missing + "\u0000x"),
        ("get_project_map", {"path": missing}, "not a directory: " + missing),
        ("get_project_map", {"path": str(f)}, "not a directory: " + str(f)),
        ("workspace.scan", {}, "missing field `path`"),
        ("workspace.scan", None, "invalid type: null, expected struct ScanParams"),
        ("get_project_map", {"path": str(tmp_path), "renderDepth": -1},
         "invalid value: integer `-1`, expected u64"),
        ("workspace.scan", {"path": str(tmp_path), "options": []},
         "invalid length 0, expected struct ScanOptions with 3 elements"),
    ]
    for method, params, message in cases:
        err = sidecar.rpc(method, params)["error"]
        assert err == {"code": -32602, "message": message}, (method, params)


def test_project_map_defaults_and_camel_case(sidecar, tmp_path):
    root = make(tmp_path / "proj", files=["README.md", "src/main.rs", 'odd"<name>/f.txt'], dirs=["src/util"])
    m = result(sidecar.rpc("get_project_map", {"path": str(root)}))
    real = os.path.realpath(root)
    assert sorted(m) == ["mermaid", "nodePaths", "root", "stats"]
    assert sorted(m["stats"]) == ["scannedAt", "totalDirs", "totalFiles"]
    assert m["stats"]["totalFiles"] == 3 and m["stats"]["totalDirs"] == 4
    assert m["mermaid"] == "\n".join([
        "graph TD",
        '    n0["proj/"]',
        '    n1["odd#quot;_name_/"]',
        "    n0 --> n1",
        '    n2["src/"]',
        "    n0 --> n2",
        '    n3["util/"]',
        "    n2 --> n3",
    ])
    assert m["nodePaths"] == {"n0": real, "n1": real + '/odd"<name>', "n2": real + "/src", "n3": real + "/src/util"}
    assert m["root"]["children"][0]["node_type"] == "file"  # files stay in the tree

    worked = result(sidecar.rpc("get_project_map", [str(root), {"max_depth": 2, "extra_ignore": ['odd"<name>']},
                                                    1, False]))
    assert worked["mermaid"].endswith('    n2["src/"]\n    n0 --> n2\n    n3["... 2 items"]\n    n2 --> n3')


def without_times(value):
    if isinstance(value, dict):
        return {k: without_times(v) for k, v in value.items() if k not in ("scanned_at", "scannedAt")}
    return value


def test_null_options_read_as_left_out(sidecar, tmp_path):
    root = str(make(tmp_path / "proj", files=["a.txt", ".hidden", "docs/x.md"]))
    cases = [
        ("workspace.scan", {"path": root, "options": {"max_depth": None, "include_hidden": None, "extra_ignore": None}},
         {"path": root, "options": {}}),
        ("workspace.scan", {"path": root, "options": None}, {"path": root}),
        ("get_project_map", {"path": root, "options": {"include_hidden": None, "extra_ignore": None},
                             "renderDepth": None, "dirsOnly": None}, {"path": root, "options": {}}),
        ("get_project_map", [root, None, None, None], [root]),
    ]
    for method, with_null, left_out in cases:
        assert without_times(result(sidecar.rpc(method, with_null))) == \
            without_times(result(sidecar.rpc(method, left_out))), (method, with_null)
