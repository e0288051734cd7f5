"""apiTarget.list/get/publish/delete, api.targets.list and api.probe over /rpc, with real folders
and a fake HTTP API (tests/fakes/fake_api.py) on 127.0.0.1 and a second one on 127.0.0.2."""

import json
import os
import pathlib
import socket
import subprocess
import time
import urllib.parse
import urllib.request

import pytest

from catalog_helpers import INVALID, error, result, write
from credential_forms import FORMS, TOKEN, shown
from conftest import HARNESS_BIN

FAKE = pathlib.Path(os.environ.get("CORVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2])) / "tests/fakes/fake_api.py"


class FakeApi:
    def __init__(self, host, tmp):
        port_file = tmp / f"fake-{host}.port"
        self.proc = subprocess.Popen(["/usr/bin/python3", str(FAKE), host, str(port_file)])
        deadline = time.time() + 10
        while not port_file.exists():
            assert time.time() < deadline, "fake API did not start"
            time.sleep(0.02)
        self.host = host
        self.port = int(port_file.read_text())
        self.base = f"http://{host}:{self.port}"

    def requests(self):
        with urllib.request.urlopen(self.base + "/__requests", timeout=5) as r:
            return json.loads(r.read())

    def close(self):
        self.proc.kill()
        self.proc.wait()


@pytest.fixture
def api(tmp_path):
    fake = FakeApi("127.0.0.1", tmp_path)
    yield fake
    fake.close()


@pytest.fixture
def other(tmp_path):
    """A server on a non-loopback-named address that no probe may reach."""
    fake = FakeApi("127.0.0.2", tmp_path)
    yield fake
    fake.close()


@pytest.fixture
def dirs(tmp_path):
    ws, conf, shipped = tmp_path / "ws", tmp_path / "conf", tmp_path / "shipped"
    return {"workspaceRoot": str(ws), "apiTargetsDir": str(conf), "bundledApiTargetsDir": str(shipped)}


def target(id, base, endpoints, **extra):
    return {"id": id, "name": extra.pop("name", id), "baseUrl": base, "endpoints": endpoints, **extra}


def publish(sidecar, dirs, tgt):
    return sidecar.rpc("apiTarget.publish", {"target": tgt, "workspaceRoot": dirs["workspaceRoot"],
                                             "apiTargetsDir": dirs["apiTargetsDir"]})


def probe(sidecar, dirs, id, paths=None):
    params = {"targetId": id, **dirs}
    if paths is not None:
        params["endpointPaths"] = paths
    return sidecar.rpc("api.probe", params)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- store and the five commands ---------------------------------------------------------------

def test_precedence_across_the_five_sources_and_the_read_only_walk(sidecar, dirs, tmp_path):
    ws = pathlib.Path(dirs["workspaceRoot"])
    files = [
        (ws / ".orvikflow/api-targets.yaml", "targets:\n  shop:\n    base_url: http://localhost:1\n"),
        (sidecar.data_home / "corvane-orvik/api-targets.yaml", "targets:\n  shop:\n    base_url: http://localhost:2\n"),
        (tmp_path / "shipped/shop.api-target.yaml", "id: shop\nname: S\nbaseUrl: http://localhost:3\n"),
        (tmp_path / "conf/shop.api-target.yaml", "id: shop\nname: S\nbaseUrl: http://localhost:4\n"),
        (ws / ".orvikflow/api-targets/shop.api-target.yaml", "id: shop\nname: S\nbaseUrl: http://localhost:5\n"),
    ]
    for path, text in files:
        write(path, text)
    for expected in (5, 4, 3, 2, 1):
        rows = result(sidecar.rpc("apiTarget.list", dirs))["targets"]
        assert [(r["baseUrl"], r["readOnly"]) for r in rows] == [(f"http://localhost:{expected}", expected == 3)]
        got = result(sidecar.rpc("apiTarget.get", {"id": "shop", **dirs}))
        assert got["baseUrl"] == f"http://localhost:{expected}"
        assert result(sidecar.rpc("api.targets.list", dirs)) == result(sidecar.rpc("apiTarget.list", dirs))
        files.pop()[0].unlink()
    assert result(sidecar.rpc("apiTarget.get", {"id": "shop", **dirs})) is None
    assert error(probe(sidecar, dirs, "shop")) == (INVALID, "api target not found: shop")


def test_params_shapes(sidecar, dirs):
    write(sidecar.data_home / "corvane-orvik/api-targets.yaml", "targets:\n  mine:\n    base_url: http://localhost\n")
    assert [r["id"] for r in result(sidecar.rpc("apiTarget.list", {}))["targets"]] == ["mine"]
    assert result(sidecar.rpc("apiTarget.list", [])) == result(sidecar.rpc("api.targets.list", {}))
    code, message = error(sidecar.rpc("apiTarget.list"))
    assert code == INVALID and "struct ApiTargetStoreInput" in message
    code, message = error(sidecar.rpc("apiTarget.get", ["mine"]))
    assert code == INVALID and "struct ApiTargetGetParams" in message
    code, message = error(sidecar.rpc("apiTarget.delete", {"id": "x", "workspaceRoot": "/w"}))
    assert code == INVALID and "apiTargetsDir" in message
    code, message = error(sidecar.rpc("apiTarget.delete", ["x", "/w"]))
    assert code == INVALID and "struct ApiTargetDeleteParams with 3 elements" in message
    deleted = sidecar.rpc("apiTarget.delete", {"id": "x", "workspaceRoot": dirs["workspaceRoot"],
                                               "apiTargetsDir": dirs["apiTargetsDir"], "bundledApiTargetsDir": "/x"})
    assert result(deleted) == {"deleted": False}
    code, message = error(sidecar.rpc("apiTarget.get", {"id": "../up", **dirs}))
    assert (code, message) == (INVALID, "unsafe apiTarget id: ../up")


def test_publish_then_list_with_a_relative_folder(sidecar, tmp_path):
    ws = tmp_path / "ws"
    tgt = target("rel", " http://localhost:8080/api/ ", [{"method": "GET", "path": "/h"}], description=None)
    published = sidecar.rpc("apiTarget.publish", {"target": tgt, "workspaceRoot": str(ws), "apiTargetsDir": "targets"})
    written = result(published)
    assert written["baseUrl"] == " http://localhost:8080/api/ " and written["description"] is None
    assert list(written) == ["allowRemote", "baseUrl", "description", "endpoints", "headers", "id", "name",
                             "structureNotes"]
    text = (ws / "targets/rel.api-target.yaml").read_text()
    assert "structureNotes: null" in text and "allowRemote: false" in text
    rows = result(sidecar.rpc("apiTarget.list", {"workspaceRoot": str(ws), "apiTargetsDir": "targets"}))["targets"]
    assert rows == [{"id": "rel", "name": "rel", "baseUrl": " http://localhost:8080/api/ ", "endpointCount": 1,
                     "readOnly": False}]
    got = result(sidecar.rpc("apiTarget.get", {"id": "rel", "workspaceRoot": str(ws), "apiTargetsDir": "targets"}))
    assert list(got) == sorted(got) and got["endpoints"][0]["expectStatus"] == 200


def test_publish_refusals_write_nothing(sidecar, dirs, tmp_path):
    remote = target("far", "http://10.1.2.3/", [])
    assert error(publish(sidecar, dirs, remote)) == (
        INVALID, "api target baseUrl host '10.1.2.3' is not loopback; set allowRemote: true to opt in")
    assert error(publish(sidecar, dirs, {**remote, "name": " "})) == (INVALID, "api target name is required")
    assert not (tmp_path / "conf").exists()
    assert result(publish(sidecar, dirs, {**remote, "allowRemote": True}))["allowRemote"] is True


def test_publish_over_a_hard_link_leaves_the_other_link(sidecar, dirs, tmp_path):
    path = write(tmp_path / "conf/shop.api-target.yaml", "id: shop\nname: Old\nbaseUrl: http://localhost\nkeep: me\n")
    os.link(path, tmp_path / "copy.yaml")
    result(publish(sidecar, dirs, target("shop", "http://localhost/", [])))
    assert "keep: me" not in path.read_text()
    assert "keep: me" in (tmp_path / "copy.yaml").read_text()


def test_broken_file_warns_in_list(sidecar, dirs, tmp_path):
    broken = write(tmp_path / "shipped/bad.yaml", "id: [\n")
    write(tmp_path / "conf/ok.yaml", "id: ok\nname: Ok\nbaseUrl: http://localhost\n")
    assert [r["id"] for r in result(sidecar.rpc("apiTarget.list", dirs))["targets"]] == ["ok"]
    sidecar.wait_for_log(f"api-targets: skip invalid {broken}: Invalid params: invalid api-target YAML {broken}: ")


# --- the probe -----------------------------------------------------------------------------------

def test_statuses_redirects_and_the_report(sidecar, dirs, api):
    endpoints = [
        {"method": "GET", "path": "/ok", "description": "health"},
        {"method": "GET", "path": "no-content", "expectStatus": 204},
        {"method": "GET", "path": "/ok", "expectStatus": 204},
        {"method": "GET", "path": "/fail"},
        {"method": "GET", "path": "/moved", "expectStatus": 301},
        {"method": "GET", "path": "/zero", "expectStatus": 0},
    ]
    result(publish(sidecar, dirs, target("shop", api.base + "/", endpoints)))
    report = result(probe(sidecar, dirs, "shop"))
    got = [(r["path"], r["status"], r["ok"], r["error"]) for r in report["results"]]
    assert got == [("/ok", 200, True, None), ("no-content", 204, True, None), ("/ok", 200, False, None),
                   ("/fail", 500, False, None), ("/moved", 301, True, None), ("/zero", 404, False, None)]
    assert report["summary"] == {"total": 6, "passed": 3, "failed": 3}
    assert report["reachable"] is True and report["targetId"] == "shop" and report["baseUrl"] == api.base + "/"
    assert not [r for r in api.requests() if r["path"] == "/moved-target"]
    md = report["markdown"].split("\n")
    assert md[:4] == ["# API Probe: shop", f"Base URL: {api.base}/", "Reachable: true \u2014 3/6 passed", ""]
    assert md[7] == "| GET | /ok | health |  |"
    assert md[-1].startswith("| GET | /zero | 404 | 0 | no | ") and md[-1].endswith("ms |")


def test_path_filter_and_selection_errors(sidecar, dirs, api):
    endpoints = [{"method": "GET", "path": "/ok"}, {"method": "GET", "path": "/fail"}]
    result(publish(sidecar, dirs, target("shop", api.base, endpoints)))
    assert [r["path"] for r in result(probe(sidecar, dirs, "shop", ["/fail", "/none"]))["results"]] == ["/fail"]
    assert len(result(probe(sidecar, dirs, "shop", []))["results"]) == 2
    assert len(result(probe(sidecar, dirs, "shop", None))["results"]) == 2
    assert error(probe(sidecar, dirs, "shop", ["ok"])) == (INVALID, "no matching endpoints to probe")
    result(publish(sidecar, dirs, target("empty", api.base, [])))
    assert error(probe(sidecar, dirs, "empty", ["/ok"])) == (INVALID, "api target empty has no endpoints configured")


def test_what_the_request_carries(sidecar, dirs, api):
    endpoints = [
        {"method": " get ", "path": "/echo", "body": "{\"q\": 1}"},
        {"method": "ge t", "path": "/echo"},
        {"method": "purge", "path": "/echo"},
        {"method": "GET", "path": "/echo"},
    ]
    headers = {"X-Api-Key": "s3cret-value", "content-type": "text/plain", "X-Empty": ""}
    result(publish(sidecar, dirs, target("echo", api.base, endpoints, headers=headers)))
    report = result(probe(sidecar, dirs, "echo"))
    # The answers echo the request, key included; the probe quotes nothing of an answer's body.
    assert "s3cret-value" not in json.dumps(report) and "s3cret-value" not in sidecar.stdout()
    bad = report["results"][1]
    assert bad == {"method": "ge t", "path": "/echo", "status": 0, "expected": 200, "ok": False, "latencyMs": 0,
                   "error": "Invalid params: unsupported HTTP method: ge t"}
    seen = api.requests()
    assert [r["method"] for r in seen] == ["GET", "PURGE", "GET"]
    first = {k.lower(): v for k, v in seen[0]["headers"]}
    assert seen[0]["body"] == "{\"q\": 1}"
    assert first["content-type"] == "application/json"
    assert first["accept"] == "*/*" and "user-agent" not in first
    assert first["x-api-key"] == "s3cret-value" and first["x-empty"] == ""
    assert {k.lower(): v for k, v in seen[2]["headers"]}["content-type"] == "text/plain"

    result(publish(sidecar, dirs, target("acc", api.base, [{"method": "GET", "path": "/echo"}],
                                         headers={"ACCEPT": "application/json"})))
    result(probe(sidecar, dirs, "acc"))
    last = api.requests()[-1]["headers"]
    assert [v for k, v in last if k.lower() == "accept"] == ["application/json"]


def test_a_parse_error_of_the_headers_quotes_no_value(sidecar, dirs):
    write(pathlib.Path(dirs["apiTargetsDir"]) / "h.api-target.yaml",
          "id: h\nname: H\nbaseUrl: http://localhost:1\nheaders: \"X-Api-Key: key-SECRET-1\"\n")
    code, message = error(probe(sidecar, dirs, "h"))
    assert message.endswith("h.api-target.yaml: headers: invalid type: string, expected a map at line 4 column 10"), message
    assert "SECRET" not in sidecar.stdout() + sidecar.stderr()


def test_an_answer_quoting_the_key_in_any_form_is_never_shown(sidecar, dirs, api):
    # The probe reads an answer's status alone: what it quotes of the key, in whatever form the
    # target's encoder writes it, reaches neither the report nor the log.
    endpoints = [{"method": "GET", "path": "/echo-forms/" + urllib.parse.quote(form, safe="")} for form in FORMS]
    result(publish(sidecar, dirs, target("leaky", api.base, endpoints, headers={"Authorization": "Bearer " + TOKEN})))
    report = result(probe(sidecar, dirs, "leaky"))
    assert [r["status"] for r in report["results"]] == [401] * len(FORMS), report
    shown_text = json.dumps(report, ensure_ascii=False) + sidecar.stdout() + sidecar.stderr()
    for form in FORMS:
        assert shown(shown_text, "Bearer " + TOKEN, form) == [], form


# Target headers that frame a body; the client frames every request itself and sends none of them.
FRAMING = [{}, {"Content-Length": "5"}, {"Transfer-Encoding": "chunked"},
           {"content-length": "5", "Transfer-Encoding": "chunked", "Content-Type": "text/plain"}]


@pytest.mark.parametrize("framing", FRAMING, ids=["none", "length", "chunked", "both-and-a-type"])
def test_the_request_head_carries_one_framing_of_the_clients_own(sidecar, dirs, api, framing):
    endpoints = [{"method": m, "path": "/echo"} for m in ("POST", "PUT", "PATCH", "DELETE", "GET")]
    endpoints += [{"method": "POST", "path": "/echo", "body": "{}"}, {"method": "PUT", "path": "/echo", "body": ""}]
    result(publish(sidecar, dirs, target("frame", api.base, endpoints, headers={"X-Key": "k", **framing})))
    report = result(probe(sidecar, dirs, "frame"))
    assert [r["status"] for r in report["results"]] == [200] * len(endpoints), report

    own_type = {k.lower(): v for k, v in framing.items()}.get("content-type")
    common = [("accept", "*/*"), ("host", f"127.0.0.1:{api.port}"), ("x-key", "k")]
    bodyless = common + ([("content-type", own_type)] if own_type else [])
    with_body = common + [("content-type", "application/json")]
    want = [("POST", bodyless + [("content-length", "0")], None)]
    want += [(m, bodyless, None) for m in ("PUT", "PATCH", "DELETE", "GET")]
    want += [("POST", with_body + [("content-length", "2")], "{}"), ("PUT", with_body + [("content-length", "0")], None)]
    seen = [(r["method"], sorted((k.lower(), v) for k, v in r["headers"]), r["body"]) for r in api.requests()]
    assert seen == [(m, sorted(h), b) for m, h, b in want]
    assert {r["version"] for r in api.requests()} == {"HTTP/1.1"}

    # The report says which of the target's headers were left out.
    dropped = {k for k in framing if k.lower() in ("content-length", "transfer-encoding")}
    notes = [line for line in report["markdown"].split("\n") if line.startswith("Not sent: ")]
    assert len(notes) == (1 if dropped else 0), report["markdown"]
    if dropped:
        names, tail = notes[0][len("Not sent: "):].split(" (")
        assert set(names.split(", ")) == dropped and tail == "the client frames each request)"


@pytest.mark.parametrize("base_tail,path,sent", [
    ("/api?k=v", "/echo", "/api/echo?k=v"),
    ("/api/?k=v", "echo?x=1", "/api/echo?k=v&x=1"),
    ("/api", "/echo?x=1", "/api/echo?x=1"),
    ("?k=v", "/echo", "/echo?k=v"),
])
def test_the_base_query_stays_after_the_joined_path(sidecar, dirs, api, base_tail, path, sent):
    result(publish(sidecar, dirs, target("q", api.base + base_tail, [{"method": "GET", "path": path}])))
    report = result(probe(sidecar, dirs, "q"))
    assert [r["path"] for r in api.requests()] == [sent], report


def test_bad_header_value_fails_before_any_request_and_is_never_shown(sidecar, dirs, api):
    write(pathlib.Path(dirs["apiTargetsDir"]) / "h.api-target.yaml",
          f"id: h\nname: H\nbaseUrl: {api.base}\nheaders:\n  X-Token: \"top\\r\\nsecret-xyz\"\n"
          "endpoints:\n  - {method: GET, path: /ok}\n")
    assert error(probe(sidecar, dirs, "h")) == (INVALID, "invalid api target header value for X-Token")
    assert api.requests() == []
    assert "secret-xyz" not in sidecar.stdout() + sidecar.stderr()


def test_refused_port_and_base_url_checks(sidecar, dirs):
    port = free_port()
    base = f"http://127.0.0.1:{port}/api/"
    result(publish(sidecar, dirs, target("down", base, [{"method": "GET", "path": "health"}])))
    report = result(probe(sidecar, dirs, "down"))
    assert report["results"][0]["error"] == f"error sending request for url (http://127.0.0.1:{port}/api/health)"
    assert report["reachable"] is False
    assert f"| GET | health | error sending request for url (http://127.0.0.1:{port}/api/health) | 200 | no |" \
        in report["markdown"]
    write(pathlib.Path(dirs["apiTargetsDir"]) / "far.api-target.yaml",
          "id: far\nname: F\nbaseUrl: http://127.0.0.2:1/\nendpoints:\n  - {method: GET, path: /x}\n")
    assert error(probe(sidecar, dirs, "far")) == (
        INVALID, "api target baseUrl host '127.0.0.2' is not loopback; set allowRemote: true to opt in")
    assert error(probe(sidecar, dirs, "far", ["/nope"])) == (INVALID, "no matching endpoints to probe")


def test_backslash_before_at_sign_stays_on_the_checked_host(sidecar, dirs, api, other):
    # Read by other rules, this base would name 127.0.0.2 with user info in front.
    base = f"http://127.0.0.1:{api.port}\\@127.0.0.2:{other.port}/"
    write(pathlib.Path(dirs["apiTargetsDir"]) / "diff.api-target.yaml",
          f"id: diff\nname: D\nbaseUrl: '{base}'\nendpoints:\n  - {{method: GET, path: ok}}\n")
    report = result(probe(sidecar, dirs, "diff"))
    assert report["baseUrl"] == base
    assert report["results"][0]["status"] == 404  # /@127.0.0.2:port/ok on the checked host
    assert [r["path"] for r in api.requests()] == [f"/@127.0.0.2:{other.port}/ok"]
    assert other.requests() == []


# Each request's real limit is 15 s; the harness shortens it, so the tests need not wait it out.
LIMIT_S = 1.0


def test_a_server_that_never_answers_times_out_at_the_limit(sidecar_factory, dirs, api):
    sidecar = sidecar_factory(bin=HARNESS_BIN, args=["--api-probe-ms", str(int(LIMIT_S * 1000))])
    result(publish(sidecar, dirs, target("slow", api.base, [{"method": "GET", "path": "/hang"},
                                                           {"method": "GET", "path": "/ok"}])))
    started = time.monotonic()
    report = result(probe(sidecar, dirs, "slow"))
    elapsed = time.monotonic() - started
    hang, ok = report["results"]
    assert hang["status"] == 0 and hang["error"] == f"error sending request for url ({api.base}/hang)"
    assert LIMIT_S <= hang["latencyMs"] / 1000 <= LIMIT_S + 10 and elapsed < LIMIT_S + 20
    assert ok["status"] == 200 and report["reachable"] is True


def test_a_name_server_that_never_answers_keeps_the_probe_to_its_limit(sidecar_factory, dirs, tmp_path):
    # The only name server of the sidecar's view is a socket on loopback that reads every query
    # and answers none; each lookup would wait 30 s per try.
    mute = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    mute.bind(("127.0.0.1", 53))
    resolv = tmp_path / "resolv.conf"
    resolv.write_text("nameserver 127.0.0.1\noptions timeout:30 attempts:3\n")
    own_resolver = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/resolv.conf && exec "$@"', str(resolv)]
    sc = sidecar_factory(wrapper=own_resolver, bin=HARNESS_BIN, args=["--api-probe-ms", str(int(LIMIT_S * 1000))])
    write(pathlib.Path(dirs["apiTargetsDir"]) / "mute.api-target.yaml",
          "id: mute\nname: M\nbaseUrl: http://host0.example\nallowRemote: true\n"
          "endpoints:\n  - {method: GET, path: /health}\n")
    try:
        started = time.monotonic()
        report = result(probe(sc, dirs, "mute"))
        elapsed = time.monotonic() - started
    finally:
        mute.close()
    (health,) = report["results"]
    assert health["status"] == 0
    assert health["error"] == "error sending request for url (http://host0.example/health)"
    assert elapsed < LIMIT_S + 20  # one unanswered try alone would wait 30 s
    assert report["reachable"] is False
