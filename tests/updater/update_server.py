#!/usr/bin/env python3
"""The update server of the restart test, on 127.0.0.1: serves the files of a folder, except that
a file under /drip/ is announced whole and then sent one byte every 0.2 s, at most 600 bytes (a
server that drips; the loop ends with them or when the client goes). Prints the port as Python's
http.server does. Usage: update_server.py FOLDER"""
import functools
import http.server
import os
import sys
import time

MAX_DRIPS = 600


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if not self.path.startswith("/drip/"):
            return super().do_GET()
        path = self.translate_path(self.path)
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            for byte in body[:MAX_DRIPS]:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(0.2)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True


def main():
    handler = functools.partial(Handler, directory=os.path.abspath(sys.argv[1]))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print(f"Serving HTTP on 127.0.0.1 port {server.server_address[1]} (update server) ...", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
