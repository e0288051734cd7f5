"""The forms a peer may quote a credential in (tests/fakes/credential_echo.py), for the tests
that hold every peer to them: one table of forms, tried against each peer."""

import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(os.environ.get("CORVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
                       / "tests" / "fakes"))

from credential_echo import FORMS, shown  # noqa: E402,F401

# A base64-style key holding "+ / =" and the characters HTML and JSON writers escape.
TOKEN = "t+SECRET/47=&<x"
