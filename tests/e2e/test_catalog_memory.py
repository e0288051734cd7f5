"""What a hostile catalog folder can make the sidecar hold. A file's aliases count against the
file's bound as if written out (a 3 MiB file whose 200 aliases stood for 600 MiB once took
2 GB and answered 632 MB), an alias inside an ignored value builds nothing, and a listing keeps
a bounded total whatever the folder holds (eight legal skill files once took 952 MiB). The
sidecar's peak resident memory (VmHWM) is read after each call; the ordinary build runs under
an address-space cap, so a reader that is not bounded fails the test instead of taking the
machine (the instrumented build reserves its shadow memory as address space and runs uncapped)."""

import json
import os

import pytest

from catalog_helpers import INVALID, write
from process_memory import status_mib

MIB = 1 << 20
SANITIZED = "halt_on_error" in os.environ.get("ASAN_OPTIONS", "")
CAP = [] if SANITIZED else ["prlimit", f"--as={3 << 30}", "--"]
BIG = "x" * (3 * MIB)
ALIASES = "[" + ", ".join(["*p"] * 200) + "]"


def brief(answer):
    """An answer as a failure message shows it: a reader that is not bounded answers hundreds of MB."""
    text = json.dumps(answer)
    return text if len(text) < 2000 else f"{text[:2000]}... ({len(text)} bytes)"


def result(answer):
    assert "result" in answer, brief(answer)
    return answer["result"]


def error(answer):
    assert "error" in answer, brief(answer)
    return answer["error"]["code"], answer["error"]["message"]



@pytest.fixture
def lean_sidecar(sidecar_factory):
    """A sidecar under the cap; the instrumented build holds back less freed memory, so that
    the peak shows what the readers keep."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    sc = sidecar_factory(wrapper=CAP, env={"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=4"})
    if SANITIZED:
        sc.TIMEOUT = 120  # a listing decodes millions of values, a few times slower when instrumented
    return sc


def peak_of(sc, method, params):
    """The answer of one call and how far it raised the sidecar's peak, in MB."""
    before = status_mib(sc.proc.pid, "VmHWM")
    answer = sc.rpc(method, params)
    assert result(sc.rpc("ping"))["status"] == "ok"
    return answer, status_mib(sc.proc.pid, "VmHWM") - before


# --- aliases --------------------------------------------------------------------------------------

def expanded(line, column):
    return f"YAML with its aliases expanded exceeds 4 MiB at line {line} column {column}"


# A 3 MiB anchor and 200 aliases of it in each reader's own field: where the file lives, its
# text, the call and what it answers (an error, or the listing without it and its warning).
ALIASED = {
    "agent skillIds": ("agents/a.agent.yaml", f"id: a\nname: A\nmodel: m\nsystemPrompt: &p {BIG}\nskillIds: {ALIASES}\n",
                       "agent.get", {"id": "a"},
                       lambda p: (INVALID, f"invalid agent YAML {p}: {expanded(5, 12)}")),
    "agent list": ("agents/a.agent.yaml", f"id: a\nname: A\nmodel: m\nsystemPrompt: &p {BIG}\nskillIds: {ALIASES}\n",
                   "agent.list", {},
                   lambda p: ({"agents": []}, f"agents: skip {p}: Invalid params: invalid agent YAML {p}: "
                                              f"{expanded(5, 12)}")),
    "skill triggerKeywords": ("skills/k.md",
                              f"---\nname: K\ncategory: c\ndescription: &p {BIG}\ntriggerKeywords: {ALIASES}\n---\nb\n",
                              "skills.list", {},
                              lambda p: ({"skills": []}, f"skills: skip {p}: Invalid params: skill frontmatter "
                                                         f"invalid: {expanded(4, 19)}")),
    "workflow toolParams": ("workflows/f.workflow.yaml",
                            "id: f\nname: F\nversion: 1\nedges: []\nnodes:\n- id: n\n  type: tool\n"
                            f"  position: {{x: 0, y: 0}}\n  data:\n    label: &p {BIG}\n    toolParams: "
                            + "{" + ", ".join(f"k{i}: *p" for i in range(200)) + "}\n",
                            "workflow.get", {"id": "f"},
                            lambda p: (INVALID, f"invalid workflow YAML {p}: {expanded(11, 22)}")),
}


@pytest.mark.parametrize("reader", ALIASED)
def test_what_aliases_expand_to_counts_against_the_file_bound(lean_sidecar, tmp_path, reader):
    relative, text, method, params, expected = ALIASED[reader]
    path = write(tmp_path / "ws" / ".orvikflow" / relative, text)
    answer, grew = peak_of(lean_sidecar, method, {"workspaceRoot": str(tmp_path / "ws"), **params})
    expected = expected(path)
    if isinstance(expected[0], int):
        assert error(answer) == expected
    else:
        assert result(answer) == expected[0]
        lean_sidecar.wait_for_log(expected[1])
    # Refused at the first alias: about the file's text, read and parsed once.
    assert grew < 60, grew


def test_aliases_within_the_bound_read_as_written_out(sidecar, tmp_path):
    half = "y" * (MIB // 2)
    write(tmp_path / "ws" / ".orvikflow" / "agents" / "a.agent.yaml",
          f"id: a\nname: A\nmodel: m\nsystemPrompt: &p {half}\nskillIds: [*p, *p, *p, *p, *p]\n")
    agent = result(sidecar.rpc("agent.get", {"id": "a", "workspaceRoot": str(tmp_path / "ws")}))
    assert agent["systemPrompt"] == half and agent["skillIds"] == [half] * 5


def test_an_alias_inside_an_ignored_value_builds_nothing(lean_sidecar, tmp_path):
    # A 3.4 MB agent file whose ignored key holds 1.7 million items, one of them an alias:
    # once the alias made the reader build the whole file again, items included.
    items = ",".join(["1"] * 1_700_000)
    write(tmp_path / "ws" / ".orvikflow" / "agents" / "big.agent.yaml",
          f"id: &i big\nname: Big\nsystemPrompt: p\nmodel: m\nnotes: [*i, {items}]\n")
    answer, grew = peak_of(lean_sidecar, "agent.list", {"workspaceRoot": str(tmp_path / "ws")})
    assert result(answer)["agents"] == [{"id": "big", "model": "m", "name": "Big"}]
    assert grew < 80, grew


# --- a listing's total ----------------------------------------------------------------------------

def short_items(n):
    return "[" + ",".join(["a"] * n) + "]"


# Two files of 600,000 short values each and a small one, for each listing: the first read fits
# in the listing's total, the second would pass it and is passed over with the listing's
# warning, the small one still fits. (Skill and plugin folders are read in the order the file
# system lists them.)
def skill(name, n):
    return (f"skills/{name}.md", f"---\nname: {name}\ncategory: c\ndescription: d\ntriggerKeywords: {short_items(n)}\n"
                                 "---\nbody\n")


def agent(name, n):
    return f"agents/{name}.agent.yaml", f"id: {name}\nname: {name}\nsystemPrompt: p\nmodel: m\nskillIds: {short_items(n)}\n"


def target(name, n):
    endpoints = "[" + ",".join(["{method: G, path: /}"] * (n // 5)) + "]"
    return (f"api-targets/{name}.api-target.yaml",
            f"id: {name}\nname: {name}\nbaseUrl: http://127.0.0.1:9\nendpoints: {endpoints}\n")


def plugin(name, n):
    return (f"plugins/{name}/plugin.yaml",
            f"id: {name}\nname: {name}\ndescription: d\nversion: '1'\nskillIds: {short_items(n)}\n")


LISTINGS = {
    "skills.list": (skill, "skills", lambda p: f"skills: skip {p}: Internal error: the listing's total exceeds 64 MiB"),
    "agent.list": (agent, "agents", lambda p: f"agents: skip {p}: Internal error: the listing's total exceeds 64 MiB"),
    "apiTarget.list": (target, "targets",
                       lambda p: f"api-targets: skip invalid {p}: Internal error: the listing's total exceeds 64 MiB"),
    "plugins.list": (plugin, "plugins", lambda p: f"plugins: skip {p}: Internal error: the listing's total exceeds 64 MiB"),
}


@pytest.mark.parametrize("method", LISTINGS)
def test_a_listing_keeps_a_bounded_total(lean_sidecar, tmp_path, method):
    make, key, warning = LISTINGS[method]
    ws = tmp_path / "ws" / ".orvikflow"
    paths = [write(ws / rel, text) for rel, text in (make("a1", 600_000), make("a2", 600_000), make("a3", 10))]
    answer, grew = peak_of(lean_sidecar, method, {"workspaceRoot": str(tmp_path / "ws")})
    kept = {item["id"] for item in result(answer)[key]}
    assert "a3" in kept and len(kept) == 2, kept
    passed_over = ({"a1", "a2"} - kept).pop()
    lean_sidecar.wait_for_log(warning(paths[int(passed_over[1]) - 1]))
    assert grew < 200, grew


def test_a_folder_of_many_files_costs_what_the_total_holds(lean_sidecar, tmp_path):
    # Four skill files of 1.2 MB, each under the file bound: all of them once cost 400 MB.
    for i in range(4):
        write(tmp_path / "ws" / ".orvikflow" / f"skills/s{i}.md", skill(f"s{i}", 600_000)[1])
    answer, grew = peak_of(lean_sidecar, "skills.list", {"workspaceRoot": str(tmp_path / "ws")})
    assert len(result(answer)["skills"]) == 1
    assert grew < 200, grew


# --- precedence under the listing's total ---------------------------------------------------------

# Files of just under the 4 MiB file bound: sixteen fill the listing's total of 64 MiB.
PAD = "p" * (4 * MIB - 4096)


# Each catalog: its file of an id (name and padding in a kept text), the keys of its shipped and
# named folders (the plugins' middle root is the user's own), its workspace folder, how its
# listing gives (id, name) pairs and how a get gives entry x's name (None: no such entry).
CATALOGS = {
    "agents": (lambda i, name, pad: (f"{i}.agent.yaml", f"id: {i}\nname: {name}\nmodel: m\nsystemPrompt: {pad}\n"),
               "bundledAgentsDir", "agentsDir", "agents",
               lambda sc, p: [(a["id"], a["name"]) for a in result(sc.rpc("agent.list", p))["agents"]],
               lambda sc, p: (result(sc.rpc("agent.get", {"id": "x", **p})) or {}).get("name")),
    "workflows": (lambda i, name, pad: (f"{i}.workflow.yaml", f"id: {i}\nname: {name}\ndescription: {pad}\n"
                                                              "nodes: []\nedges: []\nversion: 1\n"),
                  "bundledWorkflowsDir", "workflowsDir", "workflows",
                  lambda sc, p: [(w["id"], w["name"]) for w in result(sc.rpc("workflow.list", p))["workflows"]],
                  lambda sc, p: (result(sc.rpc("workflow.get", {"id": "x", **p})) or {}).get("name")),
    "tools": (lambda i, name, pad: (f"{i}.tool.yaml", f"id: {i}\nname: {name}\ndescription: {pad}\n"
                                                      "command: api.probe\ncategory: c\n"),
              "bundledToolsDir", "toolsDir", "tools",
              lambda sc, p: [(t["id"], t["name"]) for t in result(sc.rpc("workflow.tools.list", p))["tools"]], None),
    "api-targets": (lambda i, name, pad: (f"{i}.api-target.yaml", f"id: {i}\nname: {name}\ndescription: {pad}\n"
                                                                  "baseUrl: http://127.0.0.1:9\nendpoints: []\n"),
                    "bundledApiTargetsDir", "apiTargetsDir", "api-targets",
                    lambda sc, p: [(t["id"], t["name"]) for t in result(sc.rpc("apiTarget.list", p))["targets"]],
                    lambda sc, p: (result(sc.rpc("apiTarget.get", {"id": "x", **p})) or {}).get("name")),
    "skills": (lambda i, name, pad: (f"{i}.md", f"---\nname: {name}\ncategory: c\ndescription: d\n---\n{pad}\n"),
               "bundledSkillsDir", "workspaceSkillsDir", "skills",
               lambda sc, p: [(s["id"], s["name"]) for s in result(sc.rpc("skills.list", p))["skills"]],
               lambda sc, p: next((s["name"] for s in result(sc.rpc("skills.get", {"ids": ["x"], **p}))["skills"]),
                                  None)),
    "plugins": (lambda i, name, pad: (f"{i}/plugin.yaml", f"id: {i}\nname: {name}\ndescription: {pad}\nversion: '1'\n"),
                "bundledPluginsDir", None, "plugins",
                lambda sc, p: [(q["id"], q["name"]) for q in result(sc.rpc("plugins.list", p))["plugins"]],
                lambda sc, p: ((sc.rpc("plugins.get", {"id": "x", **p}).get("result") or {}).get("plugin") or {})
                .get("name")),
}

# What each folder holds, lowest precedence first: (id, name, padded).
LAYOUTS = {
    # 22 large files, the workspace's x overriding the shipped one: what the total leaves out
    # comes from the shipped folder, the override is shown and got.
    "override": ([("x", "Shipped X", True)] + [(f"s{i:02}", "S", True) for i in range(7)],
                 [(f"n{i:02}", "N", True) for i in range(8)],
                 [("x", "Workspace X", True)] + [(f"w{i:02}", "W", True) for i in range(5)]),
    # The workspace alone fills the total; its x may be what is left out, and then no lower x,
    # however small, is shown in its place.
    "full": ([("x", "Shipped X", False)], [], [("x", "Workspace X", True)] + [(f"y{i:02}", "Y", True) for i in range(16)]),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("catalog", CATALOGS)
def test_what_the_total_leaves_out_is_of_lower_precedence(lean_sidecar, tmp_path, catalog, layout):
    make, shipped_key, named_key, folder, listed, got = CATALOGS[catalog]
    ws = tmp_path / "ws"
    named = tmp_path / "named" if named_key else lean_sidecar.home / ".orvikflow" / "plugins"
    places = (tmp_path / "shipped", named, ws / ".orvikflow" / folder)
    for place, entries in zip(places, LAYOUTS[layout]):
        place.mkdir(parents=True, exist_ok=True)
        for i, name, padded in entries:
            relative, text = make(i, name, PAD if padded else "small")
            write(place / relative, text)
    params = {"workspaceRoot": str(ws), shipped_key: str(places[0])}
    if named_key:
        params[named_key] = str(places[1])
    items = dict(listed(lean_sidecar, params))
    assert len(items) == 16, sorted(items)
    assert items.get("x", "Workspace X") == "Workspace X"
    lean_sidecar.wait_for_log("the listing's total exceeds 64 MiB")
    if layout == "override":
        higher = {i for entries in LAYOUTS[layout][1:] for i, _, _ in entries}
        assert higher <= set(items), sorted(higher - set(items))
        assert items["x"] == "Workspace X"
        if got:
            assert got(lean_sidecar, params) == "Workspace X"
    elif got:
        assert got(lean_sidecar, params) in ("Workspace X", None)
        if catalog in ("skills", "plugins"):
            # Got from the same index as the listing: shown there, or in neither.
            assert got(lean_sidecar, params) == items.get("x")
