#!/usr/bin/env python3
"""A static web host on which the next publish lands mid-update.

Usage: swapping_http_server.py PORT FOLDER

Serves FOLDER on 127.0.0.1:PORT, as any static host does. Where
FOLDER/NAME.next stands beside a repository FOLDER/NAME, the first request
for an InRelease under /NAME/ is answered from NAME as it was, and before
the answer leaves, NAME.next takes NAME's place (NAME goes to NAME.before):
every later request of the same apt-get update meets the next publish.
Each swap is logged as "swapped NAME".
"""
import http.server
import os
import sys
import threading

lock = threading.Lock()


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        parts = self.path.split("?", 1)[0].strip("/").split("/")
        name = parts[0] if parts else ""
        base = self.directory
        nxt = os.path.join(base, name + ".next")
        if parts[-1] == "InRelease" and name and not name.endswith(".next"):
            with lock:
                if os.path.isdir(nxt):
                    path = os.path.join(base, *parts)
                    try:
                        with open(path, "rb") as f:
                            body = f.read()
                            modified = os.fstat(f.fileno()).st_mtime
                    except OSError:
                        body = None
                    before = os.path.join(base, name + ".before")
                    os.rename(os.path.join(base, name), before)
                    os.rename(nxt, os.path.join(base, name))
                    self.log_message("swapped %s", name)
                    if body is None:
                        self.send_error(404)
                        return
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(len(body)))
                    # As the host served it: apt's next If-Modified-Since
                    # is this file's time, which the next publish's passes.
                    self.send_header("Last-Modified", self.date_time_string(modified))
                    self.end_headers()
                    self.wfile.write(body)
                    return
        super().do_GET()


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    handler = lambda *a, **k: Handler(*a, directory=folder, **k)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
