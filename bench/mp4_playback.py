"""Plays a video file to its end in a <video> element of headless Chromium,
served from 127.0.0.1, and says what the page saw: its duration, whether it
ended, where it stopped, how many frames it showed, and any error.

Usage: /usr/bin/python3 bench/mp4_playback.py VIDEO EXPECTED_SECONDS [TOLERANCE_SECONDS]
Prints "key: value" lines; exits 0 when the video played to its end with a
duration within the tolerance (by default half a frame at 24 fps) of the
expected one, 1 otherwise, 2 when Chromium could not be started.
"""

import functools
import http.server
import os
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "editor"))
from browser import chromium  # noqa: E402

PAGE = """<!doctype html>
<meta charset="utf-8">
<video id="v" muted playsinline preload="auto" src="VIDEO"></video>
<script>
const v = document.getElementById("v");
window.playback = {error: null, rejected: null, events: []};
v.addEventListener("error", () => {
  window.playback.error = v.error ? v.error.code + " " + v.error.message : "unknown";
});
for (const name of ["loadedmetadata", "playing", "ended"])
  v.addEventListener(name, () => window.playback.events.push(name));
v.addEventListener("loadedmetadata", () => {
  // The fastest rate Chromium plays at: the whole demo in seconds.
  v.playbackRate = 16;
  v.play().catch(e => { window.playback.rejected = String(e); });
});
</script>
"""

STATE = """
const v = document.getElementById("v");
const quality = v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality() : null;
return {duration: v.duration, ended: v.ended, currentTime: v.currentTime, readyState: v.readyState,
        videoWidth: v.videoWidth, videoHeight: v.videoHeight,
        frames: quality ? quality.totalVideoFrames : null, dropped: quality ? quality.droppedVideoFrames : null,
        error: window.playback.error, rejected: window.playback.rejected, events: window.playback.events.join(",")};
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def play(video, expected, tolerance):
    folder = os.path.dirname(os.path.abspath(video))
    page = "karvelin-playback-%d.html" % os.getpid()
    with open(os.path.join(folder, page), "w") as out:
        out.write(PAGE.replace("VIDEO", os.path.basename(video)))
    server = serve(folder)
    driver = None
    try:
        try:
            driver = chromium(640, 480)
        except Exception as error:  # no browser or driver: nothing was measured
            print("error: Chromium did not start: %s" % str(error).splitlines()[0])
            return 2
        driver.get("http://127.0.0.1:%d/%s" % (server.server_address[1], page))
        # At 16 times, with a minute's margin for a loaded machine.
        deadline = time.monotonic() + 60 + expected / 16 * 2
        state = driver.execute_script(STATE)
        while not state["ended"] and not state["error"] and not state["rejected"] and time.monotonic() < deadline:
            time.sleep(0.2)
            state = driver.execute_script(STATE)
    finally:
        if driver is not None:
            profile = driver.profile_dir
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)
        server.shutdown()
        os.remove(os.path.join(folder, page))
    for key in ("duration", "ended", "currentTime", "readyState", "videoWidth", "videoHeight", "frames", "dropped",
                "error", "rejected", "events"):
        print("%s: %s" % (key, state[key]))
    duration = state["duration"] or 0
    print("expected duration: %.6f (tolerance %.6f)" % (expected, tolerance))
    ok = (state["ended"] and not state["error"] and abs(duration - expected) <= tolerance
          and abs(state["currentTime"] - duration) <= tolerance)
    print("played to its end: %s" % ("yes" if ok else "no"))
    return 0 if ok else 1


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip().splitlines()[-5], file=sys.stderr)
        return 2
    tolerance = float(sys.argv[3]) if len(sys.argv) == 4 else 1 / 48
    return play(sys.argv[1], float(sys.argv[2]), tolerance)


if __name__ == "__main__":
    sys.exit(main())
