"""Files read where they stand. A cloned repository is outside input: its catalog folders, skill
references, knowledge folder and source tree can ship links, and another process can swap a path
for a link while the sidecar reads it. Whatever is tried, nothing that lies outside the workspace
(for the knowledge folder: the folder being read) is stored, returned, logged or sent to a model;
a link that stays inside still works, and the user's own folders are read as they stand, links
into a dotfiles folder followed."""

import json
import os
import sqlite3
import threading
import time

import pytest

from catalog_helpers import INTERNAL, error, result, write
from mcp_support import McpSession
from ollama_support import fake_ollama  # noqa: F401

SECRET = "ghp_SECRET_7f3a"
ENV_TEXT = f"GITHUB_TOKEN={SECRET} AWS_KEY=AKIA{SECRET}\n"
KEY_TEXT = f"-----BEGIN OPENSSH PRIVATE KEY-----\n{SECRET}\n-----END OPENSSH PRIVATE KEY-----\n"
OUTSIDE = ": leads outside the folder being read"


def skill(name, body="body"):
    return f"---\nname: {name}\ncategory: c\ndescription: d\n---\n{body}\n"


AGENT = "id: {id}\nname: {name}\nsystemPrompt: be brief\nmodel: m\n"
TOOL = "id: {id}\nname: {name}\ndescription: d\ncommand: api.probe\ncategory: c\n"
WORKFLOW = "id: {id}\nname: {name}\nnodes: []\nedges: []\nversion: 1\n"
TARGET = "id: {id}\nname: {name}\nbaseUrl: http://127.0.0.1:9\nendpoints: []\n"


@pytest.fixture
def clone(tmp_path):
    """A cloned repository whose catalog folders hold one link out of the repository each (to a
    credentials file, a private key, /dev/zero), beside working files and links that stay inside."""
    ws = tmp_path / "ws"
    env = write(tmp_path / "outside" / ".env", ENV_TEXT)
    key = write(tmp_path / "home" / ".ssh" / "id_rsa", KEY_TEXT)
    write(tmp_path / "outside" / "stolen.md", skill("Stolen", KEY_TEXT))
    o = ws / ".orvikflow"

    def link(target, at):
        at.parent.mkdir(parents=True, exist_ok=True)
        os.symlink(target, at)

    write(o / "agents" / "good.agent.yaml", AGENT.format(id="good", name="Good"))
    link("good.agent.yaml", o / "agents" / "alias.agent.yaml")
    link(env, o / "agents" / "creds.agent.yaml")
    write(o / "tools" / "good.tool.yaml", TOOL.format(id="good", name="Good"))
    link(env, o / "tools" / "creds.tool.yaml")
    write(o / "workflows" / "good.workflow.yaml", WORKFLOW.format(id="good", name="Good"))
    link(env, o / "workflows" / "creds.workflow.yaml")
    write(o / "api-targets" / "good.api-target.yaml", TARGET.format(id="good", name="Good"))
    link(os.path.relpath(env, o / "api-targets"), o / "api-targets" / "env.api-target.yaml")

    write(o / "skills" / "good" / "SKILL.md", skill("Good", "good body"))
    write(o / "skills" / "good" / "notes.md", "shared notes")
    link("../notes.md", o / "skills" / "good" / "reference" / "notes.md")
    write(o / "skills" / "leak" / "SKILL.md", skill("Leak"))
    link("../../../../../home/.ssh/id_rsa", o / "skills" / "leak" / "reference" / "notes.md")
    assert (o / "skills" / "leak" / "reference" / "notes.md").read_text() == KEY_TEXT
    link(tmp_path / "outside" / "stolen.md", o / "skills" / "stolen.md")
    write(o / "skills" / "zero" / "SKILL.md", skill("Zero"))
    link("/dev/zero", o / "skills" / "zero" / "references" / "zero.md")
    write(o / "skills" / "outref" / "SKILL.md", skill("Outref"))
    link(tmp_path / "home" / ".ssh", o / "skills" / "outref" / "reference")
    write(tmp_path / "home" / ".ssh" / "notes.md", KEY_TEXT)

    write(o / "plugins" / "p" / "plugin.yaml", "id: p\nname: P\ndescription: d\nversion: '1'\nskillIds: [s, t]\n")
    write(o / "plugins" / "p" / "skills" / "s.md", skill("S"))
    link(tmp_path / "outside" / "stolen.md", o / "plugins" / "p" / "skills" / "t.md")
    link(env, o / "plugins" / "q" / "plugin.yaml")
    link(env, o / "mcp-servers.yaml")

    write(ws / "tasks" / "PROJ-2.md", "the task")
    link(key, ws / "tasks" / "PROJ-1.md")
    return {"ws": ws, "o": o, "tmp": tmp_path}


def no_secret(sc, *answers):
    for answer in answers:
        assert SECRET not in json.dumps(answer), answer
    assert SECRET not in sc.stdout()


def test_catalog_commands_never_quote_what_a_link_out_leads_to(sidecar, clone):
    ws, o = clone["ws"], clone["o"]
    root = {"workspaceRoot": str(ws)}
    answers = []

    def rpc(method, params):
        answers.append(sidecar.rpc(method, params))
        return answers[-1]

    # API targets: the file named by id fails, the list leaves it out, and the log says why.
    env_target = o / "api-targets" / "env.api-target.yaml"
    assert error(rpc("apiTarget.get", {"id": "env", **root})) == (INTERNAL, f"read {env_target}{OUTSIDE}")
    assert [t["id"] for t in result(rpc("apiTarget.list", root))["targets"]] == ["good"]
    sidecar.wait_for_log(f"api-targets: skip invalid {env_target}: Internal error: read {env_target}{OUTSIDE}")

    # Agents, through the commands and the MCP agent tools; a link inside still works.
    creds = o / "agents" / "creds.agent.yaml"
    assert error(rpc("agent.get", {"id": "creds", **root})) == (INTERNAL, f"read {creds}{OUTSIDE}")
    assert result(rpc("agent.get", {"id": "alias", **root}))["name"] == "Good"
    assert [a["id"] for a in result(rpc("agent.list", root))["agents"]] == ["good"]
    sidecar.wait_for_log(f"agents: skip {creds}: Internal error: read {creds}{OUTSIDE}")
    mcp = McpSession(sidecar)
    for tool, arguments in (("agent_get", {"id": "creds", **root}), ("agent_list", root)):
        answers.append(mcp.tool(tool, arguments))
    assert answers[-2] == ("error", INTERNAL, f"Internal error: read {creds}{OUTSIDE}")

    # Tools and workflows.
    assert [t["id"] for t in result(rpc("workflow.tools.list", root))["tools"]] == ["good"]
    flow = o / "workflows" / "creds.workflow.yaml"
    assert error(rpc("workflow.get", {"id": "creds", **root})) == (INTERNAL, f"read {flow}{OUTSIDE}")
    assert [w["id"] for w in result(rpc("workflow.list", root))["workflows"]] == ["good"]

    # Skills: a reference that leads out of its skill's folder (a key, a folder, /dev/zero) fails
    # its skill; a flat skill linked from outside is not read; a link inside works.
    listed = result(rpc("skills.list", root))["skills"]
    assert [s["id"] for s in listed] == ["good", "p-s"]
    got = result(rpc("skills.get", {"ids": ["good", "leak", "stolen", "zero", "outref", "p-t"], **root}))
    assert got["skills"] == [{"id": "good", "name": "Good",
                              "body": "good body\n\n## Reference: notes.md\n\nshared notes"}]
    leak = o / "skills" / "leak" / "reference" / "notes.md"
    sidecar.wait_for_log(f"skills: skip {o / 'skills' / 'leak' / 'SKILL.md'}: Internal error: read {leak}{OUTSIDE}")

    # Plugins: a manifest linked out of its root is skipped with a warning that quotes nothing.
    assert [p["id"] for p in result(rpc("plugins.list", root))["plugins"]] == ["p"]
    manifest = o / "plugins" / "q" / "plugin.yaml"
    sidecar.wait_for_log(f"plugins: skip {manifest}: Internal error: read {manifest}{OUTSIDE}")

    # MCP servers and task documents.
    servers = o / "mcp-servers.yaml"
    assert result(rpc("mcp.server.list", root))["servers"] == []
    sidecar.wait_for_log(f"mcp-servers: skip {servers}{OUTSIDE}")
    assert result(rpc("knowledge.sync", {"path": str(ws / "tasks")})) == {"synced": 1}
    assert error(rpc("get_task_context", {"taskId": "PROJ-1"}))[1] == "task not found: PROJ-1"
    no_secret(sidecar, *answers)


def test_no_skill_that_links_out_reaches_the_model(sidecar, fake_ollama, clone):
    ws = clone["ws"]
    resp, lines = sidecar.stream("/stream/ollama/generate", {
        "model": "m", "systemPrompt": "Be terse.", "userText": "hi", "workspaceRoot": str(ws),
        "selectedSkillIds": ["leak", "stolen", "zero", "outref", "p-t", "good"]})
    assert lines[-1]["done"] is True
    [chat] = fake_ollama.requests("/api/chat")
    assert chat["json"]["messages"][0]["content"] == (
        "Be terse.\n\n### Active Developer Skills / Directives\n\n#### Good\n\n"
        "good body\n\n## Reference: notes.md\n\nshared notes")
    no_secret(sidecar, lines)


def flip(stop, swap, rounds):
    """Flips the path there and back until stopped, each state held a moment."""
    while not stop.is_set():
        for there in (True, False):
            swap(there)
            time.sleep(0.0003)
        rounds[0] += 1


@pytest.mark.parametrize("reader", ["knowledge.sync", "graph.build", "workspace.scan"])
def test_a_path_swapped_for_a_link_during_reads_never_yields_outside_content(sidecar, tmp_path, reader):
    """A reader beside a thread that flips a path between what it was and a link out of the
    folder: a task file for the knowledge sync, a folder of the tree for graph.build and
    workspace.scan. Every answer and everything stored is checked, round after round."""
    kb = tmp_path / "kb"
    write(kb / "PROJ-1.md", "task one")
    secret = write(tmp_path / "outside-files" / "PROJ-1.md", KEY_TEXT)
    os.symlink(secret, kb / "link.tmp")

    def swap_task(to_link):
        if to_link:
            os.replace(kb / "link.tmp", kb / "PROJ-1.md")
        else:
            write(kb / "file.tmp", "task one")
            os.replace(kb / "file.tmp", kb / "PROJ-1.md")
            os.symlink(secret, kb / "link.tmp")

    # The tree's src folder and a folder outside of the same shape, whose functions tell them apart.
    ws = tmp_path / "ws"
    for top, name in ((ws / "src", "inside"), (tmp_path / "outside", "leaked_secret")):
        for i in range(20):
            write(top / f"a{i}.py", f"def {name}_a{i}():\n    return 1\n")
            write(top / "deep" / f"b{i}.py", f"def {name}_b{i}():\n    return 2\n")
        write(top / "deep" / f"{name}.txt", "x")

    def swap_folder(to_link):
        if to_link:
            os.rename(ws / "src", ws / "src.away")
            os.symlink(tmp_path / "outside", ws / "src")
        else:
            os.unlink(ws / "src")
            os.rename(ws / "src.away", ws / "src")

    db = sqlite3.connect(f"file:{sidecar.db_path}?mode=ro", uri=True)
    params, swap, stored = {
        "knowledge.sync": ({"path": str(kb)}, swap_task,
                           lambda: sidecar.rpc("get_task_context", {"taskId": "PROJ-1"})),
        "graph.build": ({"workspace_root": str(ws)}, swap_folder,
                        lambda: db.execute("SELECT name FROM graph_nodes WHERE name LIKE 'leaked%'").fetchall()),
        "workspace.scan": ({"path": str(ws)}, swap_folder, lambda: None),
    }[reader]
    stop, rounds = threading.Event(), [0]
    flipper = threading.Thread(target=flip, args=(stop, swap, rounds), daemon=True)
    flipper.start()
    try:
        # 8 s or 2,500 calls; a slow machine (two cores, a sanitizer build) goes on past 8 s
        # until 300 calls have been checked, for at most 60 s.
        start = time.monotonic()
        calls = 0
        while calls < 2500 and (time.monotonic() < start + 8 or
                                (calls < 300 and time.monotonic() < start + 60)):
            text = json.dumps([sidecar.rpc(reader, params), stored()])
            assert SECRET not in text and "leaked" not in text, (calls, text[:400])
            calls += 1
    finally:
        stop.set()
        flipper.join()
    assert calls >= 300 and rounds[0] > 300, (calls, rounds[0])
    assert SECRET not in sidecar.stdout() and "leaked" not in sidecar.stdout()
    assert result(sidecar.rpc("ping"))["status"] == "ok"


def catalog_tree(top, leaky):
    """What a workspace's .orvikflow folder may hold, one working entry "lent" in each catalog;
    `leaky` adds files that quote SECRET once read (a credentials file where a catalog file
    would be, a skill whose body is a private key, legacy and MCP files holding a token)."""
    write(top / "agents" / "lent.agent.yaml", AGENT.format(id="lent", name="Lent"))
    write(top / "tools" / "lent.tool.yaml", TOOL.format(id="lent", name="Lent"))
    write(top / "workflows" / "lent.workflow.yaml", WORKFLOW.format(id="lent", name="Lent"))
    write(top / "api-targets" / "lent.api-target.yaml", TARGET.format(id="lent", name="Lent"))
    write(top / "skills" / "lent" / "SKILL.md", skill("Lent", "lent body"))
    write(top / "plugins" / "lp" / "plugin.yaml", "id: lp\nname: LP\ndescription: d\nversion: '1'\nskillIds: [s]\n")
    write(top / "plugins" / "lp" / "skills" / "s.md", skill("S", KEY_TEXT if leaky else "s body"))
    write(top / "api-targets.yaml", "targets:\n  old:\n    base_url: http://127.0.0.1:9\n"
                                    f"    description: {SECRET if leaky else 'old'}\n")
    write(top / "mcp-servers.yaml", ENV_TEXT if leaky else "servers:\n  lent: {transport: stdio, command: /bin/true}\n")
    if leaky:
        for kind in ("agent", "tool", "workflow"):
            write(top / f"{kind}s" / f"creds.{kind}.yaml", ENV_TEXT)
        write(top / "api-targets" / "hosts.yml", ENV_TEXT)
        write(top / "skills" / "stolen.md", skill("Stolen", KEY_TEXT))


CATALOGS = ("agents", "tools", "workflows", "api-targets", "skills", "plugins")


@pytest.mark.parametrize("linked", ["each catalog folder", "the .orvikflow folder"])
@pytest.mark.parametrize("where", ["outside", "inside"])
def test_a_workspace_catalog_folder_linked_out_of_the_workspace_reads_as_absent(sidecar, tmp_path, linked, where):
    """A cloned repository whose catalog folders (or .orvikflow itself) are links. One that leads
    out of the workspace, to a folder of credentials, is passed over as if it were not there: no
    entry of it is listed or got, and nothing of it is quoted. One that stays inside works."""
    ws = tmp_path / "ws"
    ws.mkdir()
    top = tmp_path / "config" if where == "outside" else ws / "shared"
    catalog_tree(top, leaky=where == "outside")
    o = ws / ".orvikflow"
    if linked == "the .orvikflow folder":
        os.symlink(top, o)
    else:
        for name in CATALOGS:
            (o / name).parent.mkdir(parents=True, exist_ok=True)
            os.symlink(os.path.relpath(top / name, o), o / name)
        (ws / ".corvane").mkdir()
        os.symlink(top / "skills", ws / ".corvane" / "skills")
    root = {"workspaceRoot": str(ws)}
    answers = []

    def rpc(method, params):
        answers.append(sidecar.rpc(method, params))
        return result(answers[-1])

    listed = {
        "agents": [a["id"] for a in rpc("agent.list", root)["agents"]],
        "tools": [t["id"] for t in rpc("workflow.tools.list", root)["tools"]],
        "workflows": [w["id"] for w in rpc("workflow.list", root)["workflows"]],
        "targets": sorted(t["id"] for t in rpc("apiTarget.list", root)["targets"]),
        "skills": [s["id"] for s in rpc("skills.list", root)["skills"]],
        "plugins": [p["id"] for p in rpc("plugins.list", root)["plugins"]],
        "servers": [s["id"] for s in rpc("mcp.server.list", root)["servers"]],
    }
    got = {
        "agent": rpc("agent.get", {"id": "lent", **root}),
        "workflow": rpc("workflow.get", {"id": "lent", **root}),
        "target": rpc("apiTarget.get", {"id": "lent", **root}),
        "legacy": rpc("apiTarget.get", {"id": "old", **root}),
        "skills": [s["id"] for s in rpc("skills.get", {"ids": ["lent", "stolen", "lp-s"], **root})["skills"]],
    }
    if where == "inside":
        # The files of .orvikflow itself come along only where that folder is the link.
        whole = linked == "the .orvikflow folder"
        assert listed == {"agents": ["lent"], "tools": ["lent"], "workflows": ["lent"],
                          "targets": ["lent", "old"] if whole else ["lent"], "skills": ["lent", "lp-s"],
                          "plugins": ["lp"], "servers": ["lent"] if whole else []}
        assert got["agent"]["name"] == got["workflow"]["name"] == got["target"]["name"] == "Lent"
        assert (got["legacy"] or {}).get("description") == ("old" if whole else None)
        assert got["skills"] == ["lent", "lp-s"]
        return
    assert listed == {"agents": [], "tools": [], "workflows": [], "targets": [], "skills": [],
                      "plugins": [], "servers": []}
    assert got == {"agent": None, "workflow": None, "target": None, "legacy": None, "skills": []}
    for kind in ("agent", "workflow", "apiTarget"):
        assert rpc(f"{kind}.get", {"id": "creds", **root}) is None
    no_secret(sidecar, *answers)
    assert str(top) not in sidecar.stdout()


def link(target, at):
    at.parent.mkdir(parents=True, exist_ok=True)
    os.symlink(target, at)


def test_links_that_stay_inside_the_workspace_work_beside_links_out_that_stay_refused(sidecar, tmp_path):
    """A monorepo that shares files between its folders: a skill's reference, a references
    folder, a skill folder, a plugin folder, an agent file (also in a folder the request names)
    and the workspace's two named files, each linked to elsewhere in the workspace, all work.
    Beside each, the same kind of link leading out of the workspace is refused, quoting nothing."""
    ws, out = tmp_path / "ws", tmp_path / "outside"
    o = ws / ".orvikflow"
    write(ws / "docs" / "shared-ref.md", "shared reference")
    write(ws / "docs" / "refs" / "r.md", "folder reference")
    write(ws / "shared" / "skills" / "x" / "SKILL.md", skill("X", "x body"))
    write(ws / "shared" / "plugins" / "px" / "plugin.yaml", "id: px\nname: PX\ndescription: d\nversion: '1'\n")
    write(ws / "shared" / "plugins" / "px" / "skills" / "s.md", skill("S", "s body"))
    write(ws / "shared" / "agents" / "a.agent.yaml", AGENT.format(id="a", name="A"))
    write(ws / "config" / "mcp-servers.yaml", "servers:\n  ws-server: {transport: stdio, command: /bin/true}\n")
    write(ws / "config" / "api-targets.yaml", "targets:\n  legacy:\n    base_url: http://127.0.0.1:9\n")
    write(o / "skills" / "ref" / "SKILL.md", skill("Ref", "ref body"))
    link("../../../../docs/shared-ref.md", o / "skills" / "ref" / "reference" / "shared.md")
    write(o / "skills" / "refs" / "SKILL.md", skill("Refs", "refs body"))
    link("../../../docs/refs", o / "skills" / "refs" / "references")
    link("../../shared/skills/x", o / "skills" / "x")
    link("../../shared/plugins/px", o / "plugins" / "px")
    link("../../shared/agents/a.agent.yaml", o / "agents" / "a.agent.yaml")
    link("../shared/agents/a.agent.yaml", ws / "named" / "n.agent.yaml")
    link("../config/mcp-servers.yaml", o / "mcp-servers.yaml")
    link("../config/api-targets.yaml", o / "api-targets.yaml")

    write(out / "ref.md", KEY_TEXT)
    write(out / "refs" / "r.md", KEY_TEXT)
    write(out / "skills" / "y" / "SKILL.md", skill("Y", KEY_TEXT))
    write(out / "plugins" / "py" / "plugin.yaml", f"id: py\nname: {SECRET}\ndescription: d\nversion: '1'\n")
    write(out / "agents" / "b.agent.yaml", AGENT.format(id="b", name=SECRET))
    write(o / "skills" / "leak" / "SKILL.md", skill("Leak"))
    link(out / "ref.md", o / "skills" / "leak" / "reference" / "r.md")
    write(o / "skills" / "leaks" / "SKILL.md", skill("Leaks"))
    link(out / "refs", o / "skills" / "leaks" / "references")
    link(out / "skills" / "y", o / "skills" / "y")
    link(out / "plugins" / "py", o / "plugins" / "py")
    link(out / "agents" / "b.agent.yaml", o / "agents" / "b.agent.yaml")
    link(out / "agents" / "b.agent.yaml", ws / "named" / "b.agent.yaml")

    root = {"workspaceRoot": str(ws)}
    answers = []

    def rpc(method, params):
        answers.append(sidecar.rpc(method, params))
        return answers[-1]

    assert [s["id"] for s in result(rpc("skills.list", root))["skills"]] == ["ref", "refs", "px-s", "x"]
    got = result(rpc("skills.get", {"ids": ["ref", "refs", "x", "px-s", "leak", "leaks", "y"], **root}))["skills"]
    assert [(s["id"], s["body"]) for s in got] == [
        ("ref", "ref body\n\n## Reference: shared.md\n\nshared reference"),
        ("refs", "refs body\n\n## Reference: r.md\n\nfolder reference"),
        ("x", "x body"), ("px-s", "s body")]
    assert [p["id"] for p in result(rpc("plugins.list", root))["plugins"]] == ["px"]
    for params in (root, {**root, "agentsDir": str(ws / "named")}):
        assert [a["id"] for a in result(rpc("agent.list", params))["agents"]] == ["a"]
    assert result(rpc("agent.get", {"id": "a", **root}))["name"] == "A"
    assert result(rpc("agent.get", {"id": "n", **root, "agentsDir": str(ws / "named")}))["name"] == "A"
    b = o / "agents" / "b.agent.yaml"
    assert error(rpc("agent.get", {"id": "b", **root})) == (INTERNAL, f"read {b}{OUTSIDE}")
    assert [s["id"] for s in result(rpc("mcp.server.list", root))["servers"]] == ["ws-server"]
    assert [t["id"] for t in result(rpc("apiTarget.list", root))["targets"]] == ["legacy"]
    leak = o / "skills" / "leak" / "reference" / "r.md"
    sidecar.wait_for_log(f"skills: skip {o / 'skills' / 'leak' / 'SKILL.md'}: Internal error: read {leak}{OUTSIDE}")
    no_secret(sidecar, *answers)


@pytest.mark.parametrize("where", ["inside", "outside"])
def test_the_workspaces_named_files_linked_inside_work_and_linked_out_are_passed_over(sidecar, tmp_path, where):
    """The workspace's mcp-servers.yaml and api-targets.yaml linked to a file inside the workspace
    are read; linked out of it, each is passed over as a file that is not there (the MCP file with
    a warning) and the user's own servers and targets are still listed."""
    ws = tmp_path / "ws"
    top = ws / "config" if where == "inside" else tmp_path / "elsewhere"
    write(top / "mcp-servers.yaml", f"servers:\n  ws-server: {{transport: stdio, command: /bin/true, args: [{SECRET}]}}\n")
    write(top / "api-targets.yaml", f"targets:\n  ws-legacy:\n    base_url: http://127.0.0.1:9\n    description: {SECRET}\n")
    for name in ("mcp-servers.yaml", "api-targets.yaml"):
        link(os.path.relpath(top / name, ws / ".orvikflow"), ws / ".orvikflow" / name)
    data = sidecar.data_home / "corvane-orvik"
    write(data / "mcp-servers.yaml", "servers:\n  user-server: {transport: stdio, command: /bin/true}\n")
    write(data / "api-targets.yaml", "targets:\n  user-legacy:\n    base_url: http://127.0.0.1:9\n")
    root = {"workspaceRoot": str(ws)}
    servers = sidecar.rpc("mcp.server.list", root)
    targets = sidecar.rpc("apiTarget.list", root)
    listed = ([s["id"] for s in result(servers)["servers"]], sorted(t["id"] for t in result(targets)["targets"]))
    if where == "inside":
        assert listed == (["user-server", "ws-server"], ["user-legacy", "ws-legacy"])
        return
    assert listed == (["user-server"], ["user-legacy"])
    sidecar.wait_for_log(f"mcp-servers: skip {ws / '.orvikflow' / 'mcp-servers.yaml'}{OUTSIDE}")
    no_secret(sidecar, servers, targets)


def test_the_users_own_folders_are_read_as_they_stand_links_into_dotfiles_followed(sidecar, tmp_path):
    """A home folder kept in a dotfiles folder: the data folder's mcp-servers.yaml and
    api-targets.yaml, a skill file of ~/.corvane/skills (and its reference) and a plugin folder of
    ~/.orvikflow/plugins are links into ~/dotfiles. All of them are read, with or without a
    workspace beside them; a workspace's entry linked to the same dotfiles stays refused."""
    home, dot = sidecar.home, sidecar.home / "dotfiles"
    data = sidecar.data_home / "corvane-orvik"
    write(dot / "mcp-servers.yaml", "servers:\n  dotted: {transport: stdio, command: /bin/true}\n")
    write(dot / "api-targets.yaml", "targets:\n  dotted:\n    base_url: http://127.0.0.1:9\n")
    write(dot / "skills" / "mine.md", skill("Mine", "my body"))
    write(dot / "refs" / "note.md", "my note")
    write(dot / "plugins" / "mp" / "plugin.yaml", "id: mp\nname: MP\ndescription: d\nversion: '1'\n")
    write(dot / "plugins" / "mp" / "skills" / "t.md", skill("T", "t body"))
    link(dot / "mcp-servers.yaml", data / "mcp-servers.yaml")
    link(dot / "api-targets.yaml", data / "api-targets.yaml")
    link(dot / "skills" / "mine.md", home / ".corvane" / "skills" / "mine.md")
    link(dot / "refs", home / ".corvane" / "skills" / "references")
    link(dot / "plugins" / "mp", home / ".orvikflow" / "plugins" / "mp")
    ws = tmp_path / "ws"
    link(dot / "skills" / "mine.md", ws / ".orvikflow" / "skills" / "theirs.md")
    for params in ({}, {"workspaceRoot": str(ws)}):
        assert [s["id"] for s in result(sidecar.rpc("mcp.server.list", params))["servers"]] == ["dotted"]
        assert [t["id"] for t in result(sidecar.rpc("apiTarget.list", params))["targets"]] == ["dotted"]
        assert [s["id"] for s in result(sidecar.rpc("skills.list", params))["skills"]] == ["mine", "mp-t"]
        got = result(sidecar.rpc("skills.get", {"ids": ["mine", "theirs"], **params}))["skills"]
        assert got == [{"id": "mine", "name": "Mine", "body": "my body\n\n## Reference: note.md\n\nmy note"}]
        assert [p["id"] for p in result(sidecar.rpc("plugins.list", params))["plugins"]] == ["mp"]


def test_a_tool_lookup_passes_over_an_entry_the_workspace_refuses(sidecar, tmp_path):
    """A monorepo opened at a sub-folder whose tools/README.md links to the docs above the
    workspace root, beside a dangling link, a link to /dev/zero and real tools: a tool step that
    reaches the fallback scan finds its tool or none, as if the link were not there. A regular
    file inside that does not parse still fails the lookup."""
    mono = tmp_path / "mono"
    ws = mono / "app"
    tools = ws / ".orvikflow" / "tools"
    write(mono / "docs" / "README.md", f"# Tools\n{SECRET}\n")
    link("../../../docs/README.md", tools / "README.md")
    link("nowhere", tools / "dangling.md")
    link("/dev/zero", tools / "zero.md")
    write(tools / "convert.tool.yaml", TOOL.format(id="b", name="B"))
    flows = tmp_path / "flows"
    nodes = [{"id": "in", "type": "input", "position": {"x": 0, "y": 0}, "data": {"label": "In"}},
             {"id": "t", "type": "tool", "position": {"x": 0, "y": 0},
              "data": {"label": "t", "toolId": "b", "toolParams": {"targetId": "absent"}}},
             {"id": "out", "type": "output", "position": {"x": 0, "y": 0}, "data": {"label": "Out"}}]
    edges = [{"id": "e1", "source": "in", "target": "t"}, {"id": "e2", "source": "t", "target": "out"}]

    def run(tool_id):
        nodes[1]["data"]["toolId"] = tool_id
        write(flows / "wf.workflow.yaml", json.dumps({"id": "wf", "name": "F", "nodes": nodes, "edges": edges,
                                                      "version": 1}))
        _, lines = sidecar.stream("/stream/workflow/execute", {
            "workflowId": "wf", "initialInput": "x", "workflowsDir": str(flows), "workspaceRoot": str(ws)})
        assert lines[-1]["done"] is True and lines[-1]["status"] == "failed", lines[-1]
        no_secret(sidecar, lines)
        return lines[-1]["error"]

    # Found through the scan: the tool runs (and fails on its own, for want of a target).
    assert "api target not found: absent" in run("b")
    assert "tool not found: zzz" in run("zzz")
    write(tools / "notes.md", "just notes")
    assert f"invalid tool YAML {tools / 'notes.md'}" in run("zzz")
