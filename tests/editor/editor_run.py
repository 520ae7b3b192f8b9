"""A development run of build/karvelin on a copy of the data tree, for the
editor's tests and its benchmark: started in the background, its editor
address read from its output, stopped at the end."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

SOURCE_DIR = os.environ.get("RUVON_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
KARVELIN = os.environ.get("RUVON_KARVELIN", os.path.join(SOURCE_DIR, "build", "karvelin"))


class DevRun:
    """build/karvelin --dev in a fresh directory holding a copy of data/."""

    def __init__(self, *arguments, timeline=None, start=True):
        self.dir = tempfile.mkdtemp(prefix="karvelin-editor-")
        shutil.copytree(os.path.join(SOURCE_DIR, "data"), os.path.join(self.dir, "data"))
        self.timeline = os.path.join(self.dir, "data", "sync", "timeline.txt")
        if timeline is not None:
            write_file(self.timeline, timeline)
        self.arguments = list(arguments)
        self.process = None
        self.address = None
        if start:
            self.start()

    def start(self, expect_editor=True):
        env = dict(os.environ, SDL_VIDEODRIVER="x11", RUVON_NONINTERACTIVE="1", SDL_AUDIODRIVER="dummy",
                   LIBGL_ALWAYS_SOFTWARE="1")
        self.out = open(os.path.join(self.dir, "stdout.txt"), "w+b")
        self.err = open(os.path.join(self.dir, "stderr.txt"), "w+b")
        self.process = subprocess.Popen([KARVELIN, *self.arguments], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.out, stderr=self.err)
        if not expect_editor:
            return
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.process.poll() is None:
            match = re.search(r"^Editor: (http://127\.0\.0\.1:(\d+)/#(\w+))$", self.stdout(), re.M)
            if match:
                self.address, self.port, self.token = match.group(1), int(match.group(2)), match.group(3)
                self.wait_for(lambda: self.state()["position"]["length"] > 0, "the first frame")
                return
            time.sleep(0.1)
        raise AssertionError(f"no Editor line; stdout: {self.stdout()!r} stderr: {self.stderr()!r}")

    def stdout(self):
        return read_file(self.out.name).decode(errors="replace")

    def stderr(self):
        return read_file(self.err.name).decode(errors="replace")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for output in (getattr(self, "out", None), getattr(self, "err", None)):
            if output:
                output.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def url(self, path, token=True):
        separator = "&" if "?" in path else "?"
        return f"http://127.0.0.1:{self.port}{path}" + (f"{separator}token={self.token}" if token else "")

    def state(self):
        with urllib.request.urlopen(self.url("/api/state"), timeout=10) as response:
            return json.load(response)

    def command(self, request):
        """POSTs a command; (status, answer)."""
        data = json.dumps(request).encode()
        http_request = urllib.request.Request(self.url("/api/command"), data=data, method="POST",
                                              headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(http_request, timeout=10) as response:
                return response.status, json.load(response)
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read() or b"null")

    def wait_for(self, condition, what, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"karvelin ended ({self.process.returncode}) waiting for {what}: {self.stderr()}")
            try:
                if condition():
                    return
            except (OSError, KeyError, ValueError):
                pass
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}")

    def title(self):
        """The demo window's title (its status line), "" without a window."""
        found = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.process.pid), "--class", "^karvelin$",
                                "getwindowname"],
                               capture_output=True, text=True, timeout=10)
        names = [line for line in found.stdout.splitlines() if line.startswith("Karvelin |")]
        return names[0] if names else ""


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    """Saves as an editor does: beside the file, then renamed over it."""
    if isinstance(data, str):
        data = data.encode()
    beside = path + ".saving"
    with open(beside, "wb") as f:
        f.write(data)
    os.replace(beside, path)


def tracks_of(text):
    """The track names of a timeline's text, in order."""
    return re.findall(r"^track\s+(\w+)", text, re.M)


def large_timeline(track_count=50, key_count=1000, rows=2688):
    """A timeline of track_count tracks of key_count keys each over `rows`
    rows: the demo's own parameter names first (scene holds the scene
    numbers), then bench_NN; values and interpolations from a fixed seed."""
    import random

    generator = random.Random(33)
    names = ["scene", "camx", "camy", "camz", "camdist", "rot", "targetheight", "targetz"]
    names += [f"bench_{i:02d}" for i in range(track_count - len(names))]
    lines = ["# 50 tracks of 1,000 keys: the editor's benchmark", "bpm 120", "rows_per_beat 8", ""]
    for name in names[:track_count]:
        lines.append(f"track {name}")
        key_rows = sorted(generator.sample(range(rows), key_count))
        for i, row in enumerate(key_rows):
            if name == "scene":
                value, interpolation = generator.choice(["0", "2", "3", "4"]), "hold"
            else:
                value = f"{generator.uniform(-10, 10):.3f}"
                interpolation = ("hold", "linear", "smooth", "ramp")[i % 4]
            lines.append(f"  {row:<8} {value:<8} {interpolation}")
        lines.append("")
    return "\n".join(lines)
