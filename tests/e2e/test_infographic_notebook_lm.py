"""infographic.notebook_lm: infographics given or drafted through the fake Ollama."""

import pytest

from content_support import chat_reply, dumps, infographic, sent_prompts
from ollama_support import fake_ollama  # noqa: F401 (fixture)

SYSTEM_PROMPT_BYTES = 561
MAP = ("# Knowledge Map\n\nAn overview.\n\n## Visual Map\n*Diagram type: mindmap*\n\n```mermaid\nmindmap\n  root\n```\n\n"
       "## Key Takeaways\n\n- one\n- two\n- three\n\n## FAQ\n\n### Q?\n\nA.\n")


def notebook(sc, **params):
    return sc.rpc("infographic.notebook_lm", params)


def test_a_fenced_record_needs_no_model_call(sidecar, fake_ollama):
    response = notebook(sidecar, payload="```json\n" + dumps(infographic()) + "\n```", model="m")
    assert response["result"] == {"markdown": MAP}
    assert fake_ollama.requests("/api/chat") == []


def test_skills_not_found_warn(sidecar, tmp_path):
    response = notebook(sidecar, payload=dumps(infographic()), skillIds="nope,  gone ", bundledSkillsDir=str(tmp_path))
    assert response["result"] == {"markdown": MAP, "warnings": ["skills not found: nope, gone"]}


@pytest.mark.parametrize("params,message", [
    ({"payload": "prose"}, "configure model on infographic.notebook_lm or provide JSON payload"),
    ({"payload": "prose", "model": "  "}, "configure model on infographic.notebook_lm or provide JSON payload"),
    ({"model": "m"}, "missing field `payload`"),
    ({"payload": dumps(infographic(takeaways=("a", "b")))}, "key_takeaways must have 3-5 items, got 2"),
])
def test_refusals(sidecar, params, message):
    assert notebook(sidecar, **params)["error"] == {"code": -32602, "message": message}


def test_absent_params_fail_to_decode(sidecar):
    assert sidecar.rpc("infographic.notebook_lm")["error"] == {
        "code": -32602, "message": "invalid type: null, expected struct InfographicNotebookLmParams"}


def test_drafting_sends_the_exact_prompts(sidecar, fake_ollama):
    fake_ollama.set_route("/api/chat", chat_reply("```json\n" + dumps(infographic()) + "\n```"))
    incomplete = dumps({"topicOverview": "x"})
    response = notebook(sidecar, payload=incomplete, model="llama3", infographicBrief=" Focus on risks. ")
    assert response["result"] == {"markdown": MAP}
    [(system, user)] = sent_prompts(fake_ollama)
    assert len(system.encode()) == SYSTEM_PROMPT_BYTES
    assert system.endswith("safe node IDs (camelCase); first line must match diagramType keyword.")
    assert user == ("## Infographic instructions\nFocus on risks.\n\n"
                    "From this material, produce infographic JSON:\n\n" + incomplete)


def test_drafted_records_are_validated_and_read(sidecar, fake_ollama):
    fake_ollama.set_route("/api/chat", chat_reply(dumps(infographic(takeaways=("a", "b")))))
    assert notebook(sidecar, payload="material", model="m")["error"] == {
        "code": -32602, "message": "key_takeaways must have 3-5 items, got 2"}
    record = infographic()
    del record["faqSection"]
    fake_ollama.set_route("/api/chat", chat_reply(dumps(record)))
    message = notebook(sidecar, payload="material", model="m")["error"]["message"]
    assert message.startswith("invalid infographic JSON: missing field `faqSection`")
    assert notebook(sidecar, payload="\n \t", model="m")["error"] == {"code": -32602, "message": "payload is empty"}
    assert len(fake_ollama.requests("/api/chat")) == 2


def test_material_is_cut_to_its_share_of_the_prompt(sidecar, fake_ollama):
    fake_ollama.set_route("/api/chat", chat_reply(dumps(infographic())))
    notebook(sidecar, payload="\u00e9" * 40000, model="m")
    [(system, user)] = sent_prompts(fake_ollama)
    head = "From this material, produce infographic JSON:\n\n"
    assert user == head + "\u00e9" * (32000 - len(head))
    assert len(system.encode()) == SYSTEM_PROMPT_BYTES


@pytest.mark.parametrize("flag,cloud", [("TRUE", True), (" true", False), ("yes", False), (1, False)])
def test_use_cloud_is_read_leniently(sidecar_factory, fake_ollama, flag, cloud):
    sidecar = sidecar_factory(env={"OLLAMA_API_KEY": None})
    fake_ollama.set_route("/api/chat", chat_reply(dumps(infographic())))
    response = notebook(sidecar, payload="material", model="m", useCloud=flag)
    if cloud:
        # The cloud needs its key; without one the chat fails before anything is sent.
        assert response["error"]["code"] == -32603
        assert "OLLAMA_API_KEY" in response["error"]["message"]
        assert fake_ollama.requests("/api/chat") == []
    else:
        assert response["result"] == {"markdown": MAP}
