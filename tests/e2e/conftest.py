"""Black-box harness: starts the real corvane-sidecar binary and speaks HTTP to it.

Every tests/e2e/test_*.py runs as its own ctest entry inside a fresh user+network namespace
where only loopback is up, so a test may own any 127.0.0.1 port (a fake model server on
11434, say). Only the standard library and pytest are used. The binary comes from the
environment variable CORVANE_SIDECAR_BIN; the source tree from CORVANE_SOURCE_DIR.

Fixtures
--------
sidecar_factory(...) -> Sidecar
    Starts a sidecar and waits for its port file. Keyword arguments (all optional):
      args=[...]          extra command-line arguments (e.g. ["--extension-root", path])
      env={...}           extra environment (e.g. {"SPDLOG_LEVEL": "info"}); a value of None
                          removes the variable
      secret="..."        the --secret value; default a fresh random token; None: no --secret
      socket=True         also serve a Unix socket at <tmp>/run/sidecar.sock (or socket="path")
      db_path="..."       the --db-path value; default <tmp>/data/data.db
      port=0              the --port value
      port_file="..."     the --port-file path; default <tmp>/port
      cwd=path            working directory (default the sidecar's temporary folder)
      bin="..."           another build of the process (e.g. HARNESS_BIN, the mcp_harness)
      stdin=True          give the process a pipe as standard input (.proc.stdin)
      wrapper=[...]       a command put in front of the binary (e.g. ["bash", "-c",
                          'ulimit -f 64; exec "$@"', "sh"], or DROP_DAC below)
      stdout_pipe=True    standard output is a pipe the test reads, or never reads
                          (.proc.stdout, unbuffered); .stdout() then holds nothing, and
                          the socket is waited for by its file
    Every sidecar gets its own temporary folder with HOME, XDG_DATA_HOME, XDG_CONFIG_HOME
    and XDG_CACHE_HOME beneath it. All sidecars are killed at teardown.
sidecar -> Sidecar
    One sidecar started with the defaults.
run_sidecar(args, env=None, timeout=10, cwd=None) -> subprocess.CompletedProcess
    Runs the binary to completion with the given arguments (no defaults added) in a
    temporary HOME; for tests of start-up failures and exit statuses. stdout/stderr are text.
tmp_home -> pathlib.Path
    The temporary HOME that run_sidecar uses (its XDG_* folders lie below it).

Sidecar
-------
  .port, .secret, .tmp, .home, .data_home, .config_home, .cache_home, .db_path,
  .port_file, .socket_path (None without a socket), .proc (subprocess.Popen)
  .rpc(method, params=<absent>, id=1, token=<own>, via="tcp") -> dict
      POSTs a JSON-RPC request to /rpc and returns the parsed response; asserts HTTP 200.
      Pass id=NO_ID to leave "id" out; params is left out unless given.
  .request(method, path, body=None, headers=None, token=<own>, via="tcp") -> Response
      Any HTTP request. `headers` is a dict or a list of (name, value) pairs (repeats kept);
      `body` is bytes, str, or a JSON-able object (then Content-Type: application/json is
      added unless given). token=None sends no x-sidecar-token. via="unix" uses the socket.
  .post_json(path, obj, **kw) -> Response      request("POST", path, obj, **kw)
  .stream(path, obj, **kw) -> (Response, [parsed NDJSON lines])
      POSTs a JSON body and reads the whole chunked NDJSON answer.
  .open_stream(path, obj, **kw) -> OpenStream
      Like stream() but incremental: .status, .headers, .header(name), .lines() yields each
      parsed NDJSON line as it arrives, .close() drops the connection (the client going away).
  .raw(data: bytes, via="tcp", responses=1) -> [Response]
      Sends bytes as they are on one connection and reads that many responses (pipelining,
      chunked bodies, malformed requests). An "{token}" in the data is replaced by the secret.
  .connect(via="tcp") -> socket.socket  a connected socket for tests that pace their writes
  .stdout() / .stderr() -> str           what the process wrote so far
  .wait_for_log(text, timeout=5) -> str  waits until stdout holds `text`, returns stdout
  .kill() -> int                         SIGKILL and wait; returns the exit status
  .wait(timeout=5) -> int                waits for the process to end on its own

Response: .status, .reason, .headers (list of (name, value)), .body (bytes),
  .header(name) (first value or None, case-insensitive), .header_all(name), .text, .json()
"""

import http.client
import io
import json
import os
import pathlib
import re
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

BIN = os.environ.get("CORVANE_SIDECAR_BIN", "")
HARNESS_BIN = os.environ.get("CORVANE_MCP_HARNESS_BIN", "")
SOURCE_DIR = os.environ.get("CORVANE_SOURCE_DIR", "")
NO_ID = object()
STARTUP_WAIT_S = 60
# A wrapper= that makes file modes bind the process as they bind an unprivileged user. Only uid
# 0 exists in a test's namespace, so instead of a change of user the process loses the two
# capabilities that let root read past file modes.
DROP_DAC = ["setpriv", "--bounding-set=-dac_override,-dac_read_search",
            "--inh-caps=-dac_override,-dac_read_search", "--"]
_ABSENT = object()
# What AddressSanitizer and UBSan write to standard error before they stop an instrumented
# build (scripts/test.sh --sanitize). A report in any process the harness started fails the
# test, even one that happened after the test's last request.
_SANITIZER_REPORT = re.compile(r"ERROR: (AddressSanitizer|LeakSanitizer)|^\S+:\d+:\d+: runtime error:", re.M)


def sanitizer_report(text):
    """The report in `text` (at most its first 8000 characters), or None."""
    found = _SANITIZER_REPORT.search(text)
    return text[found.start():found.start() + 8000] if found else None


class Response:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers
        self.body = body

    def header(self, name):
        values = self.header_all(name)
        return values[0] if values else None

    def header_all(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return f"Response({self.status}, {self.headers!r}, {self.body[:200]!r})"


class _KeepOpen(io.BufferedReader):
    def close(self):
        pass


class _SharedReader:
    """Lets several HTTPResponse objects read one connection through one buffer."""

    def __init__(self, sock):
        self._file = _KeepOpen(socket.SocketIO(sock, "rb"))

    def makefile(self, *args, **kwargs):
        return self._file


class OpenStream:
    def __init__(self, conn, resp):
        self._conn = conn
        self._resp = resp
        self.status = resp.status
        self.headers = list(resp.getheaders())

    def header(self, name):
        return next((v for k, v in self.headers if k.lower() == name.lower()), None)

    def lines(self):
        while True:
            line = self._resp.readline()
            if not line:
                return
            if line.strip():
                yield json.loads(line)

    def close(self):
        if self._conn.sock is not None:
            self._conn.sock.shutdown(socket.SHUT_RDWR)
        self._conn.close()


def _read_response(reader, method="POST"):
    resp = http.client.HTTPResponse(reader, method=method)
    resp.begin()
    body = resp.read()
    return Response(resp.status, resp.reason, list(resp.getheaders()), body)


class _UnixConnection(http.client.HTTPConnection):
    def __init__(self, path, timeout):
        super().__init__("localhost", timeout=timeout)
        self._path = path

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(self.timeout)
        s.connect(self._path)
        self.sock = s


def _tmp_env(root, extra=None):
    root = pathlib.Path(root)
    home = root / "home"
    dirs = {
        "HOME": home,
        "XDG_DATA_HOME": home / ".local" / "share",
        "XDG_CONFIG_HOME": home / ".config",
        "XDG_CACHE_HOME": home / ".cache",
    }
    for d in dirs.values():
        d.mkdir(parents=True, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("SPDLOG_LEVEL",)}
    env.update({k: str(v) for k, v in dirs.items()})
    for k, v in (extra or {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = str(v)
    return env, dirs


class Sidecar:
    TIMEOUT = 30

    def __init__(self, tmp, args=(), env=None, secret=_ABSENT, socket=False, db_path=None, port=0, cwd=None,
                 port_file=None, bin=None, stdin=False, wrapper=(), stdout_pipe=False):
        binary = bin if bin is not None else BIN
        if not binary:
            pytest.fail("CORVANE_SIDECAR_BIN (or the binary asked for) is not set")
        self.tmp = pathlib.Path(tmp)
        self.env, dirs = _tmp_env(self.tmp, env)
        self.home = dirs["HOME"]
        self.data_home = dirs["XDG_DATA_HOME"]
        self.config_home = dirs["XDG_CONFIG_HOME"]
        self.cache_home = dirs["XDG_CACHE_HOME"]
        self.secret = secrets.token_hex(16) if secret is _ABSENT else secret
        self.db_path = pathlib.Path(db_path) if db_path else self.tmp / "data" / "data.db"
        self.port_file = pathlib.Path(port_file) if port_file else self.tmp / "port"
        if socket is True:
            self.socket_path = self.tmp / "run" / "sidecar.sock"
        else:
            self.socket_path = pathlib.Path(socket) if socket else None
        cmd = [*wrapper, binary, "--port", str(port), "--port-file", str(self.port_file), "--db-path", str(self.db_path)]
        if self.secret is not None:
            cmd += ["--secret", self.secret]
        if self.socket_path is not None:
            cmd += ["--socket-file", str(self.socket_path)]
        cmd += list(args)
        self._out_path = self.tmp / "stdout.log"
        self._err_path = self.tmp / "stderr.log"
        self._out = open(self._out_path, "wb")
        self._err = open(self._err_path, "wb")
        self._stdout_pipe = stdout_pipe
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE if stdout_pipe else self._out, stderr=self._err,
                                     env=self.env, cwd=str(cwd or self.tmp), bufsize=0)
        self.port = self._wait_for_port()
        if self.socket_path is not None:
            self._wait_for_socket()

    def _wait_for_port(self):
        # Generous: an instrumented build on a loaded machine can take many seconds to start.
        deadline = time.monotonic() + STARTUP_WAIT_S
        while time.monotonic() < deadline:
            try:
                text = self.port_file.read_text()
                if text.isdigit():
                    return int(text)
            except FileNotFoundError:
                pass
            if self.proc.poll() is not None:
                pytest.fail(f"sidecar exited with {self.proc.returncode}\nstdout:\n{self.stdout()}\nstderr:\n{self.stderr()}")
            time.sleep(0.005)
        pytest.fail(f"no port file after {STARTUP_WAIT_S} s\nstdout:\n{self.stdout()}")

    def _wait_for_socket(self):
        deadline = time.monotonic() + STARTUP_WAIT_S
        while time.monotonic() < deadline:
            if self._stdout_pipe:
                # The log is the test's to read: the socket file tells instead.
                if self.socket_path.exists():
                    return
            else:
                out = self.stdout()
                if "sidecar uds listening" in out or "uds listener stopped" in out:
                    return
            time.sleep(0.005)

    # --- HTTP ---

    def connect(self, via="tcp"):
        if via == "unix":
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(self.TIMEOUT)
            s.connect(str(self.socket_path))
        else:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=self.TIMEOUT)
        return s

    def _connection(self, via):
        if via == "unix":
            return _UnixConnection(str(self.socket_path), self.TIMEOUT)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.TIMEOUT)

    def request(self, method, path, body=None, headers=None, token=_ABSENT, via="tcp"):
        pairs = list(headers.items()) if isinstance(headers, dict) else list(headers or [])
        names = {k.lower() for k, _ in pairs}
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
            if "content-type" not in names:
                pairs.append(("Content-Type", "application/json"))
        if isinstance(body, str):
            body = body.encode()
        token = self.secret if token is _ABSENT else token
        if token is not None:
            pairs.append(("x-sidecar-token", token))
        if body is not None and "content-length" not in names and "transfer-encoding" not in names:
            pairs.append(("Content-Length", str(len(body))))
        conn = self._connection(via)
        try:
            conn.putrequest(method, path, skip_accept_encoding=True)
            for k, v in pairs:
                conn.putheader(k, v)
            conn.endheaders()
            if body:
                conn.send(body)
            resp = conn.getresponse()
            data = resp.read()
            return Response(resp.status, resp.reason, list(resp.getheaders()), data)
        finally:
            conn.close()

    def post_json(self, path, obj, **kw):
        return self.request("POST", path, obj, **kw)

    def rpc(self, method, params=_ABSENT, id=1, token=_ABSENT, via="tcp"):
        body = {"jsonrpc": "2.0", "method": method}
        if id is not NO_ID:
            body["id"] = id
        if params is not _ABSENT:
            body["params"] = params
        resp = self.post_json("/rpc", body, token=token, via=via)
        assert resp.status == 200, resp
        return resp.json()

    def stream(self, path, obj, **kw):
        resp = self.post_json(path, obj, **kw)
        lines = [json.loads(line) for line in resp.body.split(b"\n") if line.strip()]
        return resp, lines

    def open_stream(self, path, obj, headers=None, token=_ABSENT, via="tcp"):
        pairs = list(headers.items()) if isinstance(headers, dict) else list(headers or [])
        body = json.dumps(obj).encode() if not isinstance(obj, (bytes, str)) else (
            obj.encode() if isinstance(obj, str) else obj)
        if "content-type" not in {k.lower() for k, _ in pairs}:
            pairs.append(("Content-Type", "application/json"))
        token = self.secret if token is _ABSENT else token
        if token is not None:
            pairs.append(("x-sidecar-token", token))
        conn = self._connection(via)
        conn.putrequest("POST", path, skip_accept_encoding=True)
        for k, v in pairs + [("Content-Length", str(len(body)))]:
            conn.putheader(k, v)
        conn.endheaders()
        conn.send(body)
        return OpenStream(conn, conn.getresponse())

    def raw(self, data, via="tcp", responses=1, method="POST"):
        if isinstance(data, str):
            data = data.encode()
        data = data.replace(b"{token}", (self.secret or "").encode())
        s = self.connect(via)
        try:
            s.sendall(data)
            reader = _SharedReader(s)
            out = []
            for _ in range(responses):
                out.append(_read_response(reader, method))
            return out
        finally:
            s.close()

    # --- process ---

    def stdout(self):
        if self._stdout_pipe:
            return ""
        return self._out_path.read_text(errors="replace")

    def stderr(self):
        return self._err_path.read_text(errors="replace")

    def wait_for_log(self, text, timeout=5):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = self.stdout()
            if text in out:
                return out
            time.sleep(0.01)
        pytest.fail(f"log never showed {text!r}\nstdout:\n{self.stdout()}")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        return self.proc.wait(timeout=10)

    def wait(self, timeout=5):
        return self.proc.wait(timeout=timeout)

    def close(self):
        self.kill()
        if self.proc.stdout is not None:
            self.proc.stdout.close()
        self._out.close()
        self._err.close()


@pytest.fixture
def sidecar_factory():
    started = []
    roots = []

    def start(**kw):
        root = tempfile.mkdtemp(prefix="sidecar-")
        roots.append(root)
        sc = Sidecar(root, **kw)
        started.append(sc)
        return sc

    yield start
    reports = []
    for sc in started:
        sc.close()
        report = sanitizer_report(sc.stderr())
        if report:
            reports.append(report)
    for root in roots:
        shutil.rmtree(root, ignore_errors=True)
    if reports:
        pytest.fail("sanitizer report from a sidecar:\n" + "\n".join(reports))


@pytest.fixture
def sidecar(sidecar_factory):
    return sidecar_factory()


@pytest.fixture
def tmp_home(tmp_path):
    _tmp_env(tmp_path)
    return tmp_path / "home"


@pytest.fixture
def run_sidecar(tmp_path):
    def run(args, env=None, timeout=10, cwd=None):
        full_env, _ = _tmp_env(tmp_path, env)
        done = subprocess.run([BIN, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              env=full_env, timeout=timeout, cwd=str(cwd or tmp_path))
        report = sanitizer_report(done.stderr)
        if report:
            pytest.fail("sanitizer report:\n" + report)
        return done
    return run
