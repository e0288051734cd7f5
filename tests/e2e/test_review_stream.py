"""POST /stream/review/execute against a fake GitHub (tests/fakes/fake_github.py)."""

import json
import os
import pathlib
import subprocess
import time
import urllib.request

import pytest

from credential_forms import FORMS, TOKEN, shown

FAKE = pathlib.Path(os.environ.get("CORVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2])) / "tests/fakes/fake_github.py"
PATCH = "@@ -0,0 +1,5 @@\n+function load(a) {\n+  if (a) { return 1; }\n+  if (!a) { return 2; }\n+  return 3;\n+}\n"


class FakeGitHub:
    def __init__(self, tmp, host="127.0.0.1"):
        port_file = tmp / f"github-{host}.port"
        self.proc = subprocess.Popen(["/usr/bin/python3", str(FAKE), host, str(port_file)])
        deadline = time.time() + 10
        while not port_file.exists():
            assert time.time() < deadline, "fake github did not start"
            time.sleep(0.02)
        self.base = f"http://{host}:{int(port_file.read_text())}"

    def scenario(self, routes):
        req = urllib.request.Request(self.base + "/__scenario", data=json.dumps({"routes": routes}).encode(), method="PUT")
        urllib.request.urlopen(req).read()

    def requests(self):
        return json.loads(urllib.request.urlopen(self.base + "/__requests").read())

    def left(self):
        return json.loads(urllib.request.urlopen(self.base + "/__left").read())


@pytest.fixture
def github(tmp_path):
    fake = FakeGitHub(tmp_path)
    yield fake
    fake.proc.kill()
    fake.proc.wait()


def body(target, **extra):
    b = {"gatewayToken": "tok-123", "projectId": "p", "repoId": "octo/app", "target": target}
    b.update(extra)
    return b


COMPARE = {"url": "x", "status": "ahead", "files": [
    {"sha": "1", "filename": "src/app.ts", "status": "added", "additions": 5, "patch": PATCH},
    {"sha": "2", "filename": "img.png", "status": "modified", "additions": 0},
]}


@pytest.mark.parametrize("engines,stages", [
    (None, ["fetching_diff/running", "fetching_diff/done", "building_ast/running", "building_ast/done", "complete/done"]),
    ({}, ["fetching_diff/running", "fetching_diff/done", "building_ast/running", "building_ast/done", "complete/done"]),
    ({"ast": None, "llm": None}, ["fetching_diff/running", "fetching_diff/done", "building_ast/running",
                                  "building_ast/done", "complete/done"]),
    ({"ast": False, "llm": True}, ["fetching_diff/running", "fetching_diff/done", "complete/done"]),
])
def test_branch_review_events(sidecar_factory, github, engines, stages):
    github.scenario({"/repos/octo/app/compare/main...feature/login": {"json": COMPARE}})
    sc = sidecar_factory(env={"GITHUB_API_BASE": github.base, "GITHUB_TOKEN": None})
    extra = {} if engines is None else {"enabledEngines": engines}
    resp, lines = sc.stream("/stream/review/execute", body({"type": "branch", "refName": "feature/login"}, complexityThreshold=1, **extra))
    assert resp.status == 200
    assert [f"{l['stage']}/{l['status']}" for l in lines] == stages
    assert lines[1]["diff"] == {"files": [
        {"path": "src/app.ts", "patch": PATCH, "status": "added"},
        {"path": "img.png", "patch": "", "status": "modified"}], "totalChanges": 2}
    assert "report" not in lines[1]
    report = lines[-1]["report"]
    assert "diff" not in lines[-1]
    assert list(report) == ["executiveSummary", "complexityWarnings", "findings", "rawMarkdown"]
    assert report["findings"] == []
    if len(stages) == 5:
        assert [w["function"] for w in lines[3]["complexity"]] == ["load"]
        assert "| src/app.ts | load |" in report["rawMarkdown"]
    else:
        assert "_No functions exceeded the complexity threshold._" in report["rawMarkdown"]
    (req,) = github.requests()
    headers = {k.lower(): v for k, v in req["headers"]}
    assert headers["authorization"] == "Bearer tok-123"
    assert headers["accept"] == "application/vnd.github+json"
    assert headers["user-agent"] == "corvane-orvik-sidecar"
    assert "tok-123" not in sc.stdout() + sc.stderr()


def test_leaving_while_github_is_slow_ends_the_github_request(sidecar_factory, github):
    target = "/repos/octo/app/compare/main...feature/login"
    github.scenario({target: {"hang": True}})
    sc = sidecar_factory(env={"GITHUB_API_BASE": github.base})
    stream = sc.open_stream("/stream/review/execute", body({"type": "branch", "refName": "feature/login"}))
    assert next(stream.lines()) == {"stage": "fetching_diff", "status": "running"}
    deadline = time.monotonic() + 10
    while not github.requests():
        assert time.monotonic() < deadline, "the diff was never asked for"
        time.sleep(0.02)
    stream.close()
    left_at = time.time()
    deadline = time.monotonic() + 10
    while not github.left():
        assert time.monotonic() < deadline, "the GitHub request outlived the host"
        time.sleep(0.02)
    (left,) = github.left()
    assert left["target"] == target
    assert left["time"] - left_at < 1.0, "the GitHub request outlived the host by a second or more"


def test_pull_request_two_gets_and_fork_head(sidecar_factory, github):
    pr = {"number": 7, "head": {"ref": "main", "label": "forker:main", "repo": {"full_name": "forker/app"}},
          "base": {"ref": "main", "repo": {"full_name": "octo/app"}}}
    github.scenario({"/repos/octo/app/pulls/7": {"json": pr},
                     "/repos/octo/app/compare/main...forker:main": {"json": {"files": None}}})
    sc = sidecar_factory(env={"GITHUB_API_BASE": github.base})
    _, lines = sc.stream("/stream/review/execute", body({"type": "pr", "reference": "7", "baseRef": "x"}))
    assert [r["target"] for r in github.requests()] == ["/repos/octo/app/pulls/7", "/repos/octo/app/compare/main...forker:main"]
    assert lines[1]["diff"] == {"files": [], "totalChanges": 0}


@pytest.mark.parametrize("target,answer,detail", [
    ({"type": "branch", "refName": "f"}, {"status": 404, "body": "B"}, "Internal error: github 404 Not Found: B"),
    ({"type": "branch", "refName": "f"}, {"status": 503, "unreadable": True}, "Internal error: github 503 Service Unavailable: "),
    ({"type": "branch", "refName": "f"}, {"status": 599, "body": "x"}, "Internal error: github 599 <unknown status code>: x"),
    ({"type": "branch", "refName": "f"}, {"status": 200, "body": "not json"}, "Internal error: github parse failed: "),
    ({"type": "PR", "refName": "f"}, None, "Invalid params: unknown target type: PR"),
])
def test_failures_end_with_the_error_line(sidecar_factory, github, target, answer, detail):
    github.scenario({"/repos/octo/app/compare/main...f": answer} if answer else {})
    sc = sidecar_factory(env={"GITHUB_API_BASE": github.base})
    resp, lines = sc.stream("/stream/review/execute", body(target))
    assert [f"{l['stage']}/{l['status']}" for l in lines] == ["fetching_diff/running", "complete/error"]
    assert lines[-1]["detail"].startswith(detail), lines[-1]
    assert list(lines[-1]) == ["detail", "stage", "status"]
    assert "tok-123" not in lines[-1]["detail"]


@pytest.mark.parametrize("answer", [{"status": 401, "echo": True},
                                    {"status": 200, "json": {"files": "ghp_tok/SECRET_7f3a"}}])
def test_a_github_answer_that_quotes_the_token_shows_it_masked_in_every_form(sidecar_factory, github, answer):
    """GitHub answering 401 with the request's Authorization header quoted (as sent, JSON-escaped
    with "\\/", percent-encoded), or a 200 whose value the decoder's message quotes."""
    token = "ghp_tok/SECRET_7f3a"
    github.scenario({"/repos/octo/app/compare/main...f": answer})
    sc = sidecar_factory(env={"GITHUB_API_BASE": github.base})
    _, lines = sc.stream("/stream/review/execute", body({"type": "branch", "refName": "f"}, gatewayToken=token))
    detail = lines[-1]["detail"]
    assert lines[-1]["status"] == "error", lines[-1]
    for part in ("SECRET", "ghp_tok", "7f3a"):
        assert part not in detail, detail
    if answer["status"] == 401:
        assert detail == ('Internal error: github 401 Unauthorized: {"message":"Bad credentials","seen":"'
                          + " | ".join(["***"] * 6) + '"}')
    assert "SECRET" not in sc.stdout()


@pytest.mark.parametrize("form", list(FORMS))
def test_a_github_answer_quoting_the_token_as_any_encoder_writes_it_shows_none_of_it(sidecar_factory, github, form):
    github.scenario({"/repos/octo/app/compare/main...f": {"status": 401, "echo": form}})
    sc = sidecar_factory(env={"GITHUB_API_BASE": github.base})
    _, lines = sc.stream("/stream/review/execute", body({"type": "branch", "refName": "f"}, gatewayToken=TOKEN))
    detail = lines[-1]["detail"]
    assert detail.startswith("Internal error: github 401 Unauthorized: ") and "***" in detail, detail
    assert shown(detail, "Bearer " + TOKEN, form) == [], detail
    assert "SECRET" not in sc.stdout()


def test_no_token_error_line_byte_for_byte(sidecar_factory, github):
    sc = sidecar_factory(env={"GITHUB_API_BASE": github.base, "GITHUB_TOKEN": "  "})
    resp = sc.post_json("/stream/review/execute", body({"type": "branch", "refName": "f"}, gatewayToken=""))
    assert resp.body.decode().splitlines()[-1] == '{"detail":"Invalid params: gateway token required for diff fetch","stage":"complete","status":"error"}'
    assert github.requests() == []


def test_environment_token_and_trailing_slash_base(sidecar_factory, github):
    github.scenario({"//repos/octo/app/compare/main...a%23b": {"json": {}}})
    sc = sidecar_factory(env={"GITHUB_API_BASE": github.base + "/", "GITHUB_TOKEN": "env-tok"})
    _, lines = sc.stream("/stream/review/execute", body({"type": "branch", "refName": "a#b"}, gatewayToken=None))
    assert lines[-1]["stage"] == "complete" and lines[-1]["status"] == "done"
    (req,) = github.requests()
    assert req["target"] == "//repos/octo/app/compare/main...a%23b"
    assert dict((k.lower(), v) for k, v in req["headers"])["authorization"] == "Bearer env-tok"


@pytest.mark.parametrize("token,env", [
    ("t\r\nX-Injected: 1", None),
    ("t\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x", None),
    ("t\n", None),
    ("t\u0000cut", None),
    (None, "env\r\nX-Injected: 1"),
])
def test_a_token_that_would_add_header_lines_is_refused_before_sending(sidecar_factory, github, token, env):
    github.scenario({"/repos/octo/app/compare/main...f": {"json": COMPARE}})
    sc = sidecar_factory(env={"GITHUB_API_BASE": github.base, **({"GITHUB_TOKEN": env} if env else {})})
    _, lines = sc.stream("/stream/review/execute", body({"type": "branch", "refName": "f"}, gatewayToken=token))
    assert [f"{l['stage']}/{l['status']}" for l in lines] == ["fetching_diff/running", "complete/error"]
    assert lines[-1]["detail"] == "Internal error: github request failed: invalid value for header Authorization"
    assert github.requests() == []


@pytest.mark.parametrize("repo,target,wire", [
    ("octo/app", {"type": "branch", "refName": "x?y z%"}, "/repos/octo/app/compare/main...x%3Fy%20z%25"),
    ("octo/app", {"type": "branch", "refName": "../../../user"},
     "/repos/octo/app/compare/main...%2E%2E/%2E%2E/%2E%2E/user"),
    ("octo/app", {"type": "branch", "refName": "a/./b", "baseRef": "./x"}, "/repos/octo/app/compare/%2E/x...a/%2E/b"),
    ("../octo", {"type": "branch", "refName": "f"}, "/repos/%2E%2E/octo/compare/main...f"),
    ("octo/app/pulls", {"type": "branch", "refName": "f"}, "/repos/octo/app%2Fpulls/compare/main...f"),
    ("octo/app", {"type": "pr", "refName": "1/../../x"}, "/repos/octo/app/pulls/1%2F..%2F..%2Fx"),
    ("octo/app", {"type": "pr", "refName": ".."}, "/repos/octo/app/pulls/%2E%2E"),
])
def test_inserted_names_reach_the_wire_encoded_and_unnormalised(sidecar_factory, github, repo, target, wire):
    github.scenario({wire: {"json": {"files": []}}})
    sc = sidecar_factory(env={"GITHUB_API_BASE": github.base})
    _, lines = sc.stream("/stream/review/execute", body(target, repoId=repo))
    assert github.requests()[0]["target"] == wire
    if target["type"] == "branch":
        assert lines[-1]["status"] == "done", lines[-1]


def test_the_complexity_event_matches_review_analyze_diff(sidecar_factory, github):
    nested = "@@ -10,1 +10,8 @@\n context\n" + "".join(
        f"+{line}\n" for line in ["function deep(a, b) {", "  for (const x of a) {", "    if (x && b) { continue; }",
                                   "    while (b) { b--; }", "  }", "  return a ? 1 : 2;", "}", "const f = () => 0;"])
    compare = {"files": [
        {"filename": "src/app.ts", "status": "added", "patch": PATCH},
        {"filename": "lib/deep.js", "status": "modified", "patch": nested},
        {"filename": "README.md", "status": "modified", "patch": "@@ -1 +1 @@\n-a\n+b\n"},
        {"filename": "gone.py", "status": "removed"},
    ]}
    github.scenario({"/repos/octo/app/compare/main...f": {"json": compare}})
    sc = sidecar_factory(env={"GITHUB_API_BASE": github.base})
    for threshold in (0, 1, 4):
        _, lines = sc.stream("/stream/review/execute", body({"type": "branch", "refName": "f"},
                                                             complexityThreshold=threshold))
        streamed = next(l for l in lines if l["stage"] == "building_ast" and l["status"] == "done")["complexity"]
        answer = sc.rpc("review.analyze_diff", {"files": lines[1]["diff"]["files"], "complexityThreshold": threshold})
        assert answer["result"]["complexityWarnings"] == streamed, threshold
        assert [w["threshold"] for w in streamed] == [threshold] * len(streamed)
    assert {w["function"] for w in streamed} == {"deep"}


def test_redirect_keeps_token_only_on_the_same_host(sidecar_factory, github, tmp_path):
    other = FakeGitHub(tmp_path, host="127.0.0.2")
    try:
        other.scenario({"/moved": {"json": {"files": []}}})
        github.scenario({"/repos/octo/app/compare/main...f": {"status": 301, "location": "/repos/octo/new/compare/main...f"},
                         "/repos/octo/new/compare/main...f": {"status": 301, "location": other.base + "/moved"}})
        sc = sidecar_factory(env={"GITHUB_API_BASE": github.base})
        _, lines = sc.stream("/stream/review/execute", body({"type": "branch", "refName": "f"}))
        assert lines[-1]["status"] == "done", lines
        same = [dict((k.lower(), v) for k, v in r["headers"]) for r in github.requests()]
        assert [h.get("authorization") for h in same] == ["Bearer tok-123", "Bearer tok-123"]
        (moved,) = other.requests()
        assert "authorization" not in {k.lower() for k, _ in moved["headers"]}
    finally:
        other.proc.kill()
        other.proc.wait()


@pytest.mark.parametrize("payload,status", [
    ({"projectId": "p", "repoId": "o/r"}, 422),
    ({"projectId": "p", "repoId": "o/r", "target": {"type": "pr", "refName": "1", "reference": "2"}}, 422),
    ({"projectId": "p", "repoId": "o/r", "target": {"type": "pr", "refName": "1"}, "complexityThreshold": -1}, 422),
])
def test_bad_bodies_are_refused_before_the_stream(sidecar, payload, status):
    resp = sidecar.post_json("/stream/review/execute", payload)
    assert resp.status == status
