#!/usr/bin/python3
"""The update server the updater tests download from.

    update_server.py http ROOT PORTFILE        files under ROOT; /moved/X redirects to /X
    update_server.py ftp ROOT PORTFILE USER PASSWORD

Listens on a free loopback port, writes it to PORTFILE once ready and serves
until killed. Every HTTP request is appended to ROOT/requests.log with its
Cache-Control header.
"""
import functools
import http.server
import os
import sys


def write_port(portfile, port):
    tmp = portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, portfile)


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
            super().do_GET()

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
