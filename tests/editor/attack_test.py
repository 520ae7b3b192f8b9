"""The timeline editor's server against a local process that means harm: one
row per attack, each followed by the same checks. The run goes on, the page
still loads and its WebSocket still opens, timeline.txt is unchanged or
changed exactly as a valid edit would change it, the demo's memory stays
within a bound and the server's thread is near idle once the attack stops."""

import os
import resource
import select
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from editor_run import DevRun, read_file  # noqa: E402

# How far the demo's resident memory may grow over the run's start (every
# scene drawn once), in MiB. The server's own limits hold far less (bodies and
# messages 4 MiB, a page's unsent bytes 8 MiB, the undo history 32 MiB), but
# the figure is the whole demo's: its renderer's memory moves by tens of MiB,
# and the allocator keeps what it freed. The rows grew it by 4 to 115 MiB;
# without the server's limits a single row held 30 MiB to an unbounded amount.
# Under AddressSanitizer freed memory waits in its quarantine (256 MiB) first.
MEMORY_BOUND_MIB = 192
ASAN_QUARANTINE_MIB = 256
# The server's thread at rest: a position message 60 times a second to each page.
IDLE_SHARE = 0.2

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class WebSocket:
    """A WebSocket client of the least the server needs: masked text frames out,
    whole messages in."""

    def __init__(self, run, receive_buffer=None):
        self.socket = socket.socket()
        if receive_buffer:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.socket.settimeout(20)
        self.socket.connect(("127.0.0.1", run.port))
        self.socket.sendall((f"GET /ws?token={run.token} HTTP/1.1\r\nHost: 127.0.0.1:{run.port}\r\n"
                             "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.socket.recv(1)
            if not chunk:
                raise ConnectionError("closed before the upgrade")
            head += chunk
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(head.decode(errors="replace"))
        self.pending = b""

    @staticmethod
    def frame(text):
        data = text.encode()
        mask = b"\x00\x00\x00\x00"  # masked, as a client must; a zero key leaves the bytes as they are
        if len(data) < 126:
            head = struct.pack("!BB", 0x81, 0x80 | len(data))
        elif len(data) < 65536:
            head = struct.pack("!BBH", 0x81, 0x80 | 126, len(data))
        else:
            head = struct.pack("!BBQ", 0x81, 0x80 | 127, len(data))
        return head + mask + data

    def send(self, text):
        self.socket.sendall(self.frame(text))

    def _take(self, count):
        while len(self.pending) < count:
            chunk = self.socket.recv(1 << 20)
            if not chunk:
                raise ConnectionError("closed")
            self.pending += chunk
        taken, self.pending = self.pending[:count], self.pending[count:]
        return taken

    def receive(self):
        """The next message's text; ConnectionError once the server closed."""
        message = b""
        while True:
            first, second = self._take(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._take(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._take(8))[0]
            payload = self._take(length)
            opcode = first & 0x0F
            if opcode == 8:
                raise ConnectionError("closed by the server")
            if opcode in (0, 1):
                message += payload
                if first & 0x80:
                    return message.decode()

    def receive_json(self, wanted_type):
        import json
        while True:
            message = json.loads(self.receive())
            if message["type"] == wanted_type:
                return message

    def close(self):
        self.socket.close()


def raw_exchange(run, data, wait_for_close=True, seconds=20):
    """Sends bytes on a new connection; all it answers until it closes (or, without
    wait_for_close, until it is quiet for a moment)."""
    with socket.create_connection(("127.0.0.1", run.port), timeout=seconds) as connection:
        connection.sendall(data)
        answer = b""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready, _, _ = select.select([connection], [], [], 0.5 if not wait_for_close else seconds)
            if not ready:
                if not wait_for_close and answer:
                    break
                continue
            chunk = connection.recv(65536)
            if not chunk:
                break
            answer += chunk
        return answer


def status_of(response):
    return int(response.split(b" ", 2)[1]) if response.startswith(b"HTTP/1.1 ") else None


def request_head(run, method, path, token=True, extra=""):
    separator = "&" if "?" in path else "?"
    target = path + (f"{separator}token={run.token}" if token else "")
    return f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1:{run.port}\r\n{extra}"


def nested(depth):
    return "[" * depth + "]" * depth


class Attacks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 2200:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        cls.run_ = DevRun("--dev", "--window", "160x90")
        cls.pid = cls.run_.process.pid
        cls.thread = cls.server_thread()
        with open(f"/proc/{cls.pid}/maps") as maps:
            cls.sanitized = "libasan" in maps.read()
        # Paused, so that positions and values stay where a row puts them.
        if not cls.run_.state()["position"]["paused"]:
            cls.run_.command({"type": "transport", "action": "pause"})
        cls.run_.wait_for(lambda: cls.run_.state()["position"]["paused"], "the pause")
        # Every scene drawn once, so that what the demo loads for them is in
        # the memory the rows start from.
        page = WebSocket(cls.run_)
        try:
            for row in (2048, 1664, 1152, 1088, 1024, 256, 0):
                page.send('{"type": "seek", "row": %d}' % row)
                while round(page.receive_json("position").get("frame", {}).get("row", -1)) != row:
                    pass
        finally:
            page.close()
        cls.rss_at_start = cls.resident_mib()
        cls.sockets_at_start = len(cls.server_sockets(cls))

    @classmethod
    def tearDownClass(cls):
        cls.run_.stop()

    @classmethod
    def server_thread(cls):
        for tid in os.listdir(f"/proc/{cls.pid}/task"):
            with open(f"/proc/{cls.pid}/task/{tid}/comm") as comm:
                if comm.read().strip() == "karvelin-editor":
                    return tid
        raise AssertionError("no thread named karvelin-editor")

    @classmethod
    def resident_mib(cls):
        with open(f"/proc/{cls.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        raise AssertionError("no VmRSS")

    def server_cpu_seconds(self):
        with open(f"/proc/{self.pid}/task/{self.thread}/stat") as stat:
            fields = stat.read().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def server_share_over(self, seconds):
        before = self.server_cpu_seconds()
        start = time.monotonic()
        time.sleep(seconds)
        return (self.server_cpu_seconds() - before) / (time.monotonic() - start)

    # ---- the checks after every row

    def assert_survived(self, expected_timeline):
        run = self.run_
        self.assertIsNone(run.process.poll(), f"the demo ended: {run.stderr()}")
        self.assertEqual(read_file(run.timeline), expected_timeline)
        # The page, its state and its socket.
        response = raw_exchange(run, (request_head(run, "GET", "/", token=False) + "Connection: close\r\n\r\n")
                                .encode())
        self.assertEqual(status_of(response), 200, response[:200])
        self.assertIn(b"<canvas", response)
        self.assertEqual(run.state()["timeline"]["tracks"][0]["name"], "scene")
        page = WebSocket(run)
        try:
            self.assertIn("tracks", page.receive_json("timeline")["timeline"])
            page.receive_json("position")
        finally:
            page.close()
        # Bounded memory, and an idle server once the attack is over.
        bound = MEMORY_BOUND_MIB + (ASAN_QUARANTINE_MIB if self.sanitized else 0)
        grown = self.resident_mib() - self.rss_at_start
        self.assertLess(grown, bound, f"the demo grew by {grown:.0f} MiB")
        shares = []
        run.wait_for(lambda: shares.append(self.server_share_over(1.0)) or shares[-1] < IDLE_SHARE,
                     "the server's thread to be idle", 30)
        print(f"  resident memory {grown:+.0f} MiB over the start; the server's thread at {shares[-1]:.1%} of a core",
              file=sys.stderr)

    def test_attacks(self):
        rows = [
            ("JSON nested 10^6 deep in every member", self.nested_json),
            ("2,000 idle connections", self.idle_connections),
            ("2,000 connections at the file limit", self.connections_at_the_file_limit),
            ("bodies where no body belongs", self.unwanted_bodies),
            ("a page that never reads", self.non_reading_page),
            ("10^5 seeks", self.many_seeks),
            ("a long name, and one that differs only in case", self.names),
            ("key fields apart by a vertical tab and a form feed", self.vertical_tab),
            ("a save raced with an edit", self.raced_save),
            ("HEAD, then GET on one connection", self.head_then_get),
            ("1e39 and the largest float", self.float_limits),
        ]
        for what, attack in rows:
            with self.subTest(what):
                print(what, file=sys.stderr)
                before = read_file(self.run_.timeline)
                expected = attack(before)
                self.assert_survived(before if expected is None else expected)

    # ---- the rows: each makes its attack and checks its replies; it returns
    # ---- the timeline it should leave, None for the one it found.

    def nested_json(self, _):
        run = self.run_
        members = ["type", "id", "ops", "row", "track", "group", "key", "action"]
        page = WebSocket(run)
        try:
            page.receive_json("timeline")
            for member in members:
                body = '{"type": "edit", "%s": %s}' % (member, nested(10 ** 6))
                response = raw_exchange(run, (request_head(run, "POST", "/api/command")
                                              + f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n"
                                              + body).encode())
                self.assertEqual(status_of(response), 400, (member, response[:300]))
                self.assertIn(b"JSON nested deeper than 32", response)
                page.send(body)
                reply = page.receive_json("reply")
                self.assertEqual((reply["ok"], reply["malformed"]), (False, True))
                self.assertIn("JSON nested deeper than 32", reply["message"])
            # Deep but within the limit: an ordinary refusal.
            status, answer = run.command({"type": "seek", "row": 0, "id": [[[[1]]]]})
            self.assertEqual(status, 200)
            self.assertNotIn("id", answer)
        finally:
            page.close()

    def open_connections(self, count):
        connections = []
        for _ in range(count):
            connection = socket.socket()
            connection.setblocking(False)
            connection.connect_ex(("127.0.0.1", self.run_.port))
            connections.append(connection)
        return connections

    def idle_connections(self, _):
        run = self.run_
        page = WebSocket(run)
        try:
            page.receive_json("timeline")
            connections = self.open_connections(2000)
            try:
                # Those over the limit are told so and closed; the rest wait.
                by_fd = {connection.fileno(): connection for connection in connections}
                poller = select.poll()
                for fd in by_fd:
                    poller.register(fd, select.POLLIN)
                refused = 0
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and refused < 2000 - 64:
                    for fd, _ in poller.poll(1000):
                        try:
                            answer = by_fd[fd].recv(4096)
                        except BlockingIOError:
                            continue
                        except OSError:
                            answer = b""
                        refused += answer.startswith(b"HTTP/1.1 503 Service Unavailable")
                        poller.unregister(fd)
                # The page's socket takes one of the 64.
                self.assertGreaterEqual(refused, 2000 - 64)
                # The page already open goes on.
                page.receive_json("position")
                self.assertIsNone(run.process.poll())
                self.assertLess(self.server_share_over(1.0), IDLE_SHARE)
            finally:
                for connection in connections:
                    connection.close()
        finally:
            page.close()
        # The idle ones the server holds go within its header time.
        run.wait_for(lambda: len(self.server_sockets()) <= self.sockets_at_start, "the idle connections to go", 30)

    def server_sockets(self):
        """The demo's open sockets."""
        sockets = []
        for fd in os.listdir(f"/proc/{self.pid}/fd"):
            try:
                if os.readlink(f"/proc/{self.pid}/fd/{fd}").startswith("socket:"):
                    sockets.append(fd)
            except OSError:
                pass
        return sockets

    def connections_at_the_file_limit(self, _):
        run = self.run_
        soft, hard = resource.prlimit(self.pid, resource.RLIMIT_NOFILE)
        in_use = len(os.listdir(f"/proc/{self.pid}/fd"))
        resource.prlimit(self.pid, resource.RLIMIT_NOFILE, (in_use + 16, hard))
        try:
            connections = self.open_connections(2000)
            try:
                run.wait_for(lambda: "cannot accept a connection" in run.stderr(), "the failed accept")
                share = self.server_share_over(2.0)
                self.assertLess(share, IDLE_SHARE, "the server spins at the file limit")
            finally:
                for connection in connections:
                    connection.close()
        finally:
            resource.prlimit(self.pid, resource.RLIMIT_NOFILE, (soft, hard))
        run.wait_for(lambda: len(self.server_sockets()) <= self.sockets_at_start, "the connections to go", 60)

    def unwanted_bodies(self, _):
        run = self.run_
        size = 4 << 20
        connections = []
        try:
            for path in ["/", "/editor.js", "/nope", "/api/state"] * 2:
                connection = socket.create_connection(("127.0.0.1", run.port), timeout=20)
                connection.sendall((request_head(run, "GET", path, token=path == "/api/state")
                                    + f"Content-Length: {size}\r\n\r\n").encode())
                connections.append((path, connection))
            # Each is answered from its header alone, without its body.
            for path, connection in connections:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = connection.recv(65536)
                    self.assertTrue(chunk, path)
                    head += chunk
                self.assertEqual(status_of(head), 404 if path == "/nope" else 200, (path, head[:200]))
                self.assertIn(b"Connection: close", head)
            for _, connection in connections:
                try:
                    connection.sendall(b" " * size)
                except OSError:
                    pass  # closed after the answer: the rest was not wanted
        finally:
            for _, connection in connections:
                connection.close()

    def non_reading_page(self, _):
        run = self.run_
        stalled = WebSocket(run, receive_buffer=4096)
        frame = WebSocket.frame('{"type": "%s", "id": 1}' % ("x" * 64))
        sent = 0
        try:
            batch = frame * 1000
            while sent < 400_000:
                stalled.socket.sendall(batch)
                sent += 1000
        except OSError:
            pass  # the server closed it
        finally:
            stalled.close()
        self.assertLess(sent, 400_000, "the server kept a page that reads nothing")
        run.wait_for(lambda: "bytes unread; its connection is closed" in run.stderr(), "the log line")

    def many_seeks(self, _):
        run = self.run_
        page = WebSocket(run)
        try:
            page.receive_json("timeline")
            count = 10 ** 5
            frames = b"".join(WebSocket.frame('{"type": "seek", "row": %d, "id": %d}' % (i % 2000, i))
                              for i in range(count - 1))
            frames += WebSocket.frame('{"type": "seek", "row": 1234, "id": %d}' % (count - 1))
            # Sent while the replies are read, as a page does.
            sender = threading.Thread(target=page.socket.sendall, args=(frames,))
            sender.start()
            try:
                replies = 0
                while replies < count:
                    reply = page.receive_json("reply")
                    self.assertTrue(reply["ok"], reply)
                    replies += 1
            finally:
                sender.join()
        finally:
            page.close()
        run.wait_for(lambda: round(run.state()["position"]["row"]) == 1234, "the last seek")

    def names(self, before):
        run = self.run_
        for name, reason in [("n" * 300, "a track needs one name of letters, digits and underscores, at most 64"),
                             ("CAMX", "track CAMX appears twice, as camx"),
                             ("Scene", "track Scene appears twice, as scene")]:
            status, answer = run.command({"type": "add-track", "track": name})
            self.assertEqual(status, 409, answer)
            self.assertIn(reason, answer["message"])
        self.assertEqual(read_file(run.timeline), before)

    def vertical_tab(self, before):
        run = self.run_
        line = b"\n  232b    0      smooth\n"
        self.assertIn(line, before, "the shipped timeline changed: pick another key")
        saved = before.replace(line, b"\n  232b\x0b0\x0csmooth\n")
        write_file_as_editor(run.timeline, saved)
        run.wait_for(lambda: run.state()["error"] == "" and not run.state()["canUndo"]
                     and [1856, 0, 2] in [t for t in run.state()["timeline"]["tracks"] if t["name"] == "camy"][0]["keys"],
                     "the save")
        status, answer = run.command({"type": "edit", "ops": [
            {"op": "set", "track": "camy", "row": 1856, "key": {"row": 1856, "value": 2, "interpolation": "smooth"}}]})
        self.assertEqual(status, 200, answer)
        # The fields keep their columns, apart by spaces now.
        return saved.replace(b"\n  232b\x0b0\x0csmooth\n", b"\n  232b 2 smooth\n")

    def raced_save(self, before):
        run = self.run_
        # A save that the server's look at the file cannot tell from what it
        # read (same size, same time), as a save right between its read and
        # its rename is: only the check before the rename sees it.
        first = b"\n  0b      0.5    hold     # intro"
        self.assertIn(first, before, "the shipped timeline changed: pick another key")
        saved = before.replace(first, b"\n  0b      0.7    hold     # intro")
        times = os.stat(run.timeline)
        beside = run.timeline + ".saving"
        with open(beside, "wb") as f:
            f.write(saved)
        os.utime(beside, ns=(times.st_atime_ns, times.st_mtime_ns))
        os.replace(beside, run.timeline)
        edit = {"type": "edit", "ops": [{"op": "delete", "track": "camz", "row": 1152}]}
        status, answer = run.command(edit)
        self.assertEqual(status, 409, answer)
        self.assertIn("was saved from elsewhere meanwhile", answer["message"])
        self.assertEqual(read_file(run.timeline), saved)
        # The pages have the save now; the same edit made again goes onto it.
        state = run.state()
        self.assertAlmostEqual(state["timeline"]["tracks"][0]["keys"][0][1], 0.7, places=6)
        self.assertFalse(state["canUndo"])
        status, answer = run.command(edit)
        self.assertEqual(status, 200, answer)
        return saved.replace(b"  144b    10     linear   # walk down the corridor\n", b"")

    def head_then_get(self, _):
        run = self.run_
        page = read_file(os.path.join(run.dir, "data", "editor", "editor.css"))
        answer = raw_exchange(run, (request_head(run, "HEAD", "/editor.css", token=False) + "\r\n"
                                    + request_head(run, "GET", "/editor.css", token=False)
                                    + "Connection: close\r\n\r\n").encode())
        first_head, _, rest = answer.partition(b"\r\n\r\n")
        self.assertEqual(status_of(first_head), 200)
        self.assertIn(f"Content-Length: {len(page)}".encode(), first_head)
        self.assertTrue(rest.startswith(b"HTTP/1.1 200 OK\r\n"), rest[:100])
        self.assertTrue(rest.endswith(b"\r\n\r\n" + page))

    def float_limits(self, before):
        run = self.run_
        line = b"\n  208b    0      smooth   # arcs: drift sideways\n"
        self.assertIn(line, before, "the shipped timeline changed: pick another key")

        def set_camx(value):
            return run.command({"type": "edit", "ops": [
                {"op": "set", "track": "camx", "row": 1664,
                 "key": {"row": 1664, "value": value, "interpolation": "smooth"}}]})

        status, answer = set_camx(1e39)
        self.assertEqual(status, 409, answer)
        self.assertIn("value out of range: 1e+39 (values are finite in single precision", answer["message"])
        self.assertEqual(read_file(run.timeline), before)
        largest = 3.4028234663852886e38
        status, answer = set_camx(largest)
        self.assertEqual(status, 200, answer)
        self.assertEqual(read_file(run.timeline),
                         before.replace(line, b"\n  208b    3.4028235e+38 smooth # arcs: drift sideways\n"))
        camx = [t for t in run.state()["timeline"]["tracks"] if t["name"] == "camx"][0]
        self.assertIn([1664, largest, 2], camx["keys"])
        self.assertEqual(run.command({"type": "undo"})[0], 200)
        return before


def write_file_as_editor(path, data):
    beside = path + ".saving"
    with open(beside, "wb") as f:
        f.write(data)
    os.replace(beside, path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
