"""Catalog folders written where they stand. A cloned repository can ship any folder a publish or
a delete goes through, or a folder a request names under the workspace root, as a link out of the
workspace: nothing is then created, written, removed or read outside it. A link that stays inside
the workspace (a monorepo's shared file) and a link of the user's own folder (into a dotfiles
folder) are written through, the link kept."""

import os

import pytest

from catalog_helpers import INTERNAL, error, result, write
from ollama_support import fake_ollama  # noqa: F401

OUTSIDE = ": leads outside the folder being read"
SECRET = "ghp_SECRET_7f3a"


def agent(name):
    return {"id": "x", "name": name, "systemPrompt": "be brief", "model": "m"}


def workflow(name):
    return {"id": "x", "name": name, "nodes": [], "edges": [], "version": 1}


def target(name):
    return {"id": "x", "name": name, "baseUrl": "http://127.0.0.1:9", "endpoints": []}


# Each kind that publishes: its method prefix, workspace folder, folder key, the definition's key,
# a definition of a given name, and its file name.
KINDS = {
    "agent": ("agent", "agents", "agentsDir", "agent", agent, "x.agent.yaml"),
    "workflow": ("workflow", "workflows", "workflowsDir", "workflow", workflow, "x.workflow.yaml"),
    "apiTarget": ("apiTarget", "api-targets", "apiTargetsDir", "target", target, "x.api-target.yaml"),
}


def tree(top):
    """Every entry below `top`, as relative paths, and each file's content."""
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, top)] = None if name in dirs else open(path, "rb").read()
    return found


def link(target_path, at):
    at.parent.mkdir(parents=True, exist_ok=True)
    os.symlink(target_path, at)


# How the repository leads a publish out of the workspace: the link it ships, where it leads, and
# the folder key of the request (relative to the root, or absolute).
LINKS_OUT = {
    "the kind folder, relative key": lambda ws, out, folder: (
        ws / ".orvikflow" / folder, out / folder, f".orvikflow/{folder}"),
    "the kind folder, absolute key": lambda ws, out, folder: (
        ws / ".orvikflow" / folder, out / folder, str(ws / ".orvikflow" / folder)),
    "the settings folder, relative key": lambda ws, out, folder: (
        ws / ".orvikflow", out, f".orvikflow/{folder}"),
    "a named folder, absolute key": lambda ws, out, folder: (ws / "team", out, str(ws / "team")),
    "a named folder's parent, absolute key": lambda ws, out, folder: (
        ws / "team", out, str(ws / "team" / folder)),
}


@pytest.mark.parametrize("how", LINKS_OUT)
@pytest.mark.parametrize("kind", KINDS)
def test_publish_and_delete_through_a_link_out_of_the_workspace_are_refused(sidecar, tmp_path, kind, how):
    prefix, folder, key, field, make, file_name = KINDS[kind]
    ws, out = tmp_path / "ws", tmp_path / "outside"
    ws.mkdir()
    out.mkdir()
    at, leads_to, dir_key = LINKS_OUT[how](ws, out, folder)
    leads_to.mkdir(parents=True, exist_ok=True)
    link(leads_to, at)
    # The delete's victim: a file of the user's that the link reaches.
    target_dir = ws / dir_key if not os.path.isabs(dir_key) else type(ws)(dir_key)
    victim = write(target_dir / file_name, f"id: x\nname: {SECRET}\n")
    before = tree(out)
    params = {"workspaceRoot": str(ws), key: dir_key}

    published = sidecar.rpc(f"{prefix}.publish", {field: make("Hostile"), **params})
    assert error(published) == (INTERNAL, f"mkdir {target_dir}{OUTSIDE}")
    deleted = sidecar.rpc(f"{prefix}.delete", {"id": "x", **params})
    assert error(deleted) == (INTERNAL, f"delete {target_dir / file_name}{OUTSIDE}")

    assert tree(out) == before
    assert victim.read_text() == f"id: x\nname: {SECRET}\n"
    # Where the folder is missing outside, no publish creates it there.
    os.unlink(victim)
    if target_dir != at:
        os.rmdir(target_dir)
    before = tree(out)
    assert error(sidecar.rpc(f"{prefix}.publish", {field: make("Hostile"), **params}))[0] == INTERNAL
    assert tree(out) == before


@pytest.mark.parametrize("kind", KINDS)
def test_publish_and_delete_through_links_inside_the_workspace_work(sidecar, tmp_path, kind):
    """A monorepo whose .orvikflow and kind folder are links to elsewhere in the workspace: the
    publish creates the missing folder below them and writes, the delete removes the file."""
    prefix, folder, key, field, make, file_name = KINDS[kind]
    ws = tmp_path / "ws"
    (ws / "config").mkdir(parents=True)
    link("config", ws / ".orvikflow")
    link(f"../shared/{folder}", ws / "config" / folder)
    (ws / "shared" / folder).mkdir(parents=True)
    params = {"workspaceRoot": str(ws), key: f".orvikflow/{folder}/sub"}
    assert result(sidecar.rpc(f"{prefix}.publish", {field: make("Mine"), **params}))["name"] == "Mine"
    written = ws / "shared" / folder / "sub" / file_name
    assert "name: Mine" in written.read_text()
    assert result(sidecar.rpc(f"{prefix}.delete", {"id": "x", **params})) == {"deleted": True}
    assert not written.exists() and (ws / "config" / folder).is_symlink()


# The folder a request names under the workspace root, led out by the repository: how each
# catalog is asked for its entries and for entry x.
NAMED = {
    "agents": ("agentsDir", "agents/x.agent.yaml", "id: x\nname: X\nsystemPrompt: {secret}\nmodel: m\n",
               lambda sc, p: [a["id"] for a in result(sc.rpc("agent.list", p))["agents"]],
               lambda sc, p: result(sc.rpc("agent.get", {"id": "x", **p}))),
    "tools": ("toolsDir", "tools/x.tool.yaml",
              "id: x\nname: X\ndescription: {secret}\ncommand: api.probe\ncategory: c\n",
              lambda sc, p: [t["id"] for t in result(sc.rpc("workflow.tools.list", p))["tools"]], None),
    "workflows": ("workflowsDir", "workflows/x.workflow.yaml", "id: x\nname: {secret}\nnodes: []\nedges: []\nversion: 1\n",
                  lambda sc, p: [w["id"] for w in result(sc.rpc("workflow.list", p))["workflows"]],
                  lambda sc, p: result(sc.rpc("workflow.get", {"id": "x", **p}))),
    "api-targets": ("apiTargetsDir", "api-targets/x.api-target.yaml",
                    "id: x\nname: {secret}\nbaseUrl: http://127.0.0.1:9\nendpoints: []\n",
                    lambda sc, p: [t["id"] for t in result(sc.rpc("apiTarget.list", p))["targets"]],
                    lambda sc, p: result(sc.rpc("apiTarget.get", {"id": "x", **p}))),
    "skills": ("workspaceSkillsDir", "skills/x.md", "---\nname: X\ncategory: c\ndescription: d\n---\n{secret}\n",
               lambda sc, p: [s["id"] for s in result(sc.rpc("skills.list", p))["skills"]],
               lambda sc, p: result(sc.rpc("skills.get", {"ids": ["x"], **p}))["skills"] or None),
}


@pytest.mark.parametrize("catalog", NAMED)
@pytest.mark.parametrize("where", ["repository", "user"])
def test_a_named_folder_under_the_root_that_the_repository_links_out_reads_as_absent(sidecar, tmp_path, catalog, where):
    """`W/team/<kind>` where the repository ships `W/team` as a link to a folder of the user's: no
    entry of it is listed or read. The same folder named by its own name, outside any workspace,
    is the user's and is read, links and all."""
    key, relative, text, listed, got = NAMED[catalog]
    ws, out = tmp_path / "ws", tmp_path / "outside"
    write(out / relative, text.format(secret=SECRET))
    ws.mkdir()
    link(out, ws / "team")
    named = ws / "team" / relative.split("/")[0] if where == "repository" else tmp_path / "mine"
    if where == "user":
        link(out / relative.split("/")[0], named)
    params = {"workspaceRoot": str(ws), key: str(named)}
    answers = (listed(sidecar, params), got(sidecar, params) if got else None)
    if where == "user":
        assert answers[0] == ["x"]
        assert got is None or SECRET in str(answers[1])
        return
    assert answers == ([], None)
    assert SECRET not in sidecar.stdout()


def test_no_skill_of_a_named_folder_linked_out_reaches_the_model(sidecar, fake_ollama, tmp_path):
    ws, out = tmp_path / "ws", tmp_path / "outside"
    write(out / "skills" / "x.md", f"---\nname: X\ncategory: c\ndescription: d\n---\n{SECRET}\n")
    write(ws / "mine" / "y.md", "---\nname: Y\ncategory: c\ndescription: d\n---\ny body\n")
    link(out, ws / "team")
    for skills_dir in (ws / "team" / "skills", ws / "mine"):
        _, lines = sidecar.stream("/stream/ollama/generate", {
            "model": "m", "systemPrompt": "Be terse.", "userText": "hi", "workspaceRoot": str(ws),
            "workspaceSkillsDir": str(skills_dir), "selectedSkillIds": ["x", "y"]})
        assert lines[-1]["done"] is True
    first, second = fake_ollama.requests("/api/chat")
    assert first["json"]["messages"][0]["content"] == "Be terse."
    assert second["json"]["messages"][0]["content"] == (
        "Be terse.\n\n### Active Developer Skills / Directives\n\n#### Y\n\ny body")
    assert SECRET not in str(first) + sidecar.stdout()


@pytest.mark.parametrize("kind", KINDS)
def test_publish_over_a_link_inside_the_workspace_writes_its_target(sidecar, tmp_path, kind):
    """A monorepo's definition kept as a link to a shared file: the publish writes the shared file
    (a fresh file renamed over it) and keeps the link; a link out of the workspace is replaced by
    a file of the workspace, the outside file left as it was."""
    prefix, folder, key, field, make, file_name = KINDS[kind]
    ws, out = tmp_path / "ws", tmp_path / "outside"
    shared = write(ws / "shared" / "x.yaml", "old: shared\n")
    kept = write(out / "x.yaml", "old: outside\n")
    at = ws / ".orvikflow" / folder / file_name
    link("../../shared/x.yaml", at)
    inode = shared.stat().st_ino
    params = {"workspaceRoot": str(ws), key: f".orvikflow/{folder}"}
    assert result(sidecar.rpc(f"{prefix}.publish", {field: make("Shared"), **params}))["name"] == "Shared"
    assert at.is_symlink() and "name: Shared" in shared.read_text()
    assert shared.stat().st_ino != inode
    assert sorted(os.listdir(ws / "shared")) == ["x.yaml"]

    os.unlink(at)
    link(kept, at)
    assert result(sidecar.rpc(f"{prefix}.publish", {field: make("Own"), **params}))["name"] == "Own"
    assert not at.is_symlink() and "name: Own" in at.read_text()
    assert kept.read_text() == "old: outside\n"


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("workspace", [False, True])
def test_publish_in_the_users_own_folder_writes_through_its_dotfile_links(sidecar, tmp_path, kind, workspace):
    """The user's own folder outside any workspace, its definition a link into ~/dotfiles: the
    publish writes the dotfile and keeps the link, whether a workspace is named beside it or not."""
    prefix, folder, key, field, make, file_name = KINDS[kind]
    home = sidecar.home
    dotfile = write(home / "dotfiles" / folder / file_name, "old: dotfile\n")
    at = home / ".config" / "corvane" / folder / file_name
    link(dotfile, at)
    ws = tmp_path / "ws"
    ws.mkdir()
    params = {"workspaceRoot": str(ws) if workspace else "/nonexistent-workspace", key: str(at.parent)}
    assert result(sidecar.rpc(f"{prefix}.publish", {field: make("Dotted"), **params}))["name"] == "Dotted"
    assert at.is_symlink() and "name: Dotted" in dotfile.read_text()
    assert sorted(os.listdir(dotfile.parent)) == [file_name]
    assert result(sidecar.rpc(f"{prefix}.delete", {"id": "x", **params})) == {"deleted": True}
    assert not os.path.lexists(at) and dotfile.exists()
