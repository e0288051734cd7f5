"""speech.transcribe against a fake transcriber program."""

import json

import pytest

from content_support import alive, open_rpc, wait_until
from ollama_support import FAKES

TRANSCRIBER = str(FAKES / "fake_transcriber.py")
HINT = "Install faster-whisper: python3 -m pip install faster-whisper"


@pytest.fixture
def audio(tmp_path):
    """An audio file whose content tells the fake transcriber what to do."""
    def make(control=None, name="clip.wav"):
        path = tmp_path / name
        path.write_text(json.dumps(control) if control else "RIFF....")
        return str(path)
    return make


def transcribe(sc, **params):
    return sc.rpc("speech.transcribe", params)


@pytest.mark.parametrize("options,args", [
    ({}, []),
    ({"language": "en", "model": "small"}, ["--language", "en", "--model", "small"]),
    ({"language": "  ", "model": ""}, []),
    ({"language": None, "model": " base "}, ["--model", " base "]),
    ({"language": "de"}, ["--language", "de"]),
])
def test_arguments_and_json_passed_through(sidecar, audio, options, args):
    clip = audio()
    response = transcribe(sidecar, filePath=clip, transcriberPath=TRANSCRIBER, **options)
    assert response["result"] == {"text": "hello", "args": [clip] + args}


@pytest.mark.parametrize("options,message", [
    ({"language": "--model", "model": "-x"}, 'language must not begin with "-": --model'),
    ({"language": "en", "model": "-x"}, 'model must not begin with "-": -x'),
    ({"language": " -fr"}, 'language must not begin with "-":  -fr'),
    ({"language": "", "model": "  --help "}, 'model must not begin with "-":   --help '),
])
def test_a_language_or_model_that_reads_as_an_option_is_refused_and_nothing_runs(
        sidecar, audio, tmp_path, options, message):
    ran = tmp_path / "ran.pid"
    clip = audio({"pidfile": str(ran), "stdout": "{}"})
    response = transcribe(sidecar, filePath=clip, transcriberPath=TRANSCRIBER, **options)
    assert response["error"] == {"code": -32602, "message": message}
    assert not ran.exists()


def test_a_file_path_that_reads_as_an_option_is_passed_as_a_path(sidecar):
    # Relative paths count from the sidecar's working folder.
    (sidecar.tmp / "-dash.wav").write_text("RIFF....")
    (sidecar.tmp / "plain.wav").write_text("RIFF....")
    for given, passed in (("-dash.wav", "./-dash.wav"), ("plain.wav", "plain.wav"),
                          (str(sidecar.tmp / "-dash.wav"), str(sidecar.tmp / "-dash.wav"))):
        response = transcribe(sidecar, filePath=given, transcriberPath=TRANSCRIBER, language="en")
        assert response["result"]["args"] == [passed, "--language", "en"], given


@pytest.mark.parametrize("stdout,value", [
    ('\n\n  {"text": "hi", "segments": []}  \n\n', {"text": "hi", "segments": []}),
    ('"just a string"', "just a string"),
    ("[1, 2]", [1, 2]),
    # Output that is not clean UTF-8 reads as browsers read it: a lone surrogate escape, a byte
    # that begins no character (0xFF), each one U+FFFD.
    ('{"text": "a\\udcffb\udcffc"}', {"text": "a\ufffdb\ufffdc"}),
])
def test_any_json_value_is_the_result(sidecar, audio, stdout, value):
    response = transcribe(sidecar, filePath=audio({"stdout": stdout}), transcriberPath=TRANSCRIBER)
    assert response["result"] == value


def test_params_record_errors(sidecar):
    assert transcribe(sidecar, transcriberPath=TRANSCRIBER)["error"] == {
        "code": -32602, "message": "missing field `filePath`"}
    response = sidecar.rpc("speech.transcribe", {"filePath": 3})
    assert response["error"] == {"code": -32602, "message": "invalid type: integer `3`, expected a string"}
    response = sidecar.rpc("speech.transcribe", "clip")
    assert response["error"] == {"code": -32602,
                                 "message": 'invalid type: string "clip", expected struct SpeechTranscribeParams'}


def test_checks_in_order(sidecar, audio, tmp_path):
    clip = audio()
    cases = [
        ({"filePath": "/missing.wav"}, "transcriberPath is required. " + HINT),
        ({"filePath": "/missing.wav", "transcriberPath": None}, "transcriberPath is required. " + HINT),
        ({"filePath": "/missing.wav", "transcriberPath": "{{transcriberPath}}"},
         "transcriberPath was not resolved. " + HINT),
        ({"filePath": "/missing.wav", "transcriberPath": ""}, "speech transcriber not found: "),
        ({"filePath": "/missing.wav", "transcriberPath": str(tmp_path / "nope")},
         f"speech transcriber not found: {tmp_path / 'nope'}"),
        ({"filePath": "/missing.wav", "transcriberPath": TRANSCRIBER}, "file not found: /missing.wav"),
    ]
    for params, message in cases:
        assert sidecar.rpc("speech.transcribe", params)["error"] == {"code": -32602, "message": message}, params
    assert transcribe(sidecar, filePath=clip, transcriberPath=TRANSCRIBER)["result"]["text"] == "hello"


def test_output_that_is_not_json_quotes_both_streams(sidecar, audio):
    response = transcribe(sidecar, filePath=audio({"stdout": "loading model\n{\"text\": 1}", "stderr": "warn"}),
                          transcriberPath=TRANSCRIBER)
    message = response["error"]["message"]
    assert response["error"]["code"] == -32603
    assert message.startswith("invalid transcriber JSON output: ")
    assert message.endswith(" (stdout: loading model\n{\"text\": 1}, stderr: warn)")


def test_long_output_is_cut_at_a_character_boundary(sidecar, audio):
    stdout = "x" * 399 + "\u00e9" + "y" * 99  # byte 400 falls inside the two-byte character
    response = transcribe(sidecar, filePath=audio({"stdout": stdout}), transcriberPath=TRANSCRIBER)
    message = response["error"]["message"]
    assert "(stdout: " + "x" * 399 + "\u2026, stderr: )" in message


@pytest.mark.parametrize("control,message", [
    ({"exit": 2, "stdout": " one ", "stderr": " two "}, "one\ntwo"),
    ({"exit": 1, "stdout": "only out"}, "only out"),
    ({"exit": 1, "stderr": "\nonly err\n"}, "only err"),
    ({"stdout": "  ", "stderr": "model warning\n"}, "speech transcriber returned empty output: model warning"),
    ({"stdout": "\n"}, "speech transcriber returned empty output"),
])
def test_failures(sidecar, audio, control, message):
    response = transcribe(sidecar, filePath=audio(control), transcriberPath=TRANSCRIBER)
    assert response["error"] == {"code": -32603, "message": message}


def test_exit_without_output_carries_the_supervisor_text(sidecar, audio):
    response = transcribe(sidecar, filePath=audio({"exit": 1}), transcriberPath=TRANSCRIBER)
    assert response["error"]["code"] == -32603
    assert response["error"]["message"] != ""
    assert "1" in response["error"]["message"]


@pytest.mark.parametrize("field,code,message", [
    ("filePath", -32602, "file not found: {clip}\u0000junk"),
    ("transcriberPath", -32602, "speech transcriber not found: {transcriber}\u0000junk"),
    ("language", -32602, "language holds a NUL character"),
    ("model", -32602, "model holds a NUL character"),
])
def test_a_nul_in_a_path_or_argument_is_refused_whole(sidecar, audio, field, code, message):
    clip = audio()
    params = {"filePath": clip, "transcriberPath": TRANSCRIBER, "language": "en", "model": "small"}
    params[field] = params[field] + "\u0000junk"
    response = transcribe(sidecar, **params)
    assert response.get("error") == {"code": code,
                                     "message": message.format(clip=clip, transcriber=TRANSCRIBER)}, response


def test_an_abandoned_call_kills_the_transcribers_process_group(sidecar, audio, tmp_path):
    pidfile, helper_pidfile = tmp_path / "transcriber.pid", tmp_path / "helper.pid"
    clip = audio({"sleep": 60, "pidfile": str(pidfile), "helper_pidfile": str(helper_pidfile)})
    s = open_rpc(sidecar, "speech.transcribe", {"filePath": clip, "transcriberPath": TRANSCRIBER})
    wait_until(pidfile.exists, "the transcriber never started")
    pids = [int(pidfile.read_text()), int(helper_pidfile.read_text())]
    assert all(alive(pid) for pid in pids)
    s.close()
    # The helper is not the sidecar's child: only a kill of the whole group reaches it.
    wait_until(lambda: not any(alive(pid) for pid in pids), "the transcriber or its helper outlived the call")
    assert sidecar.rpc("ping")["result"]["status"] == "ok"
