"""Search-path folders and extension roots for the outside-tool tests.

A search-path folder stands in for the whole PATH of the sidecar (and of a launcher run from a
test): its interpreters are shims to the absolute interpreter running the tests, so neither the
machine's own PATH nor a slow version-manager shim on it plays a part.
"""

import os
import pathlib
import shutil
import sys

FAKES = pathlib.Path(os.environ.get("CORVANE_SOURCE_DIR", "")) / "tests" / "fakes"
FAKE_GRAPHIFY = FAKES / "graphify" / "fake_graphify.py"
PRINT_ARGS = FAKES / "python" / "print_args.py"
PYTHON = os.path.realpath(sys.executable)


def _script(path, text):
    path.write_text(text, encoding="utf-8")
    path.chmod(0o755)


def search_path(folder, python3="ok", python=None, graphify=False, tools=()):
    """Fills `folder` and returns it as PATH text.

    python3 / python: "ok" (the real interpreter), "fail" (every run exits 1), "hang"
    (--version never ends; anything else runs), "slow" (every run ends after 45 s, with the
    real interpreter's answer), or None (absent). graphify=True puts the fake
    graphify program there. `tools` are system programs linked in by name (bash, git, ...).
    """
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for name, kind in (("python3", python3), ("python", python)):
        if kind == "ok":
            (folder / name).symlink_to(PYTHON)
        elif kind == "fail":
            _script(folder / name, "#!/bin/sh\nexit 1\n")
        elif kind == "hang":
            _script(folder / name, '#!/bin/sh\n[ "$1" = --version ] && exec /bin/sleep 600\n'
                                   f'exec {PYTHON} "$@"\n')
        elif kind == "slow":
            _script(folder / name, f'#!/bin/sh\n/bin/sleep 45\nexec {PYTHON} "$@"\n')
    if graphify:
        (folder / "graphify").symlink_to(FAKE_GRAPHIFY)
    for tool in tools:
        (folder / tool).symlink_to(shutil.which(tool, path="/usr/bin:/bin"))
    return str(folder)


def ship_graphify(root, layout, converter=False):
    """Puts the fake graphify under root/vendor/python in a shipped layout: "flat" (a package
    graphify/), "installed" (a module beside graphify-0.1.dist-info) or "nested"
    (graphify/graphify/). converter=True adds the MarkItDown stub in vendor/python/converter."""
    vendor = pathlib.Path(root) / "vendor" / "python"
    vendor.mkdir(parents=True, exist_ok=True)
    if layout == "flat":
        package = vendor / "graphify"
    elif layout == "nested":
        package = vendor / "graphify" / "graphify"
    elif layout == "installed":
        (vendor / "graphify-0.1.dist-info").mkdir()
        shutil.copy(FAKE_GRAPHIFY, vendor / "graphify.py")
        package = None
    else:
        raise ValueError(layout)
    if package is not None:
        package.mkdir(parents=True)
        (package / "__init__.py").write_text("", encoding="utf-8")
        shutil.copy(FAKE_GRAPHIFY, package / "__main__.py")
    if converter:
        stub(vendor / "converter", "markitdown")
    return vendor


def stub(folder, package):
    """Copies the stub package `package` ("markitdown" or "pptx") into `folder`."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copytree(FAKES / "python" / package, folder / package)
    return folder / package


def log_lines(path):
    """The calls the fake graphify logged, oldest first."""
    import json
    path = pathlib.Path(path)
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]
