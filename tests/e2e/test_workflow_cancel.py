"""workflow.cancel over /rpc: the same answer whatever the params, also with no run active."""


def test_workflow_cancel_answers_cancelled_whatever_the_params(sidecar):
    # Absent params first, then any JSON value; calling again changes nothing.
    calls = [sidecar.rpc("workflow.cancel", id=1)]
    for n, params in enumerate([None, {}, {"runId": "r1"}, [], [1, 2], "x", 5, True], start=2):
        calls.append(sidecar.rpc("workflow.cancel", params, id=n))
    for n, resp in enumerate(calls, start=1):
        assert resp == {"jsonrpc": "2.0", "id": n, "result": {"cancelled": True}}

