"""Folders nested hundreds of levels deep, their paths far past the system's 4,096 bytes: the
code graph and a watch cost memory in step with the number of entries, not with the square of
the depth, and a file that deep is read like any other (through its folder, never by its whole
path). The trees are made relative to each parent's descriptor, as nothing else reaches them."""

import os
import pathlib
import subprocess
import tempfile
import time

import pytest

from process_memory import status_mib
from storage_helpers import result

# 600 levels of 200-byte names: the deepest path holds 120,000 bytes. Held as one path per
# level, that tree cost several hundred MB; walked in step with its entries, a few.
DEPTH = 600
NAME = "n" * 200
GROWTH_MB = 40



def open_chain(root, depth):
    """A descriptor on the folder `depth` levels of NAME below `root`, opened level by level."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(depth):
        sub = os.open(NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = sub
    return fd


def make_chain(root, depth, files):
    """`depth` nested folders below `root` with `files` ({name: text}) in the deepest; the
    deepest folder's path."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir(NAME, dir_fd=fd)
            sub = os.open(NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = sub
        for name, text in files.items():
            write_at(fd, name, text)
    finally:
        os.close(fd)
    return os.path.join(str(root), *[NAME] * depth)


def write_at(folder_fd, name, text):
    f = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=folder_fd)
    try:
        os.write(f, text.encode())
    finally:
        os.close(f)


@pytest.fixture
def deep_sidecar(sidecar_factory):
    # The instrumented build holds freed memory back (256 MB by default): less here, so that
    # the peak shows what the walk keeps.
    asan = os.environ.get("ASAN_OPTIONS", "")
    return sidecar_factory(env={"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=4"})


@pytest.fixture
def deep_root(tmp_path):
    # In memory where there is such a folder: removing hundreds of folders from a disk under
    # load takes seconds.
    base = pathlib.Path(tempfile.mkdtemp(dir="/dev/shm")) if os.path.isdir("/dev/shm") else tmp_path
    root = base / "ws"
    root.mkdir()
    yield root
    # rm goes down by descriptors; Python's rmtree recurses once per level.
    subprocess.run(["rm", "-rf", str(base if base != tmp_path else root)], check=False)


def test_graph_build_reads_a_file_past_the_path_limit_in_memory_linear_in_entries(deep_sidecar, deep_root):
    deepest = make_chain(deep_root, DEPTH, {"deep.py": "def f():\n    pass\n"})
    (deep_root / "top.py").write_text("def g():\n    pass\n")
    before = status_mib(deep_sidecar.proc.pid, "VmHWM")
    built = result(deep_sidecar.rpc("graph.build", {"workspace_root": str(deep_root)}))
    grown = status_mib(deep_sidecar.proc.pid, "VmHWM") - before
    # Each file gives its file node and its function.
    assert built["nodeCount"] == 4
    got = result(deep_sidecar.rpc("graph.query_subgraph", {"target": "f", "depth": 0}))
    assert [n["filePath"] for n in got["nodes"]] == [deepest + "/deep.py"]
    assert grown < GROWTH_MB, f"graph.build grew the peak by {grown:.0f} MB"


def test_a_watch_on_a_deep_tree_costs_memory_linear_in_entries_and_reports_its_depths(deep_sidecar, deep_root):
    deepest = make_chain(deep_root, DEPTH, {})
    before = status_mib(deep_sidecar.proc.pid, "VmHWM")
    assert result(deep_sidecar.rpc("source.watch", {"id": "deep", "path": str(deep_root)})) == {"watching": "deep"}
    grown = status_mib(deep_sidecar.proc.pid, "VmHWM") - before
    assert grown < GROWTH_MB, f"source.watch grew the peak by {grown:.0f} MB"

    # A file written at the bottom, and a folder made there later (watched as it comes), each
    # report their whole path.
    fd = open_chain(deep_root, DEPTH)
    try:
        write_at(fd, "a.txt", "x")
        os.mkdir("later", dir_fd=fd)
        later = os.open("later", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    finally:
        os.close(fd)
    want = {deepest + "/a.txt", deepest + "/later"}
    seen = set()
    deadline = time.monotonic() + 10
    while not want <= seen and time.monotonic() < deadline:
        time.sleep(0.3)
        seen |= {e["path"] for e in result(deep_sidecar.rpc("source.poll"))}
    assert want <= seen
    try:
        write_at(later, "b.txt", "x")
    finally:
        os.close(later)
    want = deepest + "/later/b.txt"
    deadline = time.monotonic() + 10
    while want not in seen and time.monotonic() < deadline:
        time.sleep(0.3)
        seen |= {e["path"] for e in result(deep_sidecar.rpc("source.poll"))}
    assert want in seen
    assert status_mib(deep_sidecar.proc.pid, "VmHWM") - before < GROWTH_MB
    assert result(deep_sidecar.rpc("source.unwatch", {"id": "deep"})) == {"unwatched": "deep"}
