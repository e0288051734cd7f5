"""The copy a tool step makes of the file its "filePath" names, in the run's inputs/: read where it
stands (a repository's link out of the workspace is not followed, the user's own links are),
never waited on (a FIFO is no file to copy), bounded, and a cancel ends the run whatever the copy
met."""

import os

import pytest

from churn import churning
from test_workflow_tool_step import ROUTE, Flow

MIB = 1024 * 1024
BOUND = 64 * MIB


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    return path


def link(at, target):
    at.parent.mkdir(parents=True, exist_ok=True)
    os.symlink(target, at)
    return at


def sparse(at, size):
    at.parent.mkdir(parents=True, exist_ok=True)
    with open(at, "wb") as f:
        f.truncate(size)
    return at


def fifo(at):
    at.parent.mkdir(parents=True, exist_ok=True)
    os.mkfifo(at)
    return at


# What the step names (under the workspace "ws" or beside it), what the copy holds (None: no
# copy) and the warning that tells why there is none.
INPUTS = {
    "a repository's link out of the workspace": (
        lambda tmp: link(tmp / "ws" / "notes.txt", write(tmp / "outside" / "secret.txt", b"secret")),
        None, "copy input file: leads outside the folder being read"),
    "a repository's link inside the workspace": (
        lambda tmp: link(tmp / "ws" / "notes.txt", write(tmp / "ws" / "shared" / "n.txt", b"shared")),
        b"shared", None),
    "the user's own file kept as a link": (
        lambda tmp: link(tmp / "home" / "notes.txt", write(tmp / "dotfiles" / "notes.txt", b"mine")),
        b"mine", None),
    "a file of the bound": (lambda tmp: sparse(tmp / "ws" / "notes.txt", BOUND), BOUND, None),
    "a file past the bound": (lambda tmp: sparse(tmp / "ws" / "notes.txt", BOUND + 1), None,
                              "copy input file: file is larger than 64 MiB"),
    "a FIFO": (lambda tmp: fifo(tmp / "ws" / "notes.txt"), None, None),
}


@pytest.fixture
def flow(sidecar, tmp_path):
    flow = Flow(sidecar, tmp_path)
    # A probe of a target that does not exist: the step fails after its input was copied.
    flow.tool("probe", "api.probe")
    return flow


def probing(flow, path):
    flow.workflow(("p", "probe", {"targetId": "none", "filePath": str(path)}))


@pytest.mark.parametrize("case", INPUTS)
def test_what_a_step_copies_of_its_input(flow, tmp_path, case):
    make, copied, warning = INPUTS[case]
    path = make(tmp_path)
    probing(flow, path)
    lines = flow.run(workspaceRoot=str(tmp_path / "ws"))
    assert lines[-1]["done"] is True, lines
    copy = flow.runs / lines[-1]["runId"] / "inputs" / "notes.txt"
    if copied is None:
        assert not os.path.lexists(copy)
    elif isinstance(copied, int):
        assert copy.stat().st_size == copied and not copy.is_symlink()
    else:
        assert copy.read_bytes() == copied and not copy.is_symlink()
    if warning:
        log = flow.sc.wait_for_log(warning)
        # What a link out leads to is quoted nowhere.
        assert "secret" not in log


def test_a_path_turning_into_a_fifo_never_holds_a_run_that_is_cancelled(flow, tmp_path):
    # Another process puts a FIFO and a file at the path in turn. Each run is cancelled once its
    # step has begun: it ends, and its row does not stay running, whatever its copy met.
    path = write(tmp_path / "in" / "notes.txt", b"notes")
    probing(flow, path)
    body = {"workflowId": "wf", "initialInput": "x", "workflowsDir": str(flow.flows),
            "toolsDir": str(flow.tools), "runsDir": str(flow.runs)}
    seen = {"copied": 0, "not copied": 0}
    with churning("fifo-flip", path):
        for _ in range(1000):
            stream = flow.sc.open_stream(ROUTE, body)
            lines = stream.lines()
            run_id = next(lines)["runId"]
            assert any(line.get("stage") == "step_start" for line in lines)
            assert flow.sc.rpc("workflow.cancel")["result"] == {"cancelled": True}
            rest = list(lines)
            stream.close()
            assert rest[-1]["done"] is True, rest
            assert flow.sc.rpc("workflow.run.get", {"id": run_id})["result"]["status"] != "running"
            copy = flow.runs / run_id / "inputs" / "notes.txt"
            seen["copied" if copy.exists() else "not copied"] += 1
            if min(seen.values()) >= 150:
                break
    assert min(seen.values()) >= 5, seen
