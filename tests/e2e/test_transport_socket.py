"""The Unix-socket listener: same routes and layers as TCP, owner-only socket file."""

import os
import stat

PING = {"jsonrpc": "2.0", "id": 1, "method": "ping"}
VARY = "origin, access-control-request-method, access-control-request-headers"


def test_socket_serves_the_same_routes_and_layers(sidecar_factory):
    sc = sidecar_factory(socket=True)
    assert "sidecar uds listening path=" in sc.stdout()
    assert sc.rpc("ping", via="unix")["result"]["status"] == "ok"
    refused = sc.post_json("/rpc", PING, token=None, via="unix")
    assert refused.status == 401 and refused.body == b""
    assert refused.header_all("vary") == [VARY]
    assert sc.request("OPTIONS", "/rpc", token=None, via="unix").status == 200
    assert sc.request("POST", "/nope", via="unix").status == 404


def test_socket_file_is_owner_only_and_its_folder_is_created(sidecar_factory, tmp_path):
    path = tmp_path / "a" / "b" / "sidecar.sock"
    sc = sidecar_factory(socket=str(path))
    st = os.stat(path)
    assert stat.S_ISSOCK(st.st_mode)
    assert stat.S_IMODE(st.st_mode) == 0o600
    assert sc.rpc("ping", via="unix")["result"]["status"] == "ok"


def test_an_existing_file_at_the_path_is_replaced(sidecar_factory, tmp_path):
    path = tmp_path / "sidecar.sock"
    path.write_text("stale")
    sc = sidecar_factory(socket=str(path))
    assert stat.S_ISSOCK(os.stat(path).st_mode)
    assert sc.rpc("ping", via="unix")["result"]["status"] == "ok"


def test_restart_after_kill_9_reuses_the_path(sidecar_factory, tmp_path):
    path = tmp_path / "sidecar.sock"
    first = sidecar_factory(socket=str(path))
    assert first.rpc("ping", via="unix")["result"]["status"] == "ok"
    first.kill()
    assert path.exists()  # left behind by the crash
    second = sidecar_factory(socket=str(path))
    assert "uds listener stopped" not in second.stdout()
    assert second.rpc("ping", via="unix")["result"]["status"] == "ok"


def test_a_folder_at_the_path_stops_only_the_socket_listener(sidecar_factory, tmp_path):
    path = tmp_path / "sockdir"
    path.mkdir()
    (path / "keep").write_text("x")
    sc = sidecar_factory(socket=str(path))
    out = sc.wait_for_log("uds listener stopped")
    assert f"path={path}" in out and "error=" in out
    assert (path / "keep").exists()
    assert sc.rpc("ping")["result"]["status"] == "ok"
    assert sc.proc.poll() is None


def test_an_empty_folder_at_the_path_is_left_alone(sidecar_factory, tmp_path):
    path = tmp_path / "emptydir"
    path.mkdir()
    sc = sidecar_factory(socket=str(path))
    sc.wait_for_log("uds listener stopped")
    assert path.is_dir()


def test_a_path_too_long_for_a_socket_is_a_listener_warning(sidecar_factory, tmp_path):
    path = tmp_path / ("x" * 120) / "s.sock"
    sc = sidecar_factory(socket=str(path))
    sc.wait_for_log("uds listener stopped")
    assert sc.rpc("ping")["result"]["status"] == "ok"


def test_a_live_socket_of_another_sidecar_is_left_alone(sidecar_factory, tmp_path):
    path = tmp_path / "sidecar.sock"
    first = sidecar_factory(socket=str(path))
    inode = os.stat(path).st_ino
    second = sidecar_factory(socket=str(path))
    out = second.wait_for_log("uds listener stopped")
    assert "Address already in use" in out
    assert second.rpc("ping")["result"]["status"] == "ok"
    assert os.stat(path).st_ino == inode
    assert first.rpc("ping", via="unix")["result"]["status"] == "ok"
