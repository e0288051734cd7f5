"""plugins.list and plugins.get against the real binary, over small plugin trees built per
test under the sidecar's own temporary HOME and a temporary workspace."""

import pytest

from catalog_tree import error, result, write


def manifest(id, name, skill_ids=None, extra=""):
    text = f"id: {id}\nname: {name}\ndescription: about {name}\nversion: 1.0\n"
    if skill_ids is not None:
        text += "skillIds: [" + ", ".join(skill_ids) + "]\n"
    return text + extra


@pytest.fixture
def tree(sidecar):
    root = sidecar.tmp / "tree"
    shipped = root / "shipped"
    ws = root / "ws"
    shipped.mkdir(parents=True)
    ws.mkdir(parents=True)
    return shipped, ws, {"bundledPluginsDir": str(shipped), "workspaceRoot": str(ws)}


def test_empty_list(sidecar):
    assert result(sidecar.rpc("plugins.list", {})) == {"plugins": []}


def test_list_merges_roots_by_precedence(sidecar, tree):
    shipped, ws, params = tree
    write(shipped / "a/plugin.yaml", manifest("p", "Shipped P", ["x"]))
    write(ws / ".orvikflow/plugins/a/plugin.yaml", manifest("p", "Workspace P", ["y", "y"]))
    write(sidecar.home / ".orvikflow/plugins/g/plugin.yaml",
          manifest("g", "alpha", extra="defaultAgentSkillIds: [d]\nauthor: someone\n"))
    write(shipped / "b/plugin.yaml", manifest("b", "Beta"))

    plugins = result(sidecar.rpc("plugins.list", {**params, "limit": 1}))["plugins"]
    assert [p["name"] for p in plugins] == ["Beta", "Workspace P", "alpha"]
    assert plugins[1] == {"id": "p", "name": "Workspace P", "description": "about Workspace P",
                          "version": "1.0", "skillIds": ["p-y", "p-y"], "defaultAgentSkillIds": [],
                          "source": "workspace"}
    assert plugins[2]["defaultAgentSkillIds"] == ["g-d"]
    assert plugins[2]["source"] == "global"

    got = result(sidecar.rpc("plugins.get", {"id": "p", **params}))
    assert got == {"plugin": plugins[1]}
    # Array form: id, workspace root, shipped folder.
    got = result(sidecar.rpc("plugins.get", ["b", None, params["bundledPluginsDir"]]))
    assert got["plugin"]["source"] == "bundled"


def test_missing_workspace_plugins_folder_is_no_error(sidecar, tree):
    shipped, ws, params = tree
    write(shipped / "a/plugin.yaml", manifest("a", "A"))
    res = result(sidecar.rpc("plugins.list", {**params, "workspaceRoot": str(ws / "nowhere")}))
    assert [p["id"] for p in res["plugins"]] == ["a"]


def test_invalid_manifests_are_skipped_with_warnings(sidecar, tree):
    shipped, ws, params = tree
    no_version = write(shipped / "nv/plugin.yaml", "id: nv\nname: N\ndescription: d\n")
    listed = write(shipped / "list/plugin.yaml", "- a\n- b\n")
    write(shipped / "ok/plugin.yaml", manifest("ok", "Ok"))
    res = result(sidecar.rpc("plugins.list", params))
    assert [p["id"] for p in res["plugins"]] == ["ok"]
    out = sidecar.wait_for_log(f"plugins: skip {no_version}: Invalid params: invalid plugin YAML {no_version}: ")
    assert "version" in out.split(f"plugins: skip {no_version}")[1].splitlines()[0]
    sidecar.wait_for_log(f"plugins: skip {listed}: Invalid params: invalid plugin YAML {listed}: ")

    err = error(sidecar.rpc("plugins.get", {"id": "nv", **params}))
    assert err == {"code": -32602, "message": "plugin not found: nv"}


def test_get_is_exact_and_case_sensitive(sidecar, tree):
    shipped, ws, params = tree
    write(shipped / "a/plugin.yaml", manifest("Tools", "T"))
    assert result(sidecar.rpc("plugins.get", {"id": "Tools", **params}))["plugin"]["id"] == "Tools"
    for id in ("tools", "Tools ", "missing"):
        assert error(sidecar.rpc("plugins.get", {"id": id, **params})) == {
            "code": -32602, "message": f"plugin not found: {id}"}


@pytest.mark.parametrize("method,record", [("plugins.list", "PluginsListParams"),
                                           ("plugins.get", "PluginsGetParams")])
@pytest.mark.parametrize("params", [None, 7, "x"])
def test_params_that_are_not_a_record_are_refused(sidecar, method, record, params):
    err = error(sidecar.rpc(method, params))
    assert err["code"] == -32602
    assert f"struct {record}" in err["message"]


def test_absent_params_and_bad_fields_are_refused(sidecar):
    assert error(sidecar.rpc("plugins.list"))["code"] == -32602
    assert error(sidecar.rpc("plugins.get"))["code"] == -32602
    assert error(sidecar.rpc("plugins.list", {"workspaceRoot": 1}))["code"] == -32602
    assert "id" in error(sidecar.rpc("plugins.get", {}))["message"]
    assert "struct PluginsGetParams with 3 elements" in error(sidecar.rpc("plugins.get", []))["message"]
