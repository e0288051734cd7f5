"""The outside programs that content commands run (converter, transcriber, renderer): the file
that was checked is the one run, a helper they leave behind does not hold the answer back, and
a renderer must create or change its output file."""

import json
import os
import pathlib
import time

import pytest

from content_support import RENDERER, alive, deck, dumps, wait_until
from ollama_support import FAKES

CONVERTER = str(FAKES / "fake_converter.py")
TRANSCRIBER = str(FAKES / "fake_transcriber.py")


def wrapper(folder, name, target):
    """A program `name` in `folder` that runs `target` with its arguments."""
    path = folder / name
    path.write_text(f'#!/bin/sh\nexec {target} "$@"\n')
    path.chmod(0o755)
    return path


def convert(sc, program, document):
    return sc.rpc("document.convert", {"filePath": str(document), "converterPath": program})


def transcribe(sc, program, clip):
    return sc.rpc("speech.transcribe", {"filePath": str(clip), "transcriberPath": program})


def render(sc, program, out, title="Deck"):
    return sc.rpc("presentation.generate", {"payload": dumps(deck(1, title=title)), "expectedSlideCount": 1,
                                            "rendererPath": program, "pptxOutputPath": str(out)})


# (command, program name, what runs behind it)
PROGRAMS = [
    (convert, "conv", CONVERTER),
    (transcribe, "trans", TRANSCRIBER),
    (render, "presentation-renderer", RENDERER),
]


@pytest.mark.parametrize("call,name,target", PROGRAMS, ids=[name for _, name, _ in PROGRAMS])
def test_a_bare_program_name_runs_the_file_checked_in_the_working_folder(sidecar, tmp_path, call, name, target):
    # Not on the search path: only the file in the sidecar's working folder answers.
    wrapper(sidecar.tmp, name, target)
    document = tmp_path / "input.bin"
    document.write_text("PK....")
    response = call(sidecar, name, tmp_path / "deck.pptx" if call is render else document)
    assert "result" in response, response


def with_holder(call, target):
    """Runs `target` through `call` so that it leaves a helper holding its standard output and
    error open; gives the answer and the file that holds the helper's pid."""
    def run(sc, tmp_path):
        if call is render:
            out = tmp_path / "deck.pptx"
            return call(sc, target, out, title="holder"), pathlib.Path(str(out) + ".holder.pid")
        pidfile = tmp_path / "holder.pid"
        document = tmp_path / "input.bin"
        document.write_text(json.dumps({"stdout": '{"ok": true}', "holder_pidfile": str(pidfile)}))
        return call(sc, target, document), pidfile
    return run


@pytest.mark.parametrize("run", [with_holder(call, target) for call, _, target in PROGRAMS],
                         ids=[name for _, name, _ in PROGRAMS])
def test_a_helper_holding_the_output_open_does_not_hold_the_answer(sidecar, tmp_path, run):
    started = time.monotonic()
    response, pidfile = run(sidecar, tmp_path)
    took = time.monotonic() - started
    assert response.get("result") is not None, response
    assert took < 20, f"the answer waited {took:.1f} s for the helper"
    holder = int(pidfile.read_text())
    wait_until(lambda: not alive(holder), "the helper outlived the program")


OLD_BYTES = b"PK fake pptx"  # what the fake writes, so only the stamp tells the files apart
OLD_TIME = 1_000_000_000


@pytest.mark.parametrize("title,created", [
    ("nofile", False),  # writes nothing: the earlier file is not this export's
    ("Deck", True),     # rewrites it in place with the same bytes
])
def test_an_earlier_file_at_the_output_path_is_not_taken_for_the_renderers(sidecar, tmp_path, title, created):
    out = tmp_path / "deck.pptx"
    out.write_bytes(OLD_BYTES)
    os.utime(out, (OLD_TIME, OLD_TIME))
    response = render(sidecar, RENDERER, out, title=title)
    if created:
        assert "result" in response, response
        assert out.stat().st_mtime != OLD_TIME
    else:
        assert response["error"] == {"code": -32603, "message": f"presentation renderer did not create {out}"}
        assert out.read_bytes() == OLD_BYTES and out.stat().st_mtime == OLD_TIME
