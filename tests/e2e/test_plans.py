"""plan.publish and plan.get from the wire."""

import re

import pytest

TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


def result(response):
    assert "error" not in response, response
    return response["result"]


def test_publish_replaces_and_get_returns_exactly_what_was_stored(sidecar):
    first = result(sidecar.rpc("plan.publish", {"taskId": "T-1", "content": "one"}))
    second = result(sidecar.rpc("plan.publish", {"taskId": "T-1", "content": "two\n\u00e9"}))
    assert list(second) == ["content", "taskId", "updatedAt"]
    assert second["content"] == "two\n\u00e9" and TIME.match(second["updatedAt"])
    assert second["updatedAt"] >= first["updatedAt"]
    assert result(sidecar.rpc("plan.get", {"taskId": "T-1"})) == second
    assert result(sidecar.rpc("plan.get", {"taskId": "t-1"})) is None
    assert result(sidecar.rpc("plan.get", ["T-1"])) == second


def test_empty_ids_and_contents_are_plans_too(sidecar):
    stored = result(sidecar.rpc("plan.publish", {"taskId": "", "content": ""}))
    assert result(sidecar.rpc("plan.get", {"taskId": ""})) == stored


@pytest.mark.parametrize("method, params, message", [
    ("plan.get", None, "invalid type: null, expected struct TaskIdParam"),
    ("plan.get", {"taskId": 3}, "invalid type: integer `3`, expected a string"),
    ("plan.publish", {"taskId": "T"}, "missing field `content`"),
    ("plan.publish", ["T"], "invalid length 1, expected struct PublishParams with 2 elements"),
])
def test_plan_params_are_decoded_strictly(sidecar, method, params, message):
    response = sidecar.rpc(method, params)
    assert response["error"] == {"code": -32602, "message": message}
