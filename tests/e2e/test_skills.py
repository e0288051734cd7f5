"""skills.list and skills.get against the real binary, over small skill trees built per test
under the sidecar's own temporary HOME and a temporary workspace."""

import pytest

from catalog_tree import error, result, write


def skill(name, category="c", body="body", id=None, keywords=None):
    lines = ["---"]
    if id is not None:
        lines.append(f"id: {id}")
    lines += [f"name: {name}", f"category: {category}", f"description: about {name}"]
    if keywords is not None:
        lines.append("triggerKeywords: [" + ", ".join(keywords) + "]")
    return "\n".join(lines) + "\n---\n" + body + "\n"


@pytest.fixture
def tree(sidecar):
    """Folders of one request: shipped skills and plugins, a workspace and its skills folder."""
    root = sidecar.tmp / "tree"
    folders = {
        "bundledSkillsDir": root / "bundled",
        "bundledPluginsDir": root / "plugins",
        "workspaceRoot": root / "ws",
        "workspaceSkillsDir": root / "ws-skills",
    }
    for p in folders.values():
        p.mkdir(parents=True)
    params = {k: str(v) for k, v in folders.items()}
    return folders, params


def test_empty_catalog_lists_nothing_and_has_no_cursor(sidecar):
    res = result(sidecar.rpc("skills.list", {}))
    assert res == {"skills": []}


def test_precedence_of_bundled_global_and_workspace(sidecar, tree):
    folders, params = tree
    home = sidecar.home
    write(folders["bundledSkillsDir"] / "review.md", skill("Review", body="bundled"))
    write(folders["bundledSkillsDir"] / "only-bundled.md", skill("Only bundled"))
    write(home / ".orvikflow/skills/review.md", skill("Review", body="global orvik"))
    write(home / ".corvane/skills/global.md", skill("Global"))
    write(home / ".corvane/skills/review/SKILL.md", skill("Review", body="global corvane"))
    write(folders["workspaceSkillsDir"] / "ws.md", skill("Ws"))
    write(folders["workspaceRoot"] / ".orvikflow/skills/review.md", skill("Review", body="workspace orvik"))

    skills = result(sidecar.rpc("skills.list", params))["skills"]
    by_id = {s["id"]: s for s in skills}
    assert {i: s["source"] for i, s in by_id.items()} == {
        "review": "workspace", "only-bundled": "bundled", "global": "global", "ws": "workspace"}
    assert by_id["global"] == {"id": "global", "name": "Global", "category": "c",
                               "description": "about Global", "triggerKeywords": [], "source": "global"}
    got = result(sidecar.rpc("skills.get", {"ids": ["review"], **params}))["skills"]
    assert got == [{"id": "review", "name": "Review", "body": "workspace orvik"}]

    # The top layer wins over the one below it; without it the next one shows through.
    write(folders["workspaceRoot"] / ".corvane/skills/review.md", skill("Review", body="workspace corvane"))
    got = result(sidecar.rpc("skills.get", {"ids": ["review"], **params}))["skills"]
    assert got[0]["body"] == "workspace corvane"


def test_broken_files_are_skipped_with_warnings(sidecar, tree):
    folders, params = tree
    bundled = folders["bundledSkillsDir"]
    write(bundled / "review.md", skill("Review", body="kept"))
    broken = write(folders["workspaceRoot"] / ".orvikflow/skills/review.md", "---\nname: [unclosed\n---\n")
    plain = write(bundled / "plain.md", "no front matter here\n")
    mismatch = write(bundled / "named.md", skill("Named", id="other"))
    write(bundled / "notes.txt", skill("Txt"))

    skills = result(sidecar.rpc("skills.list", params))["skills"]
    assert [(s["id"], s["source"]) for s in skills] == [("review", "bundled")]
    out = sidecar.wait_for_log(f"skills: skip {plain}: Invalid params: skill file missing frontmatter")
    assert (f"skills: skip {mismatch}: Invalid params: skill id mismatch in {mismatch}: "
            "frontmatter id 'other' != expected id 'named'") in out
    sidecar.wait_for_log(f"skills: skip {broken}: Invalid params: skill frontmatter invalid: ")
    assert "notes.txt" not in sidecar.stdout()


def test_references_in_order_and_get_order(sidecar, tree):
    folders, params = tree
    lint = folders["bundledSkillsDir"] / "lint"
    write(lint / "SKILL.md", skill("Lint", body="  lint body  "))
    write(lint / "reference/b.md", "bee\n")
    write(lint / "reference/a.md", "ay\n")
    write(lint / "reference/README.MD", "ignored")
    write(lint / "references/c.md", "see\n")
    write(folders["bundledSkillsDir"] / "fmt.md", skill("Fmt", body="fmt body"))

    got = result(sidecar.rpc("skills.get", {"ids": ["lint", "fmt", "missing", "lint"], **params}))["skills"]
    lint_body = ("lint body\n\n## Reference: a.md\n\nay\n\n## Reference: b.md\n\nbee\n\n"
                 "## Reference: c.md\n\nsee")
    assert got == [{"id": "lint", "name": "Lint", "body": lint_body},
                   {"id": "fmt", "name": "Fmt", "body": "fmt body"},
                   {"id": "lint", "name": "Lint", "body": lint_body}]
    sidecar.wait_for_log("skills: id not found: missing")

    assert result(sidecar.rpc("skills.get", {"ids": ["missing"], **params})) == {"skills": []}
    assert error(sidecar.rpc("skills.get", {"ids": [], **params})) == {
        "code": -32602, "message": "ids must not be empty"}
    # The array form gives the values by position.
    got = result(sidecar.rpc("skills.get", [["fmt"], None, None, params["bundledSkillsDir"]]))["skills"]
    assert [s["id"] for s in got] == ["fmt"]


def test_sorted_by_category_then_name_and_paged(sidecar, tree):
    folders, params = tree
    names = [("e", "b", "Echo"), ("d", "B", "Delta"), ("c", "a", "charlie"), ("b", "a", "Bravo"), ("a", "a", "alpha")]
    for id, category, name in names:
        write(folders["bundledSkillsDir"] / f"{id}.md", skill(name, category=category))
    order = ["d", "b", "a", "c", "e"]

    whole = result(sidecar.rpc("skills.list", params))
    assert list(whole) == ["skills"]
    assert [s["id"] for s in whole["skills"]] == order

    def page(**kw):
        res = result(sidecar.rpc("skills.list", {**params, **kw}))
        assert set(res) == {"skills", "nextCursor"}
        return [s["id"] for s in res["skills"]], res["nextCursor"]

    assert page(limit=2) == (order[:2], "2")
    assert page(limit=2, cursor="2") == (order[2:4], "4")
    assert page(limit=2, cursor="4") == (order[4:], None)
    assert page(limit=2, cursor="6") == ([], None)
    assert page(limit=0) == (order[:1], "1")
    assert page(cursor="0") == (order, "5")
    assert page(cursor="x") == (order, "5")
    assert page(limit=500, cursor="+3") == (order[3:], None)
    # A null limit or cursor counts as absent.
    assert result(sidecar.rpc("skills.list", {**params, "limit": None, "cursor": None})) == whole
    # The array form gives the values by position, limit and cursor last.
    res = result(sidecar.rpc("skills.list", [None, None, params["bundledSkillsDir"], None, 1, "1"]))
    assert ([s["id"] for s in res["skills"]], res["nextCursor"]) == (order[1:2], "2")


def test_plugin_skills_override_plain_skills(sidecar, tree):
    folders, params = tree
    write(folders["bundledSkillsDir"] / "p-review.md", skill("Plain review", body="plain"))
    write(folders["bundledSkillsDir"] / "other.md", skill("Other"))
    plugin = folders["bundledPluginsDir"] / "tools"
    write(plugin / "plugin.yaml", "id: p\nname: P\ndescription: d\nversion: 1\nskillIds: [review]\n")
    write(plugin / "skills/review.md", skill("Plugin review", body="from plugin"))
    write(plugin / "skills/lint/SKILL.md", skill("Plugin lint", body="lint"))

    skills = {s["id"]: s for s in result(sidecar.rpc("skills.list", params))["skills"]}
    assert set(skills) == {"p-review", "p-lint", "other"}
    assert skills["p-review"]["source"] == "plugin"
    assert skills["p-review"]["pluginId"] == "p"
    assert skills["p-review"]["name"] == "Plugin review"
    assert "pluginId" not in skills["other"]
    got = result(sidecar.rpc("skills.get", {"ids": ["p-review"], **params}))["skills"]
    assert got == [{"id": "p-review", "name": "Plugin review", "body": "from plugin"}]


@pytest.mark.parametrize("method", ["skills.list", "skills.get"])
@pytest.mark.parametrize("params", [None, 5, "x", True])
def test_params_that_are_not_a_record_are_refused(sidecar, method, params):
    err = error(sidecar.rpc(method, params))
    assert err["code"] == -32602
    record = "ListParams" if method == "skills.list" else "SkillsGetParams"
    assert f"struct {record}" in err["message"]


def test_absent_params_and_bad_fields_are_refused(sidecar):
    for method in ("skills.list", "skills.get"):
        assert error(sidecar.rpc(method))["code"] == -32602
    for params in ({"limit": -1}, {"limit": 1.5}, {"cursor": 3}, {"workspaceRoot": 1}):
        assert error(sidecar.rpc("skills.list", params))["code"] == -32602, params
    for params in ({}, {"ids": "a"}, {"ids": [1]}, []):
        assert error(sidecar.rpc("skills.get", params))["code"] == -32602, params
