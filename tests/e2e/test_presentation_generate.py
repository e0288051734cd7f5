"""presentation.generate: decks given or drafted through the fake Ollama, and the PPTX export
through a fake renderer."""

import json
import os
import pathlib
import shutil
import threading

import pytest

from content_support import RENDERER, alive, chat_reply, deck, dumps, open_rpc, sent_prompts, slide, wait_until
from ollama_support import fake_ollama  # noqa: F401 (fixture)

SYSTEM_PROMPT_BYTES = 451


def generate(sc, **params):
    return sc.rpc("presentation.generate", params)


def test_a_given_deck_needs_no_model(sidecar):
    result = generate(sidecar, payload=dumps(deck(2)), expectedSlideCount=2)["result"]
    assert result == {"markdown": "---\nmarp: true\n---\n\n# Deck\n\n---\n\n## S0\n\n- point 0\n\n---\n\n## S1\n\n- point 1\n",
                      "slideCount": 2, "warnings": []}


def test_warnings_come_in_order(sidecar, tmp_path):
    result = generate(sidecar, payload=dumps(deck(2, claimed=9)), expectedSlideCount=2,
                      skillIds="ghost, phantom", bundledSkillsDir=str(tmp_path),
                      rendererPath=RENDERER)["result"]
    assert result["warnings"] == ["slide_count field (9) does not match slides array length (2)",
                                  "skills not found: ghost, phantom",
                                  "pptx export skipped: output path not configured"]
    # A blank renderer path with an output path: no export and no warning.
    result = generate(sidecar, payload=dumps(deck(1)), expectedSlideCount=1, rendererPath="  ",
                      pptxOutputPath=str(tmp_path / "x.pptx"))["result"]
    assert result["warnings"] == [] and not (tmp_path / "x.pptx").exists()


@pytest.mark.parametrize("count,outcome", [
    (" 2 ", "ok"),
    ("+2", "ok"),
    ("2a", "invalid digit found in string"),
    ("", "cannot parse integer from empty string"),
    ("99999999999", "number too large to fit in target type"),
    (2.5, "data did not match any variant of untagged enum U32OrString"),
    (None, "data did not match any variant of untagged enum U32OrString"),
    (0, "expected_slide_count must be 1-50"),
    (3, "expected 3 slides, got 2"),
])
def test_expected_slide_count_is_read_leniently(sidecar, count, outcome):
    response = generate(sidecar, payload=dumps(deck(2)), expectedSlideCount=count)
    if outcome == "ok":
        assert response["result"]["slideCount"] == 2
    else:
        assert response["error"] == {"code": -32602, "message": outcome}


def test_params_errors(sidecar):
    cases = [
        ({"expectedSlideCount": 1}, "missing field `payload`"),
        ({"payload": "x"}, "missing field `expectedSlideCount`"),
        ({"payload": deck(1), "expectedSlideCount": 1}, "invalid type: map, expected a string"),
    ]
    for params, message in cases:
        assert sidecar.rpc("presentation.generate", params)["error"] == {"code": -32602, "message": message}
    assert sidecar.rpc("presentation.generate", None)["error"] == {
        "code": -32602, "message": "invalid type: null, expected struct PresentationGenerateParams"}
    # The array form: the first two are needed, the rest default.
    assert sidecar.rpc("presentation.generate", [dumps(deck(1)), "1"])["result"]["slideCount"] == 1


@pytest.mark.parametrize("model", [None, "   "])
def test_prose_without_a_model_is_refused(sidecar, model):
    response = generate(sidecar, payload="Some notes about the quarter.", expectedSlideCount=2, model=model)
    assert response["error"] == {"code": -32602,
                                 "message": "configure model on presentation.generate or provide JSON payload"}


def test_drafting_sends_the_exact_prompts(sidecar, fake_ollama):
    drafted = deck(3, title="Drafted")
    fake_ollama.set_route("/api/chat", chat_reply("Here you go:\n```json\n" + dumps(drafted) + "\n```\nEnjoy!"))
    result = generate(sidecar, payload="# Notes\nplain text", expectedSlideCount=3, model="llama3",
                      presentationBrief="  Keep it short.  ")["result"]
    assert result["slideCount"] == 3 and result["markdown"].startswith("---\nmarp: true\n---\n\n# Drafted\n")
    [(system, user)] = sent_prompts(fake_ollama)
    assert len(system.encode()) == SYSTEM_PROMPT_BYTES
    assert system.startswith("You produce presentation JSON for the presentation.generate tool.\n")
    assert user == ("## Presentation instructions\nKeep it short.\n\n"
                    "Generate exactly 3 slides as JSON from this document:\n\n# Notes\nplain text")
    [request] = fake_ollama.requests("/api/chat")
    assert request["json"]["model"] == "llama3"


def test_a_deck_with_a_misspelt_type_is_drafted_from(sidecar, fake_ollama):
    bad = dumps({"title": "T", "slideCount": 1, "slides": [slide(content_type="bullet")]})
    fake_ollama.set_route("/api/chat", chat_reply(dumps(deck(1))))
    assert generate(sidecar, payload=bad, expectedSlideCount=1, model="m")["result"]["slideCount"] == 1
    [(_, user)] = sent_prompts(fake_ollama)
    assert user.endswith("from this document:\n\n" + bad)


def test_drafting_edge_cases(sidecar, fake_ollama):
    response = generate(sidecar, payload=" \n\n ", expectedSlideCount=2, model="m")
    assert response["error"] == {"code": -32602, "message": "payload is empty"}
    assert fake_ollama.requests("/api/chat") == []

    fake_ollama.set_route("/api/chat", chat_reply("I cannot do that."))
    response = generate(sidecar, payload="notes", expectedSlideCount=2, model="m")
    assert response["error"] == {"code": -32602, "message": "payload is not valid JSON"}

    # An out-of-range count still costs one model call before the validation refuses it.
    fake_ollama.set_route("/api/chat", chat_reply(dumps(deck(2))))
    response = generate(sidecar, payload="notes", expectedSlideCount=60, model="m")
    assert response["error"] == {"code": -32602, "message": "expected_slide_count must be 1-50"}
    assert sent_prompts(fake_ollama)[-1][1].startswith("Generate exactly 60 slides")

    # The document's share of the prompt is cut to 32,000 characters.
    fake_ollama.set_route("/api/chat", chat_reply(dumps(deck(1))))
    generate(sidecar, payload="\u00e9" * 40000, expectedSlideCount=1, model="m")
    user = sent_prompts(fake_ollama)[-1][1]
    assert len(user) == 32000 and user.endswith("\u00e9")


@pytest.fixture
def export(sidecar, tmp_path):
    """Runs an export of a one-slide deck titled `title` to <tmp>/out/deck.pptx."""
    out = tmp_path / "out" / "deck.pptx"

    def run(title="Deck", renderer=RENDERER, output=None, **extra):
        payload = deck(1, title=title)
        return generate(sidecar, payload=dumps(payload), expectedSlideCount=1, rendererPath=renderer,
                        pptxOutputPath=str(output or out), **extra)
    run.out = out
    return run


def test_export_writes_the_pptx_and_hands_over_a_sorted_payload(export):
    response = export(visualTheme=" dark ", pptxRelativePath="outputs/deck.pptx")
    assert response["result"]["pptxPath"] == "outputs/deck.pptx"
    out = export.out
    assert out.read_bytes() == b"PK fake pptx"
    seen = pathlib.Path(str(out) + ".seen.json").read_text()
    assert seen == ('{"slideCount":1,"slides":[{"content":["point 0"],"contentType":"bullets","header":"S0",'
                    '"speakerNotes":""}],"title":"Deck","visualTheme":" dark "}')
    args = json.loads(pathlib.Path(str(out) + ".args.json").read_text())
    assert args == [str(out), str(out.parent / "deck.payload.json")]
    assert not (out.parent / "deck.payload.json").exists()


@pytest.mark.parametrize("theme", [None, "", "   ", "default"])
def test_no_theme_member_unless_one_applies(export, theme):
    response = export(visualTheme=theme)
    assert "pptxPath" not in response["result"]
    assert "visualTheme" not in json.loads(pathlib.Path(str(export.out) + ".seen.json").read_text())


@pytest.mark.parametrize("title,message", [
    ("error:the template is missing", "the template is missing"),
    ("error:", ""),
    ("blank", "presentation renderer returned empty output"),
    ("nofile", None),
    ("dir", None),
    ("exit3", "process exited with code 3"),
    ("both", "out text\nerr text"),
    ("stderr", "err only"),
])
def test_renderer_outcomes(export, title, message):
    response = export(title=title)
    if message is None:
        message = f"presentation renderer did not create {export.out}"
    assert response["error"] == {"code": -32603, "message": message}
    assert sorted(p.name for p in export.out.parent.iterdir() if "payload" in p.name) == []


@pytest.mark.parametrize("title", ["errnum", "array"])
def test_renderer_replies_that_are_not_errors(export, title):
    assert export(title=title)["result"]["warnings"] == []


def test_renderer_output_that_is_not_json_is_quoted_cut(export):
    message = export(title="nonjson")["error"]["message"]
    assert message.startswith("invalid renderer JSON output: ")
    assert message.endswith("\n (stdout: " + "y" * 400 + "\u2026)")


def test_an_existing_payload_file_is_left_untouched(export):
    export.out.parent.mkdir(parents=True)
    theirs = export.out.parent / "deck.payload.json"
    theirs.write_text("someone else's")
    assert "result" in export()
    assert theirs.read_text() == "someone else's"
    args = json.loads(pathlib.Path(str(export.out) + ".args.json").read_text())
    used = pathlib.Path(args[1])
    assert used.parent == export.out.parent and used != theirs and not used.exists()


def test_path_checks(export, tmp_path):
    other = tmp_path / "renderer.py"
    shutil.copy(RENDERER, other)
    cases = [
        ({"renderer": "/x/{{rendererPath}}"}, "presentation renderer paths were not resolved"),
        ({"renderer": str(tmp_path / "presentation-renderer")},
         f"presentation renderer not found: {tmp_path / 'presentation-renderer'}"),
        ({"renderer": str(tmp_path)}, f"presentation renderer not found: {tmp_path}"),
        ({"renderer": str(other)}, "presentation renderer must be the trusted presentation-renderer launcher"),
        ({"output": "/tmp/{{out}}.pptx"}, "pptx output path was not resolved"),
        ({"output": str(tmp_path / ".." / "deck.pptx")}, "pptx output path must not contain '..'"),
        ({"output": str(tmp_path / "my..deck.pptx")}, "pptx output path must not contain '..'"),
        ({"output": str(tmp_path / "deck.PPTX")}, "pptx output path must end with .pptx"),
    ]
    for kw, message in cases:
        assert export(**kw)["error"] == {"code": -32602, "message": message}, kw
    assert not export.out.parent.exists()


def test_a_client_that_goes_away_kills_the_renderer_and_removes_the_payload(sidecar, tmp_path):
    out = tmp_path / "deck.pptx"
    s = open_rpc(sidecar, "presentation.generate",
                 {"payload": dumps(deck(1, title="sleep")), "expectedSlideCount": 1,
                  "rendererPath": RENDERER, "pptxOutputPath": str(out)})
    pidfile = pathlib.Path(str(out) + ".pid")
    wait_until(pidfile.exists, "the renderer never started")
    assert (tmp_path / "deck.payload.json").exists()
    pid = int(pidfile.read_text())
    s.close()
    wait_until(lambda: not alive(pid), "the renderer outlived its caller")
    wait_until(lambda: not (tmp_path / "deck.payload.json").exists(), "the payload file stayed")


# One sidecar, or two of the user's exporting to the same file, by one name or by two hard-linked
# names in two folders.
@pytest.mark.parametrize("sidecars,names", [(1, 1), (2, 1), (2, 2)])
def test_exports_to_one_file_take_turns_so_each_judges_its_own_renderer(export, sidecar_factory, tmp_path,
                                                                         sidecars, names):
    # Half of the renderers write the file, half write nothing: were they to run side by side,
    # a neighbour's write would pass for the work of one that wrote nothing.
    answers = {}
    others = [sidecar_factory() for _ in range(sidecars - 1)]
    outs = [export.out]
    if names == 2:
        export.out.parent.mkdir(parents=True)
        export.out.write_bytes(b"an older deck")
        outs.append(tmp_path / "elsewhere" / "linked.pptx")
        outs[1].parent.mkdir()
        os.link(outs[0], outs[1])
    counted = tmp_path / "calls"

    def run(i):
        title = f"alternate {i} calls={counted}"
        which = i % sidecars
        out = outs[i % names]
        sc = others[which - 1] if which else None
        if sc is None:
            answers[title] = (out, export(title=title, output=out))
        else:
            answers[title] = (out, generate(sc, payload=dumps(deck(1, title=title)), expectedSlideCount=1,
                                            rendererPath=RENDERER, pptxOutputPath=str(out)))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(10)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    calls = [json.loads(line) for line in counted.read_text().splitlines()]
    assert sorted(c["title"] for c in calls) == sorted(answers)
    for call in calls:
        out, answer = answers[call["title"]]
        if call["writes"]:
            assert "result" in answer, (call, answer)
        else:
            assert answer["error"] == {"code": -32603,
                                       "message": f"presentation renderer did not create {out}"}, call
    for out in outs:
        assert not [p.name for p in out.parent.iterdir() if ".payload" in p.name or ".lock" in p.name]


def test_a_file_of_the_users_named_like_the_lock_is_left_as_it_is(export):
    # Beside the deck, under the name a lock of old took: the user's own, never the export's.
    export.out.parent.mkdir(parents=True)
    theirs = export.out.parent / ".deck.pptx.lock"
    theirs.write_text("mine")
    before = os.stat(theirs)
    assert "result" in export()
    after = os.stat(theirs)
    assert theirs.read_text() == "mine"
    assert (after.st_ino, after.st_mtime_ns, after.st_mode) == (before.st_ino, before.st_mtime_ns, before.st_mode)
    assert sorted(p.name for p in export.out.parent.iterdir() if not p.name.startswith("deck.pptx.")) == [
        ".deck.pptx.lock", "deck.pptx"]


def test_the_next_export_removes_the_payload_a_killed_sidecar_left(sidecar_factory, tmp_path):
    out = tmp_path / "out" / "deck.pptx"
    params = {"payload": dumps(deck(1, title="sleep")), "expectedSlideCount": 1, "rendererPath": RENDERER,
              "pptxOutputPath": str(out)}
    first = sidecar_factory()
    s = open_rpc(first, "presentation.generate", params)
    wait_until(pathlib.Path(str(out) + ".pid").exists, "the renderer never started")
    first.kill()
    s.close()
    left = out.parent / "deck.payload.json"
    assert left.read_text().startswith('{"slideCount":1')
    # A killed export that had written beside a taken name left its file too.
    beside = out.parent / "deck.payload.0123abcd.json"
    shutil.copy(left, beside)
    theirs = out.parent / "deck.payload.fedcba98.json"
    theirs.write_text("someone else's")

    second = sidecar_factory()
    assert "result" in second.rpc("presentation.generate", {**params, "payload": dumps(deck(1))})
    assert sorted(p.name for p in out.parent.iterdir() if ".payload" in p.name) == [theirs.name]
