"""The start-up the fake HTTP servers share: bind, tell the test the port, serve until the
process ends. Standard library only; a fake imports it from its own folder."""

import os
from http.server import ThreadingHTTPServer


class FakeServer(ThreadingHTTPServer):
    # A request the fake holds open never keeps the process from ending.
    daemon_threads = True


def write_port(port_file, port):
    # Written whole, so that a reader never sees half a number.
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, port_file)


def serve(server, port_file=None, poll_interval=0.5):
    """Writes the port `server` is bound to into `port_file` (when given) and serves."""
    if port_file:
        write_port(port_file, server.server_address[1])
    try:
        server.serve_forever(poll_interval=poll_interval)
    except KeyboardInterrupt:
        pass


def serve_on_free_port(handler, host, port_file):
    """Binds `host` on a port the system picks and serves `handler` there."""
    serve(FakeServer((host, 0), handler), port_file)
