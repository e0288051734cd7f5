"""ollama.list_models, ollama.unload_model and ollama.stop, black-box."""

import os
import pathlib
import shutil
import time

import pytest

import conftest
from ollama_support import SOURCE_DIR, fake_ollama  # noqa: F401

STORE = SOURCE_DIR / "tests" / "fixtures" / "llm" / "model_store"
STORE_MODELS = ["Zeta:1b", "llama3:8b", "llama3:latest", "qwen3:4b"]
TAGS = {"json": {"models": [{"name": "b:1"}, {"model": "a:2"}, {"name": 5, "model": "c:3"}, {}, {"name": "b:1"}]}}


def result(response):
    assert "error" not in response, response
    return response["result"]


@pytest.fixture
def store_sidecar(sidecar_factory):
    return sidecar_factory(env={"OLLAMA_MODELS": str(STORE)})


def disk_answer(models=STORE_MODELS):
    return {"models": models, "localModels": models, "cloudModels": [], "available": bool(models),
            "serverRunning": False, "modelsSource": "disk"}


@pytest.mark.parametrize("params", [None, {}, {"probe": False}, {"probe": "yes"}, [], "x", 5])
def test_list_models_without_probe_reads_the_disk_only(store_sidecar, fake_ollama, params):
    fake_ollama.set_route("/api/tags", TAGS)
    response = store_sidecar.rpc("ollama.list_models") if params is None else \
        store_sidecar.rpc("ollama.list_models", params)
    assert result(response) == disk_answer()
    assert fake_ollama.requests("/api/tags") == []


def test_list_models_probe_asks_the_running_server(store_sidecar, fake_ollama):
    fake_ollama.set_route("/api/tags", TAGS)
    for params in ({"probe": True}, [True]):
        assert result(store_sidecar.rpc("ollama.list_models", params)) == {
            "models": ["a:2", "b:1", "c:3"], "localModels": ["a:2", "b:1", "c:3"], "cloudModels": [],
            "available": True, "serverRunning": True, "modelsSource": "api"}
    assert fake_ollama.requests("/api/tags")[0]["method"] == "GET"


def test_list_models_probe_with_an_empty_tags_reply(store_sidecar, fake_ollama):
    fake_ollama.set_route("/api/tags", {"json": {"models": {"name": "x"}}})
    assert result(store_sidecar.rpc("ollama.list_models", {"probe": True})) == {
        "models": [], "localModels": [], "cloudModels": [], "available": False,
        "serverRunning": True, "modelsSource": "api"}


@pytest.mark.parametrize("reply", [{"status": 500, "body": "boom"}, {"body": "not json"}])
def test_list_models_probe_falls_back_to_the_disk(store_sidecar, fake_ollama, reply):
    fake_ollama.set_route("/api/tags", reply)
    assert result(store_sidecar.rpc("ollama.list_models", {"probe": True})) == disk_answer()


def test_list_models_probe_with_the_server_down(store_sidecar):
    assert result(store_sidecar.rpc("ollama.list_models", {"probe": True})) == disk_answer()


def test_list_models_probe_gives_up_on_a_tags_reply_slower_than_8_seconds(store_sidecar, fake_ollama):
    fake_ollama.set_route("/api/tags", dict(TAGS, delay=9))
    start = time.monotonic()
    assert result(store_sidecar.rpc("ollama.list_models", {"probe": True})) == disk_answer()
    # Not before the 8 s limit; the disk answer shows it did not wait for the reply.
    assert 7.5 < time.monotonic() - start < 20


def test_list_models_with_an_empty_or_missing_store(sidecar_factory, tmp_path):
    empty = tmp_path / "store"
    (empty / "manifests").mkdir(parents=True)
    for root in (empty, tmp_path / "nowhere"):
        sc = sidecar_factory(env={"OLLAMA_MODELS": str(root)})
        assert result(sc.rpc("ollama.list_models")) == disk_answer([])


def test_list_models_reads_the_store_in_the_home_folder(sidecar_factory):
    sc = sidecar_factory(env={"OLLAMA_MODELS": None})
    shutil.copytree(STORE, sc.home / ".ollama" / "models")
    assert result(sc.rpc("ollama.list_models")) == disk_answer()


def test_unload_model_trims_the_name(sidecar, fake_ollama):
    assert result(sidecar.rpc("ollama.unload_model", {"model": "  llama3 \n"})) == {"ok": True}
    [request] = fake_ollama.requests("/api/generate")
    assert request["json"] == {"model": "llama3", "keep_alive": 0}
    assert request["body"] == '{"model":"llama3","keep_alive":0}'


@pytest.mark.parametrize("params,message", [
    ({"model": "  "}, "model is required"),
    ({}, "invalid unload params: missing field `model`"),
    (None, "invalid unload params: invalid type: null, expected struct UnloadParams"),
    ({"model": 5}, "invalid unload params: invalid type: integer `5`, expected a string"),
])
def test_unload_model_refuses_bad_params(sidecar, fake_ollama, params, message):
    response = sidecar.rpc("ollama.unload_model", params)
    assert response["error"] == {"code": -32602, "message": message}
    assert fake_ollama.requests() == []


def test_unload_model_passes_a_server_error_on(sidecar, fake_ollama):
    fake_ollama.set_route("/api/generate", {"status": 500, "body": "model is busy"})
    response = sidecar.rpc("ollama.unload_model", {"model": "m"})
    assert response["error"] == {"code": -32603, "message": "ollama unload 500 Internal Server Error: model is busy"}


def test_unload_model_with_the_server_down(sidecar):
    response = sidecar.rpc("ollama.unload_model", {"model": "m"})
    assert response["error"]["code"] == -32603
    assert response["error"]["message"].startswith("ollama unload failed: ")


def pid_namespace_sidecar(sidecar_factory, tmp_path, start_ollama):
    """A sidecar in a PID namespace of its own, where pkill can only ever see what the test
    started there: a copy of sleep named `ollama` when start_ollama is true."""
    fake = tmp_path / "bin" / "ollama"
    fake.parent.mkdir()
    shutil.copy(shutil.which("sleep"), fake)
    wrapper = tmp_path / "in-pid-namespace"
    start = f'"{fake}" 600 & ' if start_ollama else ""
    # sh stays the namespace's first process, so it reaps the stopped copy: a zombie would
    # still carry the name.
    wrapper.write_text(
        "#!/bin/sh\n"
        f"exec unshare -p -f --mount-proc --kill-child sh -c '{start}\"$0\" \"$@\"' "
        f"\"{conftest.BIN}\" \"$@\"\n")
    wrapper.chmod(0o755)
    original = conftest.BIN
    conftest.BIN = str(wrapper)
    try:
        return sidecar_factory()
    finally:
        conftest.BIN = original


@pytest.mark.parametrize("params", [None, {}, [1], 7])
def test_stop_signals_the_process_named_ollama(sidecar_factory, tmp_path, params):
    sc = pid_namespace_sidecar(sidecar_factory, tmp_path, start_ollama=True)
    response = sc.rpc("ollama.stop") if params is None else sc.rpc("ollama.stop", params)
    assert result(response) == {"stopped": True}
    # Once the signalled copy has ended nothing named ollama is left, so a later stop matches
    # nothing. Ending takes a moment under load, and a stop in between may still see it.
    deadline = time.monotonic() + 10
    while result(sc.rpc("ollama.stop")) != {"stopped": False}:
        assert time.monotonic() < deadline, "the process named ollama never ended"
        time.sleep(0.05)


def test_stop_without_an_ollama_process(sidecar_factory, tmp_path):
    sc = pid_namespace_sidecar(sidecar_factory, tmp_path, start_ollama=False)
    assert result(sc.rpc("ollama.stop", {"any": "thing"})) == {"stopped": False}
