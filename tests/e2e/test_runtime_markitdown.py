"""runtime.ensureMarkitdown from the wire: the launcher files it writes, the interpreter tests
behind them, and running a written launcher."""

import json
import os
import pathlib
import shutil
import stat
import subprocess
import time

import pytest

from conftest import HARNESS_BIN
from runtime_support import PRINT_ARGS, search_path, stub
from storage_helpers import error, result

MARKITDOWN_MISSING = 'MarkItDown is not available. Install with: pip install "markitdown[pdf,docx,xlsx,pptx]"'


def make_ext(root, converter=True, renderer=True, markitdown="vendor/python/converter",
             pptx="vendor/python/converter"):
    """An extension root with the two scripts (both print their arguments and sys.path) and the
    stub packages in the folders named (relative to the root; None: nowhere)."""
    for present, rel in ((converter, "tools/document-converter/convert.py"),
                         (renderer, "tools/presentation-renderer/render_pptx.py")):
        if present:
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(PRINT_ARGS, root / rel)
    if markitdown:
        stub(root / markitdown, "markitdown")
    if pptx:
        stub(root / pptx, "pptx")
    return root


def quoted(value):
    return "'" + str(value).replace("'", "'\\''") + "'"


def launcher_text(path, python, script):
    return ("#!/usr/bin/env bash\nset -euo pipefail\n"
            f"export PYTHONPATH={quoted(path)}\nexec {quoted(python)} {quoted(script)} \"$@\"\n")


@pytest.fixture
def bin_path(tmp_path):
    return search_path(tmp_path / "bin", tools=("bash",))


def start(sidecar_factory, ext, bin_path, extra=(), **kw):
    args = (["--extension-root", str(ext)] if ext is not None else []) + list(extra)
    return sidecar_factory(args=args, env={"PATH": bin_path, "PYTHONPATH": None}, **kw)


def ensure(sc, storage):
    return sc.rpc("runtime.ensureMarkitdown", {"storageRoot": str(storage)})


def test_writes_both_launchers_byte_for_byte_and_they_run(sidecar_factory, tmp_path, bin_path):
    ext = make_ext(tmp_path / "the 'ext'")
    storage = tmp_path / "it's stored"
    folder = storage / "markitdown-converter"
    libs = stub(folder / "libs", "markitdown").parent
    sc = start(sidecar_factory, ext, bin_path)
    assert result(ensure(sc, storage)) == {
        "converterPath": str(folder / "markitdown-converter"),
        "rendererPath": str(folder / "presentation-renderer"),
    }
    conv_dir, rend_dir, vendor_conv = (ext / "tools/document-converter", ext / "tools/presentation-renderer",
                                       ext / "vendor/python/converter")
    converter = folder / "markitdown-converter"
    renderer = folder / "presentation-renderer"
    assert converter.read_text() == launcher_text(f"{conv_dir}:{vendor_conv}:{libs}", "python3",
                                                  conv_dir / "convert.py")
    assert renderer.read_text() == launcher_text(f"{rend_dir}:{vendor_conv}:{libs}", "python3",
                                                 rend_dir / "render_pptx.py")
    assert "it'\\''s stored" in converter.read_text()
    for launcher, script, first in ((converter, conv_dir / "convert.py", conv_dir),
                                    (renderer, rend_dir / "render_pptx.py", rend_dir)):
        assert stat.S_IMODE(launcher.stat().st_mode) == 0o755
        ran = subprocess.run([str(launcher), "a b", "it's"], capture_output=True, text=True, timeout=30,
                             env={"PATH": bin_path})
        assert ran.returncode == 0, ran.stderr
        out = json.loads(ran.stdout)
        assert out["script"] == str(script)
        assert out["argv"] == ["a b", "it's"]
        assert {str(first), str(vendor_conv), str(libs)} <= set(out["path"])

    # A second call rewrites both and resets their mode.
    converter.write_text("old")
    converter.chmod(0o600)
    renderer.chmod(0o700)
    assert result(ensure(sc, storage))["rendererPath"] == str(renderer)
    assert converter.read_text().startswith("#!/usr/bin/env bash\n")
    assert stat.S_IMODE(converter.stat().st_mode) == 0o755
    assert stat.S_IMODE(renderer.stat().st_mode) == 0o755


@pytest.mark.parametrize("name", ["markitdown-converter", "presentation-renderer"])
def test_a_link_at_a_launchers_path_is_replaced_not_written_through(sidecar_factory, tmp_path, bin_path, name):
    ext = make_ext(tmp_path / "ext")
    storage = tmp_path / "s"
    folder = storage / "markitdown-converter"
    folder.mkdir(parents=True)
    victim = tmp_path / "victim"
    victim.write_text("keep me")
    victim.chmod(0o600)
    (folder / name).symlink_to(victim)
    sc = start(sidecar_factory, ext, bin_path)
    result(ensure(sc, storage))
    assert victim.read_text() == "keep me" and stat.S_IMODE(victim.stat().st_mode) == 0o600
    launcher = folder / name
    assert not launcher.is_symlink()
    assert launcher.read_text().startswith("#!/usr/bin/env bash\n")
    assert stat.S_IMODE(launcher.stat().st_mode) == 0o755
    assert sorted(os.listdir(folder)) == sorted(["markitdown-converter", "presentation-renderer"])


def test_a_folder_name_that_is_not_utf8_reaches_python_as_its_bytes(sidecar_factory, tmp_path, bin_path):
    ext = make_ext(pathlib.Path(os.fsdecode(bytes(tmp_path) + b"/ext-\xff")))
    storage = tmp_path / "s"
    sc = start(sidecar_factory, ext, bin_path)
    answer = result(ensure(sc, storage))  # MarkItDown was found through the raw path
    assert answer["rendererPath"] is not None
    conv_dir = ext / "tools/document-converter"
    want = launcher_text(f"{conv_dir}:{ext / 'vendor/python/converter'}", "python3", conv_dir / "convert.py")
    launcher = storage / "markitdown-converter" / "markitdown-converter"
    assert launcher.read_bytes() == os.fsencode(want)
    ran = subprocess.run([str(launcher)], capture_output=True, timeout=30, env={"PATH": bin_path})
    assert ran.returncode == 0, ran.stderr


@pytest.mark.parametrize("layout, libs, want", [
    # MarkItDown directly in vendor/python puts that folder on the path, and the converter
    # folder is an entry only when it holds MarkItDown.
    ({"markitdown": "vendor/python", "pptx": "vendor/python"}, None, ["@script", "vendor/python"]),
    ({"markitdown": "vendor/python"}, "empty", ["@script", "vendor/python"]),
    # libs joins only when it holds MarkItDown, and may be the only place that does.
    ({"markitdown": None}, "markitdown", ["@script", "@libs"]),
    ({"markitdown": "vendor/python/converter"}, "markitdown", ["@script", "vendor/python/converter", "@libs"]),
])
def test_search_path_entries(sidecar_factory, tmp_path, bin_path, layout, libs, want):
    kw = {"pptx": None, **layout}
    ext = make_ext(tmp_path / "ext", **kw)
    storage = tmp_path / "s"
    libs_dir = storage / "markitdown-converter" / "libs"
    if libs == "empty":
        libs_dir.mkdir(parents=True)
    elif libs == "markitdown":
        stub(libs_dir, "markitdown")
    sc = start(sidecar_factory, ext, bin_path)
    answer = result(ensure(sc, storage))
    script_dir = ext / "tools/document-converter"
    path = ":".join(str(script_dir) if w == "@script" else str(libs_dir) if w == "@libs" else str(ext / w)
                    for w in want)
    assert (storage / "markitdown-converter" / "markitdown-converter").read_text() == launcher_text(
        path, "python3", script_dir / "convert.py")


def test_python_is_used_when_python3_cannot_import(sidecar_factory, tmp_path):
    bin_path = search_path(tmp_path / "bin", python3="fail", python="ok", tools=("bash",))
    ext = make_ext(tmp_path / "ext")
    sc = start(sidecar_factory, ext, bin_path)
    answer = result(ensure(sc, tmp_path / "s"))
    for key in ("converterPath", "rendererPath"):
        assert "\nexec 'python' '" in open(answer[key]).read()


@pytest.mark.parametrize("kw", [
    {"renderer": False},           # no render_pptx.py
    {"pptx": None},                # python-pptx importable by no candidate
    {"pptx": "tools/presentation-renderer"},  # only on the renderer's own path: not used for the test
])
def test_renderer_is_null_without_its_script_or_python_pptx(sidecar_factory, tmp_path, bin_path, kw):
    ext = make_ext(tmp_path / "ext", **kw)
    sc = start(sidecar_factory, ext, bin_path)
    storage = tmp_path / "s"
    answer = result(ensure(sc, storage))
    assert answer == {"converterPath": str(storage / "markitdown-converter" / "markitdown-converter"),
                      "rendererPath": None}
    assert not (storage / "markitdown-converter" / "presentation-renderer").exists()


def test_renderer_interpreter_is_chosen_with_the_converter_search_path(sidecar_factory, tmp_path, bin_path):
    ext = make_ext(tmp_path / "ext", pptx="tools/document-converter")
    sc = start(sidecar_factory, ext, bin_path)
    answer = result(ensure(sc, tmp_path / "s"))
    rend_dir = ext / "tools/presentation-renderer"
    assert open(answer["rendererPath"]).read() == launcher_text(
        f"{rend_dir}:{ext / 'vendor/python/converter'}", "python3", rend_dir / "render_pptx.py")


@pytest.mark.parametrize("kw, message", [
    ({"converter": False}, "convert.py not found at @ext/tools/document-converter/convert.py"),
    ({"markitdown": None}, MARKITDOWN_MISSING),
])
def test_converter_failures_write_nothing(sidecar_factory, tmp_path, bin_path, kw, message):
    ext = make_ext(tmp_path / "ext", **kw)
    sc = start(sidecar_factory, ext, bin_path)
    storage = tmp_path / "s"
    assert error(ensure(sc, storage)) == {"code": -32602, "message": message.replace("@ext", str(ext))}
    assert sorted(os.listdir(storage / "markitdown-converter")) == []


def test_without_an_interpreter(sidecar_factory, tmp_path):
    bin_path = search_path(tmp_path / "bin", python3=None)
    sc = start(sidecar_factory, make_ext(tmp_path / "ext"), bin_path)
    assert error(ensure(sc, tmp_path / "s")) == {"code": -32602, "message": MARKITDOWN_MISSING}


def test_an_import_test_that_runs_out_of_time_says_so(sidecar_factory, tmp_path):
    # python3 would import MarkItDown, after 45 s; no python beside it. The build that takes
    # --runtime-probe-ms sets the import test's limit (the real one is 30 s).
    bin_path = search_path(tmp_path / "bin", python3="slow", tools=("bash",))
    sc = start(sidecar_factory, make_ext(tmp_path / "ext"), bin_path,
               extra=["--runtime-probe-ms", "2000"], bin=HARNESS_BIN)
    started = time.monotonic()
    assert error(ensure(sc, tmp_path / "s")) == {
        "code": -32602, "message": 'availability check timed out after 2 s: python3 -c "import markitdown"'}
    assert 2 <= time.monotonic() - started < 12
    assert os.listdir(tmp_path / "s" / "markitdown-converter") == []


def test_a_relative_storage_root_is_under_the_working_folder(sidecar_factory, tmp_path, bin_path):
    sc = start(sidecar_factory, make_ext(tmp_path / "ext"), bin_path)
    answer = result(sc.rpc("runtime.ensureMarkitdown", {"storageRoot": "rel"}))
    assert answer["converterPath"] == "rel/markitdown-converter/markitdown-converter"
    assert (sc.tmp / "rel" / "markitdown-converter" / "markitdown-converter").is_file()


def test_params_and_a_missing_extension_root(sidecar_factory, tmp_path, bin_path):
    sc = start(sidecar_factory, make_ext(tmp_path / "ext"), bin_path)
    for params, message in ((None, "invalid type: null, expected struct EnsureMarkitdownParams"),
                            ({}, "missing field `storageRoot`"),
                            ({"storageRoot": 3}, "invalid type: integer `3`, expected a string")):
        err = error(sc.rpc("runtime.ensureMarkitdown", params) if params is not None
                    else sc.rpc("runtime.ensureMarkitdown"))
        assert (err["code"], err["message"]) == (-32602, message)
    bare = start(sidecar_factory, None, bin_path)
    assert error(ensure(bare, tmp_path / "s")) == {"code": -32602, "message": "--extension-root not configured"}
