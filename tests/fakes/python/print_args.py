#!/usr/bin/python3
"""Stands in for the extension's convert.py and render_pptx.py: prints its arguments and its
module search path as one JSON line."""

import json
import sys

print(json.dumps({"script": __file__, "argv": sys.argv[1:], "path": sys.path}))
