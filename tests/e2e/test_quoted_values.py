"""A value from outside quoted in a message or a log line is cut at 200 characters, with an
ellipsis: a file's 3 MiB value once made a 3.1 MB error answer and a 3 MB warning line at every
listing, a request's long id or method a message of its size."""

import json

import pytest

from catalog_helpers import write
from mcp_support import McpSession

MIB = 1 << 20
LONG = "y" * (3 * MIB)
CUT = "y" * 200 + "\u2026"


def agent_file(tmp_path, line):
    ws = tmp_path / "ws"
    write(ws / ".orvikflow" / "agents" / "a.agent.yaml", f"id: a\nname: A\nmodel: m\nsystemPrompt: p\n{line}\n")
    return {"workspaceRoot": str(ws)}


def rpc_error(sc, method, params):
    answer = sc.rpc(method, params)
    assert "error" in answer, json.dumps(answer)[:300]
    return answer["error"]["message"]


def mcp_error(sc, tool, arguments):
    answer = McpSession(sc).tool(tool, arguments)
    assert answer[0] == "error", str(answer)[:300]
    return answer[2]


REQUEST = "z" * MIB
REQUEST_CUT = "z" * 200 + "\u2026"

# Where a long value reaches a message: the call, and what the message says of it.
MESSAGES = {
    "a file's value of the wrong type": (
        lambda sc, tmp: rpc_error(sc, "agent.get", {"id": "a", **agent_file(tmp, f"useCloud: {LONG}")}),
        f'useCloud: invalid type: string "{CUT}", expected a boolean'),
    "a request's value of the wrong type": (
        lambda sc, tmp: rpc_error(sc, "agent.list", {"limit": REQUEST}), f'invalid type: string "{REQUEST_CUT}"'),
    "a request's unsafe id": (
        lambda sc, tmp: rpc_error(sc, "agent.get", {"id": "a/" + REQUEST}), f"unsafe agent id: a/{'z' * 198}\u2026"),
    "a request's method": (lambda sc, tmp: rpc_error(sc, REQUEST, {}), REQUEST_CUT),
    "a plugin no root holds": (
        lambda sc, tmp: rpc_error(sc, "plugins.get", {"id": REQUEST}), f"plugin not found: {REQUEST_CUT}"),
    "an agent no folder holds": (
        lambda sc, tmp: mcp_error(sc, "agent_get", {"id": REQUEST}), f"agent not found: {REQUEST_CUT}"),
}


@pytest.mark.parametrize("case", MESSAGES)
def test_a_long_value_is_cut_in_its_message(sidecar, tmp_path, case):
    call, expected = MESSAGES[case]
    message = call(sidecar, tmp_path)
    assert expected in message, message[:600]
    assert len(message) < 2000, message[:600]
    assert all(len(line) < 2000 for line in sidecar.stdout().splitlines())


# Where a long value reaches a log line: the call, and what the line says of it.
LOG_LINES = {
    "a listing's warning for a file": (
        lambda sc, tmp: sc.rpc("agent.list", agent_file(tmp, f"useCloud: {LONG}")),
        f'useCloud: invalid type: string "{CUT}", expected a boolean'),
    "an id no skill has": (lambda sc, tmp: sc.rpc("skills.get", {"ids": [REQUEST]}), f"skills: id not found: {REQUEST_CUT}"),
}


@pytest.mark.parametrize("case", LOG_LINES)
def test_a_long_value_is_cut_in_its_log_line(sidecar, tmp_path, case):
    call, expected = LOG_LINES[case]
    for _ in range(3):
        assert "result" in call(sidecar, tmp_path)
    sidecar.wait_for_log(expected)
    assert all(len(line) < 2000 for line in sidecar.stdout().splitlines())
