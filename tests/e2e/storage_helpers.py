"""Helpers shared by the storage-backed command tests: JSON-RPC answers and sqlite3 reads."""

import json
import sqlite3
import subprocess


def sql(db, statement):
    """Runs one statement with the sqlite3 program; its output lines."""
    r = subprocess.run(["sqlite3", str(db), statement], capture_output=True, text=True, timeout=10)
    assert r.returncode == 0, r.stderr
    return r.stdout.splitlines()


def row_in_file(db, run_id):
    """The run's row as the database file holds it (not through the sidecar, whose reads catch
    the row up first); None when there is none."""
    conn = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10)
    try:
        found = conn.execute("SELECT content FROM workflow_runs WHERE id = ?", (run_id,)).fetchone()
    finally:
        conn.close()
    return json.loads(found[0]) if found else None


def result(response):
    assert "error" not in response, response
    return response["result"]


def error(response):
    assert "result" not in response, response
    return response["error"]
