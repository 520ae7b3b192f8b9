"""The timeline editor with 50 tracks of 1,000 keys: how fast the page draws
while the demo plays and while a key is dragged, and how long a change takes
to reach the file, the pages and the demo's next frame.

    make bench-editor

runs build/karvelin --dev on a copy of data/ with such a timeline (under Xvfb
and Mesa's software OpenGL) and the page in headless Chromium, and prints the
figures."""

import os
import statistics
import sys
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "editor"))
from browser import chromium  # noqa: E402
from editor_run import DevRun, large_timeline  # noqa: E402

# Each frame's time and how long its drawing took, recorded by the page itself.
SAMPLER = """
window.benchSamples = [];
(function sample() {
  benchSamples.push([performance.now(), editor.drawMs]);
  requestAnimationFrame(sample);
})();
"""


def frame_figures(driver, seconds, during=None):
    driver.execute_script("benchSamples.length = 0")
    started = time.monotonic()
    if during:
        during()
    time.sleep(max(0.0, seconds - (time.monotonic() - started)))
    samples = driver.execute_script("return benchSamples")
    times = [t for t, _ in samples]
    draws = [d for _, d in samples]
    gaps = [b - a for a, b in zip(times, times[1:])]
    rate = (len(times) - 1) / ((times[-1] - times[0]) / 1000)
    return rate, statistics.median(draws), percentile(draws, 95), max(gaps)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share / 100))]


def drag(driver, canvas, seconds):
    """A key of the second lane dragged to and fro for `seconds`, 50 moves a second."""
    point = driver.execute_script("""
        editor.view.start = 1000; editor.view.rowsPerPixel = 0.5; editor.view.scroll = 0;
        const keys = editor.timeline.tracks[1].keys;
        const key = keys.find((k) => k[0] > 1100);
        return editor.keyPoint(editor.timeline.tracks[1].name, key[0]);""")
    size = canvas.size
    actions = ActionChains(driver, duration=0)
    actions.move_to_element_with_offset(canvas, int(point["x"] - size["width"] / 2),
                                        int(point["y"] - size["height"] / 2)).click_and_hold()
    for i in range(int(seconds * 50)):
        actions.move_by_offset(4 if (i // 25) % 2 == 0 else -4, 1 if (i // 25) % 2 == 0 else -1).pause(0.02)
    actions.release().perform()


LATENCY = """
const done = arguments[arguments.length - 1];
const [track, value] = [arguments[0], arguments[1]];
const keys = editor.timeline.tracks.find((t) => t.name === track).keys;
const key = keys[keyBefore(keys, Math.floor(editor.position.row))];
const started = performance.now();
const times = {};
change([{ op: "set", track, row: key[0], key: { row: key[0], value, interpolation: "hold" } }], undefined, (answer) => {
  times.reply = performance.now() - started;
  times.answer = answer;
});
const revision = editor.revision;
(function look() {
  if (times.page === undefined && editor.revision > revision) times.page = performance.now() - started;
  if (editor.values[track] === value) {
    times.demo = performance.now() - started;
    done(times);
  } else if (performance.now() - started > 20000) {
    done({ timeout: true, value: editor.values[track], answer: times.answer, key });
  } else {
    setTimeout(look, 1);
  }
})();
"""


def wait_until(driver, condition, seconds, failure):
    """Polls the page's JavaScript condition until it holds; exits with failure after seconds."""
    deadline = time.monotonic() + seconds
    while not driver.execute_script("return " + condition):
        if time.monotonic() > deadline:
            raise SystemExit(failure)
        time.sleep(0.1)


def main():
    window = "640x360"
    run = DevRun("--dev", "--window", window, timeline=large_timeline())
    driver = chromium()
    try:
        driver.get(run.address)
        driver.execute_script("return 1")
        wait_until(driver, "editor.timeline !== null && editor.positions > 0", 60, "the page never got the timeline")
        tracks, keys = driver.execute_script(
            "return [editor.timeline.tracks.length, editor.timeline.tracks.reduce((n, t) => n + t.keys.length, 0)]")
        size = os.path.getsize(run.timeline)
        print(f"timeline: {tracks} tracks, {keys} keys, {size} bytes; demo window {window}, page 1400x900")
        driver.execute_script(SAMPLER)
        canvas = driver.find_element(By.ID, "timeline")

        for what, during in (("playing", None), ("dragging", lambda: drag(driver, canvas, 4))):
            rate, median, p95, gap = frame_figures(driver, 5, during)
            print(f"{what + ':':9} {rate:5.1f} frames/s, draw {median:.2f} ms median, {p95:.2f} ms 95th percentile,"
                  f" longest frame {gap:.1f} ms")

        # Paused, so that the changed key's value is the one the demo draws.
        driver.execute_script("if (!editor.position.paused) send({ type: 'transport', action: 'pause' });")
        wait_until(driver, "editor.position.paused", 30, "the demo never paused")
        time.sleep(1.0)
        figures = []
        for i in range(10):
            driver.set_script_timeout(60)
            figures.append(driver.execute_async_script(LATENCY, "bench_00", 100.5 if i % 2 == 0 else 200.5))
        failed = [f for f in figures if f.get("timeout")]
        if failed:
            print(f"changes the demo did not show in 20 s: {failed}")
        figures = [f for f in figures if not f.get("timeout")]
        for name, what in (("reply", "written, answered"), ("page", "in the pages"), ("demo", "in the demo's frame")):
            values = sorted(f[name] for f in figures)
            print(f"one key changed -> {what:20}: median {statistics.median(values):7.1f} ms, max {values[-1]:7.1f} ms"
                  f" ({len(values)} changes)")
        status = run.state()["position"]
        print(f"the demo drew {status['fps']:.1f} frames/s meanwhile (Mesa's software OpenGL)")
        # From the file written to the frame that shows it: the rest of the frame being drawn
        # when it came, the reload and one frame, at best.
        after_write = statistics.median(f["demo"] - f["reply"] for f in figures)
        if status["fps"] > 0:
            print(f"file written -> demo's frame: median {after_write:.1f} ms,"
                  f" {after_write * status['fps'] / 1000:.2f} of the demo's frames")
    finally:
        driver.quit()
        run.stop()


if __name__ == "__main__":
    main()
