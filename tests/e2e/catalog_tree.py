"""Helpers of the skill and plugin tests: file trees written per test, and the halves of a
JSON-RPC answer."""

import pathlib


def write(path, text):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def result(resp):
    assert "error" not in resp, resp
    return resp["result"]


def error(resp):
    assert "result" not in resp, resp
    return resp["error"]
