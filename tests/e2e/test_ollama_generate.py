"""POST /stream/ollama/generate, black-box, against the fake Ollama on 127.0.0.1:11434."""

import json
import threading
import time

import pytest

from ollama_support import chat_lines, fake_ollama  # noqa: F401

PATH = "/stream/ollama/generate"
WAITING = "Waiting for model output (large models may take 1\u20133 minutes before the first token)\u2026"
CONNECTING = "Connecting to local Ollama\u2026"
RULES_START = "STRICT CONTEXT RULES (when [KNOWLEDGE_GRAPH] is provided):\n"


def body(**extra):
    out = {"model": "llama3:8b", "systemPrompt": "You are terse.", "userText": "Say hello"}
    out.update(extra)
    return out


def test_a_streamed_reply_line_by_line(sidecar, fake_ollama):
    fake_ollama.set_route("/api/chat", chat_lines("Hel", "lo ", "w\u00f6rld"))
    resp, lines = sidecar.stream(PATH, body(taskId="T-1"))
    assert resp.status == 200
    assert resp.header("Content-Type") == "application/x-ndjson"
    assert resp.body == (
        json.dumps({"log": WAITING}, ensure_ascii=False, separators=(",", ":")) + "\n"
        + json.dumps({"log": CONNECTING}, ensure_ascii=False, separators=(",", ":")) + "\n"
        '{"delta":"Hel"}\n{"delta":"lo "}\n{"delta":"w\u00f6rld"}\n'
        '{"done":true,"raw":"Hello w\u00f6rld"}\n').encode()
    assert len(WAITING.encode()) == 88

    chat, unload = fake_ollama.requests()
    assert chat["path"] == "/api/chat"
    assert chat["json"] == {"model": "llama3:8b", "stream": True, "think": False,
                            "messages": [{"role": "system", "content": "You are terse."},
                                         {"role": "user", "content": "Say hello"}]}
    assert unload["path"] == "/api/generate"
    assert unload["json"] == {"model": "llama3:8b", "keep_alive": 0}


@pytest.mark.parametrize("reply,done", [
    (['{"title":', '"Deck","slides":[1]}'], {"done": True, "manifest": {"slides": [1], "title": "Deck"}}),
    (["null"], {"done": True, "manifest": None}),
    (["  [1,", "2]\n"], {"done": True, "manifest": [1, 2]}),
    (['Sure! Here: {"a": {"b": 2}} Enjoy.'], {"done": True, "manifest": {"a": {"b": 2}}}),
    (['one {"a":1} and ', 'two {"b":2}'], {"done": True, "raw": 'one {"a":1} and two {"b":2}'}),
    (["} before {"], {"done": True, "raw": "} before {"}),
    ([], {"done": True, "raw": ""}),
])
def test_the_done_line(sidecar, fake_ollama, reply, done):
    fake_ollama.set_route("/api/chat", chat_lines(*reply))
    resp, lines = sidecar.stream(PATH, body())
    assert lines[-1] == done
    assert list(lines[-1]) == list(done), "keys in the order done, manifest or raw"


def test_reply_lines_that_are_not_clean_utf8_are_read_as_browsers_read_them(sidecar, fake_ollama):
    # A lone surrogate escape; a stray continuation byte and a three-byte sequence cut short:
    # each bad sequence is one U+FFFD, and the rest of the line is used.
    head = '{"message":{"role":"assistant","content":"'
    fake_ollama.set_route("/api/chat", {"chunks": [
        head + 'a\\udcffb"},"done":false}\n',
        head + "c", {"hex": "80e282"}, 'd"},"done":false}\n',
        head + '"},"done":true}\n']})
    resp, lines = sidecar.stream(PATH, body())
    assert [line for line in lines if "delta" in line] == [{"delta": "a\ufffdb"}, {"delta": "c\ufffd\ufffdd"}]
    assert lines[-1] == {"done": True, "raw": "a\ufffdbc\ufffd\ufffdd"}


def test_knowledge_context_reaches_the_system_prompt(sidecar, fake_ollama):
    sidecar.stream(PATH, body(knowledgeContext="file a.ts: export f()"))
    [chat] = fake_ollama.requests("/api/chat")
    system = chat["json"]["messages"][0]["content"]
    assert system.startswith("You are terse.\n\n" + RULES_START)
    assert system.endswith("graph signatures.\nfile a.ts: export f()")


def test_skill_context_preset_reaches_the_system_prompt(sidecar, fake_ollama):
    sidecar.stream(PATH, body(skillContext="### Active Developer Skills / Directives\n\n#### X\n\nbe kind",
                              knowledgeContext="  "))
    [chat] = fake_ollama.requests("/api/chat")
    assert chat["json"]["messages"][0]["content"] == (
        "You are terse.\n\n### Active Developer Skills / Directives\n\n#### X\n\nbe kind")


def test_selected_skills_from_the_request_folders_reach_the_system_prompt(sidecar, fake_ollama):
    folders = {name: sidecar.tmp / "tree" / name
               for name in ("workspaceRoot", "workspaceSkillsDir", "bundledSkillsDir", "bundledPluginsDir")}
    for path in folders.values():
        path.mkdir(parents=True)
    (folders["bundledSkillsDir"] / "lint.md").write_text(
        "---\nname: Lint\ncategory: c\ndescription: d\n---\n  no warnings  \n")
    (folders["workspaceSkillsDir"] / "fmt.md").write_text(
        "---\nname: Fmt\ncategory: c\ndescription: d\n---\nformat it\n")
    sidecar.stream(PATH, body(selectedSkillIds=["fmt", "missing", "lint"],
                              **{k: str(v) for k, v in folders.items()}))
    [chat] = fake_ollama.requests("/api/chat")
    assert chat["json"]["messages"][0]["content"] == (
        "You are terse.\n\n### Active Developer Skills / Directives\n\n#### Fmt\n\nformat it\n\n"
        "#### Lint\n\nno warnings")


def test_blank_contexts_leave_the_system_prompt_unchanged(sidecar, fake_ollama):
    sidecar.stream(PATH, body(knowledgeContext=" \n", skillContext=None, selectedSkillIds=[]))
    [chat] = fake_ollama.requests("/api/chat")
    assert chat["json"]["messages"][0]["content"] == "You are terse."


def test_the_array_form_of_the_body(sidecar, fake_ollama):
    resp, lines = sidecar.stream(PATH, ["m", "", "hi", None, False])
    assert lines[-1] == {"done": True, "raw": "Hello world"}
    assert fake_ollama.requests("/api/chat")[0]["json"]["model"] == "m"


def test_a_null_use_cloud_is_the_local_model(sidecar, fake_ollama):
    for request in (body(useCloud=None, taskId=None), ["m", "", "hi", None, None]):
        resp, lines = sidecar.stream(PATH, request)
        assert resp.status == 200 and lines[-1] == {"done": True, "raw": "Hello world"}, request
    assert [r["path"] for r in fake_ollama.requests()] == ["/api/chat", "/api/generate"] * 2


def test_cloud_without_a_key(sidecar_factory, fake_ollama):
    sc = sidecar_factory(env={"OLLAMA_API_KEY": "   "})
    resp, lines = sc.stream(PATH, body(useCloud=True))
    assert lines == [{"log": WAITING},
                     {"done": True, "error": "Internal error: Cloud model requires OLLAMA_API_KEY (from "
                                             "https://ollama.com/settings/keys) in the sidecar environment"}]
    assert fake_ollama.requests() == []


def test_not_found_is_reported_after_the_unload(sidecar, fake_ollama):
    fake_ollama.set_route("/api/chat", {"status": 404, "body": '{"error":"model \\"llama3:8b\\" not found"}'})
    resp, lines = sidecar.stream(PATH, body())
    assert resp.status == 200
    assert lines == [{"log": WAITING}, {"log": CONNECTING}, {
        "done": True,
        "error": "Internal error: ollama returned 404 Not Found: {\"error\":\"model \\\"llama3:8b\\\" not found\"} "
                 "Model 'llama3:8b' was not found on local Ollama. Run `ollama signin` if needed, then "
                 "`ollama pull llama3:8b`."}]
    assert [r["path"] for r in fake_ollama.requests()] == ["/api/chat", "/api/generate"]


@pytest.mark.parametrize("raw,status,text", [
    ('{"model":"a","model":"b","systemPrompt":"","userText":"x"}', 422,
     "Failed to deserialize the JSON body into the target type: duplicate field `model` at line 1 column 20"),
    ('{"model":"a","systemPrompt":""}', 422,
     "Failed to deserialize the JSON body into the target type: missing field `userText` at line 1 column 31"),
    ('{"model":"a","systemPrompt":"","userText":"x","useCloud":"yes"}', 422,
     "Failed to deserialize the JSON body into the target type: useCloud: invalid type: string \"yes\", "
     "expected a boolean at line 1 column 62"),
    ('{"model":', 400, None),
])
def test_bodies_that_do_not_decode_start_no_stream(sidecar, fake_ollama, raw, status, text):
    resp = sidecar.request("POST", PATH, raw, headers={"Content-Type": "application/json"})
    assert resp.status == status
    assert resp.header("Content-Type").startswith("text/plain")
    if text:
        assert resp.text == text
    time.sleep(0.2)
    assert fake_ollama.requests() == []


def test_workflow_cancel_ends_a_stream_in_progress(sidecar, fake_ollama):
    fake_ollama.set_route("/api/chat", dict(chat_lines(*[f"t{i} " for i in range(20)]), chunk_delay=0.2))
    stream = sidecar.open_stream(PATH, body())
    seen = []
    for line in stream.lines():
        seen.append(line)
        if "delta" in line and len([s for s in seen if "delta" in s]) == 1:
            assert sidecar.rpc("workflow.cancel")["result"] == {"cancelled": True}
    stream.close()
    # The stream ends with the cancel, well before the model's twenty pieces are through.
    assert seen[-1] == {"done": True, "error": "Internal error: workflow cancelled"}
    assert len([s for s in seen if "delta" in s]) < 20
    fake_ollama.wait_for_request("/api/generate")


def _stream_with_cancel(sidecar, cancel_mid_stream):
    """One stream; workflow.cancel after its first delta when asked. Returns its last line."""
    stream = sidecar.open_stream(PATH, body())
    last = None
    for line in stream.lines():
        if cancel_mid_stream and "delta" in line:
            assert sidecar.rpc("workflow.cancel")["result"] == {"cancelled": True}
            cancel_mid_stream = False
        last = line
    stream.close()
    return last


CANCELLED = {"done": True, "error": "Internal error: workflow cancelled"}
COMPLETED = {"done": True, "raw": "one two three four five six"}


@pytest.mark.parametrize("case, cancel_before, streams", [
    # A cancel made before a stream starts does not reach it.
    ("cancel before a stream", True, [(False, COMPLETED)]),
    # A cancel made while a stream runs ends it at its next chunk.
    ("cancel during a stream", False, [(True, CANCELLED)]),
    # The cancel ended the stream that was under way; the next one runs to its end.
    ("a second stream after it", False, [(True, CANCELLED), (False, COMPLETED)]),
])
def test_a_cancel_applies_only_to_streams_under_way(sidecar, fake_ollama, case, cancel_before,
                                                     streams):
    fake_ollama.set_route("/api/chat", dict(
        chat_lines("one", " two", " three", " four", " five", " six"), chunk_delay=0.2))
    if cancel_before:
        assert sidecar.rpc("workflow.cancel")["result"] == {"cancelled": True}
    for cancel_mid_stream, last in streams:
        assert _stream_with_cancel(sidecar, cancel_mid_stream) == last, case


def test_a_client_that_leaves_mid_stream(sidecar, fake_ollama):
    fake_ollama.set_route("/api/chat", dict(chat_lines(*[f"t{i} " for i in range(50)]), chunk_delay=0.1))
    stream = sidecar.open_stream(PATH, body())
    lines = stream.lines()
    for _ in range(3):
        next(lines)
    stream.close()
    # The producer notices at its next send, drops the chat and still unloads the model.
    fake_ollama.wait_for_request("/api/generate")
    assert sidecar.rpc("ping")["result"]["status"] == "ok"
    fake_ollama.set_route("/api/chat", chat_lines("again"))
    assert sidecar.stream(PATH, body())[1][-1] == {"done": True, "raw": "again"}


def test_twenty_parallel_streams(sidecar, fake_ollama):
    fake_ollama.set_route("/api/chat", dict(chat_lines(*[f"w{i} " for i in range(10)]), chunk_delay=0.02))
    results = [None] * 20
    errors = []

    def run(i):
        try:
            results[i] = sidecar.stream(PATH, body(model=f"model-{i}"))
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    expected = "".join(f"w{i} " for i in range(10))
    for resp, lines in results:
        assert resp.status == 200
        assert len(lines) == 13
        assert lines[-1] == {"done": True, "raw": expected}
    unloaded = sorted(r["json"]["model"] for r in fake_ollama.requests("/api/generate"))
    assert unloaded == sorted(f"model-{i}" for i in range(20))


def test_leaving_before_the_first_token_ends_the_model_request(sidecar, fake_ollama):
    # The model would stay silent for 20 s; the client gives up after half a second.
    fake_ollama.set_route("/api/chat", {"hang": True, "hang_seconds": 20, "log_leave": True})
    stream = sidecar.open_stream(PATH, body())
    lines = stream.lines()
    assert next(lines) == {"log": WAITING}
    assert next(lines) == {"log": CONNECTING}
    fake_ollama.wait_for_request("/api/chat")
    time.sleep(0.5)
    stream.close()
    left_at = time.time()
    fake_ollama.wait_for_request("/api/generate", timeout=5)

    # The fake notes the leave and the unload request on two threads: their order is its own.
    history = fake_ollama.history()
    assert history[0]["path"] == "/api/chat"
    left = next(e for e in history if e.get("event") == "client left")
    unload = next(e for e in history if e.get("path") == "/api/generate" and "event" not in e)
    assert len(history) == 3
    assert left["time"] - left_at < 1.0, "the model request outlived the client by a second or more"
    assert unload["json"] == {"model": "llama3:8b", "keep_alive": 0}
    assert sidecar.rpc("ping")["result"]["status"] == "ok"
