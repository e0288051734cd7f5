"""The worktree.* commands from the wire, on real git repositories."""

import os
import shutil
import subprocess
import time

import pytest

from storage_helpers import error, result
from watch_support import assert_reported_while_changing, poll_beside

GIT_ENV = {**os.environ, "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.invalid",
           "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@example.invalid",
           "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null"}


def git(repo, *args):
    ran = subprocess.run(["git", *args], cwd=repo, env=GIT_ENV, capture_output=True, text=True, timeout=30)
    assert ran.returncode == 0, ran.stderr
    return ran.stdout.strip()


def make_repo(folder):
    folder.mkdir(parents=True)
    git(folder, "init", "-q", "-b", "main")
    git(folder, "commit", "-q", "--allow-empty", "-m", "first")
    return folder


@pytest.fixture
def repo(tmp_path):
    return make_repo(tmp_path / "repo")


def entries(sc, repo):
    return result(sc.rpc("worktree.list", {"path": str(repo)}))["worktrees"]


def entry(path, head, branch, is_main=False, locked=False):
    return {"path": os.path.realpath(path), "head": head[:8], "branch": branch, "isMain": is_main,
            "locked": locked}


def test_add_by_branch_by_commit_and_by_path_alone_then_list(sidecar, repo, tmp_path):
    sha = git(repo, "rev-parse", "HEAD")
    git(repo, "branch", "feat")
    add = lambda path, **kw: sidecar.rpc("worktree.add", {"repo_root": str(repo), "worktree_path": path, **kw})
    assert result(add("../wt-feat", branch="feat")) == {"added": "../wt-feat"}
    assert result(add(str(tmp_path / "wt-commit"), branch=sha)) == {"added": str(tmp_path / "wt-commit")}
    assert result(add("../wt-new", branch=None)) == {"added": "../wt-new"}
    git(repo, "worktree", "lock", "--reason", "on a stick", str(tmp_path / "wt-commit"))
    # git lists the linked worktrees by the names of their folders.
    assert entries(sidecar, repo) == [
        entry(repo, sha, "main", is_main=True),
        entry(tmp_path / "wt-commit", sha, None, locked=True),
        entry(tmp_path / "wt-feat", sha, "feat"),
        entry(tmp_path / "wt-new", sha, "wt-new"),
    ]


def test_a_worktree_path_holding_blank_lines_and_field_names_lists_as_itself(sidecar, repo, tmp_path):
    forged = tmp_path / "wt-nl\n\nworktree /etc\nbranch refs/heads/evil"
    git(repo, "worktree", "add", "-q", "-b", "side", str(forged))
    sha = git(repo, "rev-parse", "HEAD")
    assert entries(sidecar, repo) == [entry(repo, sha, "main", is_main=True), entry(forged, sha, "side")]


def test_remove_is_refused_for_untracked_files_then_done(sidecar, repo, tmp_path):
    git(repo, "worktree", "add", "-q", str(tmp_path / "wt"))
    (tmp_path / "wt" / "scratch.txt").write_text("x")
    err = error(sidecar.rpc("worktree.remove", {"repo_root": str(repo), "worktree_path": "../wt"}))
    assert err["code"] == -32603
    assert err["message"].startswith("git failed: fatal: '../wt' contains modified or untracked files"), err
    assert err["message"].endswith("\n")
    assert len(entries(sidecar, repo)) == 2
    (tmp_path / "wt" / "scratch.txt").unlink()
    assert result(sidecar.rpc("worktree.remove", {"repo_root": str(repo), "worktree_path": "../wt"})) == {
        "removed": "../wt"}
    assert [e["path"] for e in entries(sidecar, repo)] == [os.path.realpath(repo)]


def test_values_beginning_with_a_dash_are_never_options(sidecar, repo, tmp_path):
    sha = git(repo, "rev-parse", "HEAD")
    # As a branch, "--detach" names a commit that does not exist: nothing is made.
    err = error(sidecar.rpc("worktree.add", {"repo_root": str(repo), "worktree_path": "../wt", "branch": "--detach"}))
    assert err == {"code": -32603, "message": "git failed: fatal: invalid reference: --detach\n"}
    assert not (tmp_path / "wt").exists()
    # As a path, "--detach" is the folder's name, not a request for a worktree named after the commit.
    assert result(sidecar.rpc("worktree.add", {"repo_root": str(repo), "worktree_path": "--detach",
                                               "branch": sha})) == {"added": "--detach"}
    assert (repo / "--detach" / ".git").is_file()
    assert not (repo / sha).exists()
    assert [e["path"] for e in entries(sidecar, repo)][1] == os.path.realpath(repo / "--detach")
    assert result(sidecar.rpc("worktree.remove", {"repo_root": str(repo), "worktree_path": "--detach"})) == {
        "removed": "--detach"}
    assert not (repo / "--detach").exists()


def test_git_failures(sidecar, tmp_path):
    (tmp_path / "plain").mkdir()
    err = error(sidecar.rpc("worktree.list", {"path": str(tmp_path / "plain")}))
    assert err["code"] == -32603
    assert err["message"].startswith("git failed: fatal: not a git repository"), err
    err = error(sidecar.rpc("worktree.list", {"path": str(tmp_path / "nowhere")}))
    assert err == {"code": -32603, "message": "git spawn failed: No such file or directory"}


@pytest.mark.parametrize("method, params, message", [
    ("worktree.add", None, "invalid type: null, expected struct AddParams"),
    ("worktree.add", {"repo_root": "/r"}, "missing field `worktree_path`"),
    ("worktree.add", {"repo_root": "/r", "worktree_path": "w", "branch": 1},
     "invalid type: integer `1`, expected a string"),
    ("worktree.list", {}, "missing field `path`"),
    ("worktree.remove", ["/r"], "invalid length 1, expected struct RemoveParams with 2 elements"),
    ("worktree.watch", {"path": "/r"}, "missing field `repo_root`"),
])
def test_params_are_checked(sidecar, method, params, message):
    err = error(sidecar.rpc(method, params) if params is not None else sidecar.rpc(method))
    assert (err["code"], err["message"]) == (-32602, message)


def poll_after_changes(sc, seconds=7.0):
    """Polls until a change shows or time is up; then lets the rest of the same git
    operation's batches arrive and drains them too."""
    deadline = time.time() + seconds
    while True:
        if result(sc.rpc("worktree.poll", {"any": "thing"}))["changed"]:
            time.sleep(1.2)
            sc.rpc("worktree.poll")
            return True
        if time.time() > deadline:
            return False
        time.sleep(0.2)


def quiet_poll(sc, seconds=1.3):
    time.sleep(seconds)
    return result(sc.rpc("worktree.poll"))["changed"]


def test_watch_poll_and_unwatch(sidecar, repo, tmp_path):
    assert result(sidecar.rpc("worktree.poll")) == {"changed": False}
    assert result(sidecar.rpc("worktree.unwatch")) == {"unwatched": "corvane-worktrees"}
    assert result(sidecar.rpc("worktree.watch", {"repo_root": str(repo)})) == {"watching": "corvane-worktrees"}

    git(repo, "commit", "-q", "--allow-empty", "-m", "second")
    assert poll_after_changes(sidecar)
    assert quiet_poll(sidecar, 0.2) is False  # drained

    # A change of the index alone is no worktree change, and is consumed all the same.
    (repo / ".git" / "index").touch()
    (repo / ".git" / "description").write_text("d")
    assert quiet_poll(sidecar) is False
    assert result(sidecar.rpc("source.poll")) == []

    # The id is taken while the watch lives.
    err = error(sidecar.rpc("source.watch", {"id": "corvane-worktrees", "path": str(tmp_path)}))
    assert err == {"code": 1002, "message": "watch 'corvane-worktrees' already exists"}

    # A folder without .git fails and leaves the watch in place.
    (tmp_path / "plain").mkdir()
    assert error(sidecar.rpc("worktree.watch", {"repo_root": str(tmp_path / "plain")})) == {
        "code": -32602, "message": f".git not found under {tmp_path / 'plain'}"}
    # So does a path that holds a NUL, though the text before it names the watched repository.
    assert error(sidecar.rpc("worktree.watch", {"repo_root": f"{repo}\u0000junk"})) == {
        "code": -32602, "message": f".git not found under {repo}\u0000junk"}
    git(repo, "worktree", "add", "-q", str(tmp_path / "wt"))
    assert poll_after_changes(sidecar)

    # A linked worktree's .git file counts, and the new watch replaces the old one.
    assert result(sidecar.rpc("worktree.watch", {"repo_root": str(tmp_path / "wt")})) == {
        "watching": "corvane-worktrees"}
    other = make_repo(tmp_path / "other")
    assert result(sidecar.rpc("worktree.watch", {"repo_root": str(other)})) == {"watching": "corvane-worktrees"}
    git(repo, "commit", "-q", "--allow-empty", "-m", "third")
    assert quiet_poll(sidecar) is False
    git(other, "commit", "-q", "--allow-empty", "-m", "o2")
    assert poll_after_changes(sidecar)

    assert result(sidecar.rpc("worktree.unwatch", None)) == {"unwatched": "corvane-worktrees"}
    git(other, "commit", "-q", "--allow-empty", "-m", "o3")
    assert quiet_poll(sidecar) is False


def test_commits_without_pause_are_reported_while_they_go_on(sidecar, repo):
    result(sidecar.rpc("worktree.watch", {"repo_root": str(repo)}))

    def commit():
        git(repo, "commit", "-q", "--allow-empty", "-m", "again")

    hits = poll_beside(commit, lambda: result(sidecar.rpc("worktree.poll"))["changed"], every=0.5)
    assert_reported_while_changing(hits, every=0.5)


def test_poll_drains_the_queue_of_every_watch(sidecar, tmp_path):
    (tmp_path / "w").mkdir()
    result(sidecar.rpc("source.watch", {"id": "mine", "path": str(tmp_path / "w")}))
    (tmp_path / "w" / "notes.txt").write_text("x")
    assert quiet_poll(sidecar) is False
    (tmp_path / "w" / "ORIG_HEAD").write_text("x")
    assert poll_after_changes(sidecar)
    assert result(sidecar.rpc("source.poll")) == []


def test_a_watch_whose_git_folder_is_removed_and_made_again_goes_on(sidecar, repo):
    result(sidecar.rpc("worktree.watch", {"repo_root": str(repo)}))
    shutil.rmtree(repo / ".git")
    assert poll_after_changes(sidecar)
    git(repo, "init", "-q", "-b", "main")
    git(repo, "commit", "-q", "--allow-empty", "-m", "again")
    assert poll_after_changes(sidecar)


def test_changes_lost_to_a_flood_count_as_a_change(sidecar, repo):
    # Past the queue's bound the events are not kept one by one; any of them may have been a
    # worktree change.
    result(sidecar.rpc("worktree.watch", {"repo_root": str(repo)}))
    objects = repo / ".git" / "objects" / "zz"
    objects.mkdir()
    for i in range(12_000):
        (objects / f"o{i:05}").write_bytes(b"")
    # Nobody polls while the flood waits out its quiet time: polls beside it would drain the
    # queue before it overflows.
    time.sleep(1.0)
    assert poll_after_changes(sidecar, seconds=15.0)
