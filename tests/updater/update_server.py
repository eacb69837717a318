#!/usr/bin/python3
"""The update server the updater tests download from.

    update_server.py http ROOT PORTFILE        files under ROOT; /moved/X redirects to /X
    update_server.py ftp ROOT PORTFILE USER PASSWORD

Listens on a free loopback port, writes it to PORTFILE once ready and serves
until killed. Every HTTP request is appended to ROOT/requests.log with its
Cache-Control header.

A file beside a served file X, named X + a marker, makes the server behave as
a hostile or broken one does for X:
    X.stall     answers nothing, ever
    X.trickle   sends X at 2 bytes a second
    X.half      announces X whole, sends half of it, then nothing more
    X.nolength  sends X without announcing its length
    X.endless   sends as many filler bytes as the marker file says, without
                announcing a length, and writes how many the client took
                (before it hung up) to X.sent
"""
import functools
import http.server
import os
import sys
import time


def write_port(portfile, port):
    tmp = portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, portfile)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def serve_http(root, portfile):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/moved/"):
                self.send_response(302)
                self.send_header("Location", self.path[len("/moved"):])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write("%s %s\n" % (self.path, self.headers.get("Cache-Control")))
            path = self.translate_path(self.path)
            for marker in ("stall", "trickle", "half", "nolength", "endless"):
                if os.path.exists(path + "." + marker):
                    getattr(self, marker)(path)
                    return
            super().do_GET()

        def head(self, length=None):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if length is not None:
                self.send_header("Content-Length", str(length))
            self.end_headers()
            self.wfile.flush()

        def stall(self, path):
            time.sleep(3600)

        def trickle(self, path):
            data = read(path)
            self.head(len(data))
            try:
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    time.sleep(0.5)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def half(self, path):
            data = read(path)
            self.head(len(data))
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            time.sleep(3600)

        def nolength(self, path):
            self.close_connection = True
            self.head()
            self.wfile.write(read(path))

        def endless(self, path):
            self.close_connection = True
            total = int(read(path + ".endless"))
            block = b"; filler\n" * 6554
            sent = 0
            try:
                self.head()
                while sent < total:
                    self.wfile.write(block)
                    sent += len(block)
            except (BrokenPipeError, ConnectionResetError):
                pass
            tmp = path + ".sent.tmp"
            with open(tmp, "w") as f:
                f.write(str(sent))
            os.rename(tmp, path + ".sent")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
    write_port(portfile, server.server_address[1])
    server.serve_forever()


def serve_ftp(root, portfile, user, password):
    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    logging.disable(logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), handler)
    write_port(portfile, server.address[1])
    server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1] == "http":
        serve_http(sys.argv[2], sys.argv[3])
    else:
        serve_ftp(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
