"""review.analyze_diff against the real binary: complexity warnings for the functions that a
diff adds, the parameter rules, and a patch nested deep enough to break a recursive walk."""

import json

import pytest

from catalog_tree import error, result

# Ten decision points above 1 would be 11; this function scores exactly 10.
TEN = "function ten(a) {" + " if (a) {}" * 9 + " }"
NINE = "function nine(a) {" + " if (a) {}" * 8 + " }"


def patch(*lines):
    return "@@ -40,2 +40,6 @@\n context\n-gone\n" + "".join(f"+{line}\n" for line in lines)


def diff_file(path, text, status="modified"):
    return {"path": path, "patch": text, "status": status}


def test_default_threshold_and_sorted_keys(sidecar):
    files = [diff_file("src/a.js", patch(NINE, TEN))]
    resp = sidecar.request("POST", "/rpc", {"jsonrpc": "2.0", "id": 1, "method": "review.analyze_diff",
                                            "params": {"files": files}})
    assert resp.status == 200
    # Keys reach the host sorted, whatever the record's own order.
    assert ('{"complexity":10,"endLine":2,"file":"src/a.js","function":"ten","startLine":2,'
            '"threshold":10}') in resp.text
    assert resp.json()["result"] == {"complexityWarnings": [
        {"file": "src/a.js", "function": "ten", "startLine": 2, "endLine": 2, "complexity": 10,
         "threshold": 10}]}
    # null means the default too; the array form takes the files and the threshold.
    assert result(sidecar.rpc("review.analyze_diff", {"files": files, "complexityThreshold": None})) == \
        resp.json()["result"]
    assert result(sidecar.rpc("review.analyze_diff", [files])) == resp.json()["result"]
    got = result(sidecar.rpc("review.analyze_diff", [files, 9]))["complexityWarnings"]
    assert [(w["function"], w["complexity"], w["threshold"]) for w in got] == [("nine", 9, 9), ("ten", 10, 9)]


def test_every_function_at_zero_and_skipped_files(sidecar):
    files = [
        diff_file("README.md", patch(TEN)),
        diff_file("app.JS", patch(TEN)),
        diff_file("lib/x.rs", "@@ -1 +0,0 @@\n-fn gone() {}\n", "removed"),
        diff_file("lib/y.py", "", "added"),
        diff_file("web/v.ts", patch("const h = () => 1;", "class K { m() { return 1 } }")),
        diff_file("lib/z.rs", patch("fn z(a: bool) {", "  if a {} else {}", "}")),
    ]
    got = result(sidecar.rpc("review.analyze_diff", {"files": files, "complexityThreshold": 0}))
    assert [(w["file"], w["function"], w["startLine"], w["endLine"], w["complexity"])
            for w in got["complexityWarnings"]] == [
        ("web/v.ts", "<anonymous>", 1, 1, 1),
        ("web/v.ts", "m", 2, 2, 1),
        ("lib/z.rs", "z", 1, 3, 2),
    ]
    assert result(sidecar.rpc("review.analyze_diff", {"files": []})) == {"complexityWarnings": []}


@pytest.mark.parametrize("params, message", [
    (None, "invalid type: null, expected struct AnalyzeDiffParams"),
    ("files", 'invalid type: string "files", expected struct AnalyzeDiffParams'),
    ({}, "missing field `files`"),
    ({"files": [{"path": "a.js", "patch": "+x"}]}, "missing field `status`"),
    ({"files": [], "complexityThreshold": -1}, "invalid value: integer `-1`, expected u32"),
    ({"files": [], "complexityThreshold": 1.5}, "invalid type: floating point `1.5`, expected u32"),
    ([], "invalid length 0, expected struct AnalyzeDiffParams with 2 elements"),
])
def test_parameter_errors(sidecar, params, message):
    err = error(sidecar.rpc("review.analyze_diff", params))
    assert err["code"] == -32602
    assert err["message"] == message


def test_deep_fragment_leaves_the_sidecar_serving(sidecar):
    sidecar.TIMEOUT = 180  # two 200,000-deep parses take a while in an instrumented build
    depth = 200_000
    deep = "function deep(a, b) { return " + "(" * depth + "a && b" + ")" * depth + "; }"
    arrays = "const v = " + "[" * depth + "]" * depth + ";"
    files = [diff_file("deep.js", patch(deep)), diff_file("arrays.ts", patch(arrays))]
    got = result(sidecar.rpc("review.analyze_diff", {"files": files, "complexityThreshold": 0}))
    assert got == {"complexityWarnings": [
        {"file": "deep.js", "function": "deep", "startLine": 1, "endLine": 1, "complexity": 2,
         "threshold": 0}]}
    assert result(sidecar.rpc("ping"))["status"] == "ok"
