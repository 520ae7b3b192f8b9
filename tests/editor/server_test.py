"""The timeline editor's server in a real development run: what it refuses
(each with its status, changing nothing), what it serves, the edits it writes
into timeline.txt and their undo, and where it listens."""

import hashlib
import http.client
import json
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from editor_run import DevRun, read_file, tracks_of, write_file  # noqa: E402


def tree_digest(directory):
    """Every file under directory with its bytes' digest."""
    digest = {}
    for root, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            digest[os.path.relpath(path, directory)] = hashlib.sha256(read_file(path)).hexdigest()
    return digest


def raw_request(port, head, body=b"", send_all=True):
    """Sends a request as bytes; the response's status and body."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as connection:
        connection.sendall(head.encode() + (body if send_all else b""))
        if not send_all:
            connection.sendall(body)
        response = b""
        while b"\r\n\r\n" not in response or not _complete(response):
            chunk = connection.recv(65536)
            if not chunk:
                break
            response += chunk
    status = int(response.split(b" ", 2)[1]) if response.startswith(b"HTTP/1.1 ") else None
    return status, response.partition(b"\r\n\r\n")[2]


def _complete(response):
    head, _, body = response.partition(b"\r\n\r\n")
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            return len(body) >= int(line.split(b":")[1])
    return True


class Refusals(unittest.TestCase):
    """One run: every refused request leaves the data tree as it was."""

    @classmethod
    def setUpClass(cls):
        cls.run_ = DevRun("--dev", "--window", "160x90")
        cls.timeline_bytes = read_file(cls.run_.timeline)

    @classmethod
    def tearDownClass(cls):
        cls.run_.stop()

    def request(self, method, path, headers=None, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.run_.port, timeout=20)
        all_headers = {"Host": f"127.0.0.1:{self.run_.port}"}
        all_headers.update(headers or {})
        connection.request(method, path, body=body, headers=all_headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, data, response

    def assertUnchanged(self, before):
        self.assertEqual(tree_digest(os.path.join(self.run_.dir, "data")), before)

    def test_refused_requests_get_their_status_and_change_nothing(self):
        run = self.run_
        port = run.port
        token = run.token
        edit = json.dumps({"type": "edit", "ops": [{"op": "delete", "track": "scene", "row": 0}]})
        websocket = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
                     "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}
        cases = [
            ("no token", "GET", "/api/state", {}, None, 401),
            ("wrong token", "GET", "/api/state?token=" + "0" * len(token), {}, None, 401),
            ("token of another length", "GET", f"/api/state?token={token}0", {}, None, 401),
            ("edit without token", "POST", "/api/command", {}, edit, 401),
            ("edit with a wrong token header", "POST", "/api/command", {"X-Editor-Token": "x"}, edit, 401),
            ("socket without token", "GET", "/ws", websocket, None, 401),
            ("foreign Origin", "POST", f"/api/command?token={token}", {"Origin": "http://example.com"}, edit, 403),
            ("foreign Origin on the page", "GET", "/", {"Origin": "http://evil.test"}, None, 403),
            ("null Origin", "GET", f"/api/state?token={token}", {"Origin": "null"}, None, 403),
            ("Origin of another port", "GET", f"/api/state?token={token}",
             {"Origin": f"http://127.0.0.1:{port + 1}"}, None, 403),
            ("socket from a foreign Origin", "GET", f"/ws?token={token}",
             dict(websocket, Origin="http://evil.test"), None, 403),
            ("foreign Host", "POST", f"/api/command?token={token}", {"Host": f"evil.test:{port}"}, edit, 403),
            ("Host of another port", "GET", "/", {"Host": f"127.0.0.1:{port + 1}"}, None, 403),
            ("rebound name", "GET", f"/api/state?token={token}", {"Host": f"attacker.example:{port}"}, None, 403),
            ("broken JSON", "POST", f"/api/command?token={token}", {}, '{"type": "edit", "ops": [', 400),
            ("not an object", "POST", f"/api/command?token={token}", {}, "[1, 2]", 400),
            ("unknown request", "POST", f"/api/command?token={token}", {}, '{"type": "format"}', 400),
            ("edit without ops", "POST", f"/api/command?token={token}", {}, '{"type": "edit"}', 400),
            ("fractional row", "POST", f"/api/command?token={token}", {},
             '{"type": "edit", "ops": [{"op": "delete", "track": "scene", "row": 0.5}]}', 400),
            ("unknown interpolation", "POST", f"/api/command?token={token}", {},
             '{"type": "edit", "ops": [{"op": "add", "track": "scene", '
             '"key": {"row": 3, "value": 1, "interpolation": "wobble"}}]}', 400),
            ("seek to no row", "POST", f"/api/command?token={token}", {}, '{"type": "seek", "row": "x"}', 400),
            ("unknown transport key", "POST", f"/api/command?token={token}", {},
             '{"type": "transport", "action": "eject"}', 400),
            ("state by POST", "POST", f"/api/state?token={token}", {}, "{}", 405),
            ("path outside the editor", "GET", "/../sync/timeline.txt", {}, None, 404),
            ("the timeline by name", "GET", "/sync/timeline.txt", {}, None, 404),
            ("encoded dots", "GET", "/%2e%2e/scripts/main.tcl", {}, None, 404),
            ("a directory", "GET", "/editor/", {}, None, 404),
        ]
        before = tree_digest(os.path.join(run.dir, "data"))
        for what, method, path, headers, body, status in cases:
            with self.subTest(what):
                got, data, _ = self.request(method, path, headers, body)
                self.assertEqual(got, status, data)
        self.assertUnchanged(before)

        # A well-formed change the compiler refuses: its reason, and no write.
        for ops, reason in [
            ([{"op": "delete", "track": "nope", "row": 0}], "no track nope"),
            ([{"op": "set", "track": "scene", "row": 0, "key": {"row": 256, "value": 1, "interpolation": "hold"}}],
             "two keys at row 256 of scene"),
            ([{"op": "delete", "track": "scene", "row": 5}], "scene has no key at row 5"),
        ]:
            with self.subTest(reason):
                status, answer = run.command({"type": "edit", "ops": ops})
                self.assertEqual(status, 409)
                self.assertIn(reason, answer["message"])
        self.assertUnchanged(before)

    def test_a_body_over_the_limit_is_refused_before_it_is_read(self):
        before = tree_digest(os.path.join(self.run_.dir, "data"))
        size = 100 * 1024 * 1024
        head = (f"POST /api/command?token={self.run_.token} HTTP/1.1\r\nHost: 127.0.0.1:{self.run_.port}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {size}\r\n\r\n")
        status, _ = raw_request(self.run_.port, head, b"[" * (1024 * 1024), send_all=False)
        self.assertEqual(status, 413)
        # A chunked body has no length to refuse it by: its reading stops at the limit.
        head = (f"POST /api/command?token={self.run_.token} HTTP/1.1\r\nHost: 127.0.0.1:{self.run_.port}\r\n"
                f"Transfer-Encoding: chunked\r\n\r\n")
        chunk = b"%x\r\n" % (1024 * 1024) + b" " * (1024 * 1024) + b"\r\n"
        status, _ = raw_request(self.run_.port, head, chunk * 5, send_all=False)
        self.assertEqual(status, 413)
        self.assertUnchanged(before)

    def test_the_page_is_served_without_token_and_data_with_it(self):
        for path, kind in [("/", "text/html"), ("/index.html", "text/html"), ("/editor.js", "text/javascript"),
                           ("/editor.css", "text/css")]:
            with self.subTest(path):
                status, data, response = self.request("GET", path)
                self.assertEqual(status, 200)
                self.assertTrue(response.getheader("Content-Type").startswith(kind))
                # No other site may frame the page, and no address leaves it as a referrer.
                self.assertIn("frame-ancestors 'none'", response.getheader("Content-Security-Policy"))
                self.assertEqual(response.getheader("X-Frame-Options"), "DENY")
                self.assertEqual(response.getheader("Referrer-Policy"), "no-referrer")
                self.assertEqual(data, read_file(os.path.join(self.run_.dir, "data", "editor",
                                                              "index.html" if path == "/" else path[1:])))
        # localhost names the same server.
        status, _, _ = self.request("GET", "/", {"Host": f"localhost:{self.run_.port}",
                                                 "Origin": f"http://localhost:{self.run_.port}"})
        self.assertEqual(status, 200)
        state = self.run_.state()
        self.assertEqual([t["name"] for t in state["timeline"]["tracks"]], tracks_of(self.timeline_bytes.decode()))
        self.assertEqual(state["timeline"]["rowsPerBeat"], 8)
        self.assertGreater(state["position"]["length"], 100)

    def test_the_socket_opens_with_the_token_from_the_page_itself(self):
        head = (f"GET /ws?token={self.run_.token} HTTP/1.1\r\nHost: 127.0.0.1:{self.run_.port}\r\n"
                f"Origin: http://127.0.0.1:{self.run_.port}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
        with socket.create_connection(("127.0.0.1", self.run_.port), timeout=10) as connection:
            connection.sendall(head.encode())
            self.assertTrue(connection.recv(4096).startswith(b"HTTP/1.1 101"))

    def test_the_port_is_bound_to_the_loopback_address_alone(self):
        listening = []
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as f:
                for line in f.readlines()[1:]:
                    local, state = line.split()[1], line.split()[3]
                    address, port = local.rsplit(":", 1)
                    if int(port, 16) == self.run_.port and state == "0A":
                        listening.append(address)
        self.assertEqual(listening, ["0100007F"])


class Edits(unittest.TestCase):
    """Edits written into the file, undone byte for byte, and saves from elsewhere."""

    @classmethod
    def setUpClass(cls):
        cls.run_ = DevRun("--dev", "--window", "160x90")

    @classmethod
    def tearDownClass(cls):
        cls.run_.stop()

    def test_edits_undo_and_redo(self):
        run = self.run_
        original = read_file(run.timeline)
        move = {"op": "set", "track": "camx", "row": 1664,
                "key": {"row": 1672, "value": 0.25, "interpolation": "linear"}}
        status, answer = run.command({"type": "edit", "ops": [move]})
        self.assertEqual((status, answer["ok"]), (200, True), answer)
        edited = read_file(run.timeline)
        self.assertIn(b"\n  209b    0.25   linear   # arcs: drift sideways\n", edited)
        self.assertEqual(len(edited.splitlines()), len(original.splitlines()))
        self.assertEqual(run.state()["canUndo"], True)

        # A drag: changes of one group name keys by their rows before it and undo as one.
        for row in (1680, 1688, 1696):
            drag = {"op": "set", "track": "camy", "row": 1856,
                    "key": {"row": row, "value": 1.5, "interpolation": "smooth"}}
            status, answer = run.command({"type": "edit", "group": "drag-1", "ops": [drag]})
            self.assertEqual(status, 200, answer)
        dragged = read_file(run.timeline)
        self.assertIn(b"\n  212b    1.5    smooth\n", dragged)

        self.assertEqual(run.command({"type": "undo"})[0], 200)
        self.assertEqual(read_file(run.timeline), edited)
        self.assertEqual(run.command({"type": "undo"})[0], 200)
        self.assertEqual(read_file(run.timeline), original)
        status, answer = run.command({"type": "undo"})
        self.assertEqual((status, answer["message"]), (409, "nothing to undo"))
        self.assertEqual(run.command({"type": "redo"})[0], 200)
        self.assertEqual(read_file(run.timeline), edited)
        self.assertEqual(run.command({"type": "redo"})[0], 200)
        self.assertEqual(read_file(run.timeline), dragged)
        self.assertEqual(run.command({"type": "undo"})[0], 200)
        self.assertEqual(run.command({"type": "undo"})[0], 200)
        self.assertEqual(read_file(run.timeline), original)
        # Nothing but the timeline and the demo's track files: the editor's temporary is gone.
        names = os.listdir(os.path.dirname(run.timeline))
        self.assertEqual([n for n in names if n != "timeline.txt" and not n.startswith("trak_")], [])

    def test_an_edit_keeps_the_files_permissions_and_its_symbolic_link(self):
        run = self.run_
        original = read_file(run.timeline)
        real = os.path.join(run.dir, "timeline-real.txt")
        os.replace(run.timeline, real)
        os.symlink(real, run.timeline)
        os.chmod(real, 0o640)
        try:
            status, answer = run.command({"type": "edit", "ops": [{"op": "delete", "track": "camz", "row": 1152}]})
            self.assertEqual(status, 200, answer)
            self.assertEqual(os.readlink(run.timeline), real)
            self.assertEqual(os.stat(real).st_mode & 0o777, 0o640)
            self.assertEqual(read_file(real), original.replace(b"  144b    10     linear   # walk down the corridor\n",
                                                               b""))
            self.assertEqual(run.command({"type": "undo"})[0], 200)
            self.assertEqual(read_file(real), original)
            self.assertEqual(os.listdir(run.dir).count("timeline-real.txt.editor-new"), 0)
        finally:
            os.remove(run.timeline)
            os.chmod(real, 0o644)
            os.replace(real, run.timeline)

    def test_tracks_added_and_deleted_undo_and_redo(self):
        run = self.run_
        original = read_file(run.timeline)
        status, answer = run.command({"type": "add-track", "track": "fog"})
        self.assertEqual((status, answer["ok"]), (200, True), answer)
        added = read_file(run.timeline)
        self.assertEqual(added, original + b"\ntrack fog\n")
        self.assertEqual(track_names(run), tracks_of(added.decode()))
        status, answer = run.command({"type": "delete-track", "track": "camz"})
        self.assertEqual(status, 200, answer)
        deleted = read_file(run.timeline)
        self.assertNotIn(b"track camz", deleted)
        self.assertEqual(track_names(run), tracks_of(deleted.decode()))
        # The demo's track file goes with the track, and comes back with undo.
        track_file = os.path.join(os.path.dirname(run.timeline), "trak_camz.track")
        run.wait_for(lambda: not os.path.exists(track_file), "the deleted track's file to go")

        for status, reason, request in [
            (409, "track camx appears twice", {"type": "add-track", "track": "camx"}),
            (409, "a track needs one name of letters, digits and underscores", {"type": "add-track", "track": "a b"}),
            (409, "a track needs one name of letters, digits and underscores", {"type": "add-track", "track": ""}),
            (409, "no track camz", {"type": "delete-track", "track": "camz"}),
            (400, "track", {"type": "add-track"}),
            (400, "track is a string", {"type": "delete-track", "track": 3}),
        ]:
            with self.subTest(reason):
                got, answer = run.command(request)
                self.assertEqual(got, status)
                self.assertIn(reason, answer["message"])
        self.assertEqual(read_file(run.timeline), deleted)

        self.assertEqual(run.command({"type": "undo"})[0], 200)
        self.assertEqual(read_file(run.timeline), added)
        run.wait_for(lambda: os.path.exists(track_file), "the track's file back")
        self.assertEqual(run.command({"type": "undo"})[0], 200)
        self.assertEqual(read_file(run.timeline), original)
        self.assertEqual(run.command({"type": "redo"})[0], 200)
        self.assertEqual(run.command({"type": "redo"})[0], 200)
        self.assertEqual(read_file(run.timeline), deleted)
        self.assertEqual(run.command({"type": "undo"})[0], 200)
        self.assertEqual(run.command({"type": "undo"})[0], 200)
        self.assertEqual(read_file(run.timeline), original)

    def test_a_save_from_elsewhere_shows_and_ends_the_history(self):
        run = self.run_
        original = read_file(run.timeline).decode()
        status, _ = run.command({"type": "edit", "ops": [{"op": "delete", "track": "camz", "row": 1152}]})
        self.assertEqual(status, 200)
        saved = original.replace("track camz\n", "track camz  # saved elsewhere\n")
        write_file(run.timeline, saved)
        run.wait_for(lambda: run.state()["revision"] and not run.state()["canUndo"], "the save")
        camz = [t for t in run.state()["timeline"]["tracks"] if t["name"] == "camz"][0]
        self.assertIn(1152, [key[0] for key in camz["keys"]])
        self.assertEqual(run.command({"type": "undo"})[1]["message"], "nothing to undo")

        # A save that does not compile: the pages are told where, the last good tracks stay.
        write_file(run.timeline, saved.replace("144b    10     linear", "144b    10     wobble"))
        run.wait_for(lambda: run.state()["error"], "the broken save")
        state = run.state()
        self.assertRegex(state["error"], r"^timeline\.txt:\d+: unknown interpolation: wobble$")
        self.assertIn("camz", [t["name"] for t in state["timeline"]["tracks"]])
        status, answer = run.command({"type": "edit", "ops": [{"op": "delete", "track": "camz", "row": 0}]})
        self.assertEqual(status, 409)
        self.assertIn("unknown interpolation: wobble", answer["message"])
        # One that is not even UTF-8: the message still goes out, the byte replaced.
        write_file(run.timeline, saved.encode().replace(b"144b    10     linear", b"144b    10\xe9    linear"))
        run.wait_for(lambda: "not a number: 10\ufffd" in run.state()["error"], "the save in Latin-1")
        write_file(run.timeline, original)
        run.wait_for(lambda: not run.state()["error"], "the repaired save")


class Ports(unittest.TestCase):
    def test_editor_port_and_a_release_run(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            free = probe.getsockname()[1]
        run = DevRun("--dev", "--window", "160x90", "--editor-port", str(free))
        try:
            self.assertEqual(run.port, free)
            # The port is taken now: a second run on it says so and ends.
            second = DevRun("--dev", "--window", "160x90", "--editor-port", str(free), start=False)
            try:
                second.start(expect_editor=False)
                self.assertEqual(second.process.wait(60), 1)
                self.assertIn(f"Couldn't start the timeline editor: cannot listen on 127.0.0.1:{free}",
                              second.stderr())
            finally:
                second.stop()
        finally:
            run.stop()

        # A release run (near the end of the music, so that it ends soon) serves nothing.
        release = DevRun("--window", "160x90", "--start", "166", start=False)
        try:
            release.start(expect_editor=False)
            sockets = set()
            while release.process.poll() is None:
                sockets |= listening_inodes() & socket_inodes(release.process.pid)
                time.sleep(0.2)
            self.assertEqual(release.process.returncode, 0, release.stderr())
            self.assertNotIn("Editor:", release.stdout())
            self.assertEqual(sockets, set())
        finally:
            release.stop()

    def test_editor_port_needs_dev(self):
        for arguments, message in [(["--editor-port", "8080"], "--editor-port needs --dev"),
                                   (["--dev", "--editor-port", "0"], 'bad editor port "0"'),
                                   (["--dev", "--editor-port"], "--editor-port needs a port number")]:
            with self.subTest(arguments):
                run = DevRun(*arguments, start=False)
                try:
                    run.start(expect_editor=False)
                    self.assertEqual(run.process.wait(60), 2)
                    self.assertIn(message, run.stderr())
                finally:
                    run.stop()


def track_names(run):
    return [track["name"] for track in run.state()["timeline"]["tracks"]]


def listening_inodes():
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A":
                    inodes.add(fields[9])
    return inodes


def socket_inodes(pid):
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        pass
    return inodes


if __name__ == "__main__":
    unittest.main(verbosity=2)
