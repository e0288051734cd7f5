"""document.convert against a fake converter program."""

import json
import threading

import pytest

from content_support import alive, open_rpc, wait_until
from ollama_support import FAKES

CONVERTER = str(FAKES / "fake_converter.py")
HINT = "Rebuild the extension with: pnpm run build:mac"


@pytest.fixture
def document(tmp_path):
    """A document whose content tells the fake converter what to do."""
    counter = iter(range(1000))

    def make(control=None):
        path = tmp_path / f"doc{next(counter)}.docx"
        path.write_text(json.dumps(control) if control else "PK....")
        return str(path)
    return make


def convert(sc, params):
    return sc.rpc("document.convert", params)


def test_the_converter_answer_comes_back_with_sorted_keys(sidecar, document):
    doc = document()
    response = sidecar.request("POST", "/rpc", {"jsonrpc": "2.0", "id": 1, "method": "document.convert",
                                                "params": {"filePath": doc, "converterPath": CONVERTER}})
    assert json.loads(response.body)["result"] == {"args": [doc], "markdown": "# converted", "title": "doc"}
    assert b'"result":{"args":' in response.body
    # Positional form: both elements present.
    assert convert(sidecar, [doc, CONVERTER])["result"]["args"] == [doc]


def test_a_file_path_that_reads_as_an_option_is_passed_as_a_path(sidecar):
    # Relative paths count from the sidecar's working folder.
    (sidecar.tmp / "-dash.docx").write_text("PK....")
    (sidecar.tmp / "plain.docx").write_text("PK....")
    for given, passed in (("-dash.docx", "./-dash.docx"), ("plain.docx", "plain.docx"),
                          (str(sidecar.tmp / "-dash.docx"), str(sidecar.tmp / "-dash.docx"))):
        response = convert(sidecar, {"filePath": given, "converterPath": CONVERTER})
        assert response["result"]["args"] == [passed], given


@pytest.mark.parametrize("stdout,value", [
    ('"just text"', "just text"),
    ("  42 \n", 42),
    ('{"error": "the converter says so", "markdown": ""}', {"error": "the converter says so", "markdown": ""}),
    # Output that is not clean UTF-8 reads as browsers read it: a lone surrogate escape, a byte
    # that begins no character (0xFF), each one U+FFFD.
    ('{"markdown": "\\ud800# \udcffx"}', {"markdown": "\ufffd# \ufffdx"}),
])
def test_any_json_value_is_the_result(sidecar, document, stdout, value):
    assert convert(sidecar, {"filePath": document({"stdout": stdout}), "converterPath": CONVERTER})["result"] == value


def test_checks_in_order(sidecar, document, tmp_path):
    cases = [
        ({"filePath": "/missing.docx"}, "converterPath is required. " + HINT),
        ({"filePath": "/missing.docx", "converterPath": None}, "converterPath is required. " + HINT),
        ({"filePath": "/missing.docx", "converterPath": "{{converterPath}}"}, "converterPath was not resolved. " + HINT),
        ({"filePath": "/missing.docx", "converterPath": ""}, "document converter not found: "),
        ({"filePath": "/missing.docx", "converterPath": str(tmp_path / "nope")},
         f"document converter not found: {tmp_path / 'nope'}"),
        ({"filePath": "/missing.docx", "converterPath": CONVERTER}, "file not found: /missing.docx"),
        ({"converterPath": CONVERTER}, "missing field `filePath`"),
        (["/missing.docx"], "invalid length 1, expected struct DocumentConvertParams with 2 elements"),
        (None, "invalid type: null, expected struct DocumentConvertParams"),
    ]
    for params, message in cases:
        assert convert(sidecar, params)["error"] == {"code": -32602, "message": message}, params


@pytest.mark.parametrize("control,message", [
    ({"exit": 2, "stderr": "cannot read docx\n"}, "cannot read docx"),
    ({"exit": 1, "stdout": " partial ", "stderr": " broken "}, "partial\nbroken"),
    ({"exit": 1, "stdout": "only out"}, "only out"),
    ({"exit": 2}, "process exited with code 2"),
    ({"stdout": " \n", "stderr": " a warning \n"}, "document converter returned empty output: a warning"),
    ({"stdout": ""}, "document converter returned empty output"),
])
def test_failures(sidecar, document, control, message):
    response = convert(sidecar, {"filePath": document(control), "converterPath": CONVERTER})
    assert response["error"] == {"code": -32603, "message": message}


def test_output_that_is_not_json_quotes_both_streams_cut(sidecar, document):
    stdout = "z" * 5000
    stderr = "w" * 450
    response = convert(sidecar, {"filePath": document({"stdout": stdout, "stderr": stderr}), "converterPath": CONVERTER})
    message = response["error"]["message"]
    assert response["error"]["code"] == -32603
    assert message.startswith("invalid converter JSON output: expected value at line 1 column 1\n (stdout: ")
    assert message.endswith(" (stdout: " + "z" * 400 + "\u2026\n, stderr: " + "w" * 400 + "\u2026)")


def test_four_slow_conversions_run_side_by_side(sidecar, document, tmp_path):
    # Each converter waits for the gate, which opens only once all four are running.
    gate = tmp_path / "gate"
    pidfiles = [tmp_path / f"converter{i}.pid" for i in range(4)]
    docs = [document({"pidfile": str(pidfiles[i]), "wait_for": str(gate), "stdout": json.dumps({"n": i})})
            for i in range(4)]
    results = [None] * 4

    def call(i):
        results[i] = convert(sidecar, {"filePath": docs[i], "converterPath": CONVERTER})

    threads = [threading.Thread(target=call, args=(i,), daemon=True) for i in range(4)]
    for t in threads:
        t.start()
    wait_until(lambda: all(p.exists() for p in pidfiles), "the four conversions did not run at once")
    gate.touch()
    for t in threads:
        t.join(30)
    assert [r["result"] for r in results] == [{"n": i} for i in range(4)]


def test_a_client_that_goes_away_kills_the_converter(sidecar, document, tmp_path):
    pidfile = tmp_path / "converter.pid"
    doc = document({"sleep": 60, "pidfile": str(pidfile)})
    s = open_rpc(sidecar, "document.convert", {"filePath": doc, "converterPath": CONVERTER})
    wait_until(pidfile.exists, "the converter never started")
    pid = int(pidfile.read_text())
    s.close()
    wait_until(lambda: not alive(pid), "the converter outlived its caller")
    assert sidecar.rpc("ping")["result"]["status"] == "ok"
