"""Helpers shared by the storage-backed command tests: JSON-RPC answers and sqlite3 reads."""

import subprocess


def sql(db, statement):
    """Runs one statement with the sqlite3 program; its output lines."""
    r = subprocess.run(["sqlite3", str(db), statement], capture_output=True, text=True, timeout=10)
    assert r.returncode == 0, r.stderr
    return r.stdout.splitlines()


def result(response):
    assert "error" not in response, response
    return response["result"]


def error(response):
    assert "result" not in response, response
    return response["error"]
