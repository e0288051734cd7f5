"""Helpers shared by the catalog tests: JSON-RPC answers and fixture files."""

INVALID = -32602
INTERNAL = -32603


def result(resp):
    assert "error" not in resp, resp
    return resp["result"]


def error(resp):
    assert "result" not in resp, resp
    return resp["error"]["code"], resp["error"]["message"]


def write(path, text):
    """Writes text (or bytes) at path, creating its folders."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text) if isinstance(text, bytes) else path.write_text(text)
    return path
