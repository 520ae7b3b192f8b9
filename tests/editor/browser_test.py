"""The timeline editor's page in headless Chromium beside a real development
run: its lanes, the play position, the transport keys, a key dragged with the
mouse into timeline.txt and the demo, undo, saves from elsewhere, a second
page, and a console without errors. Saves a screenshot of the editor."""

import os
import shutil
import sys
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(__file__))
from browser import chromium, console_errors  # noqa: E402
from editor_run import DevRun, read_file, tracks_of, write_file  # noqa: E402

SCREENSHOT = os.path.join(os.environ.get("RUVON_BINARY_DIR", "."), "editor.png")

# The lanes' pixels (right of the headers, where the demo's values show) as
# drawn now and after the layers are painted afresh, each a few frames on.
PICTURES = """
const done = arguments[arguments.length - 1];
function picture() {
  const canvas = document.getElementById("timeline");
  const left = Math.ceil(editor.headerWidth * devicePixelRatio);
  const data = canvas.getContext("2d").getImageData(left, 0, canvas.width - left, canvas.height).data;
  let hash = 0;
  for (let i = 0; i < data.length; i++) hash = (Math.imul(hash, 31) + data[i]) | 0;
  return hash;
}
function frames(count, then) {
  requestAnimationFrame(() => (count > 1 ? frames(count - 1, then) : then()));
}
frames(3, () => {
  const before = picture();
  editor.repaint();
  frames(3, () => done([before, picture()]));
});
"""


class Page(unittest.TestCase):
    """One run and one browser; the tests build on each other, in order."""

    @classmethod
    def setUpClass(cls):
        cls.run_ = DevRun("--dev", "--window", "320x180")
        cls.original = read_file(cls.run_.timeline)
        cls.driver = chromium()
        cls.driver.get(cls.run_.address)
        cls.first = cls.driver.current_window_handle
        cls.wait_js(cls, "return editor.timeline !== null && editor.peaks !== null && editor.positions > 0")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.driver.profile_dir, ignore_errors=True)
        cls.run_.stop()

    def js(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def wait_js(self, script, what=None, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = self.driver.execute_script(script)
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what or script}")

    def canvas(self):
        return self.driver.find_element(By.ID, "timeline")

    def at(self, x, y):
        """Actions with the mouse moved to (x, y) of the canvas, in its CSS pixels."""
        size = self.canvas().size
        return ActionChains(self.driver).move_to_element_with_offset(
            self.canvas(), int(x - size["width"] / 2), int(y - size["height"] / 2))

    def press(self, *keys, modifier=None):
        actions = ActionChains(self.driver)
        if modifier:
            actions.key_down(modifier)
        for key in keys:
            actions.send_keys(key)
        if modifier:
            actions.key_up(modifier)
        actions.perform()

    def position(self):
        return self.js("return editor.position")

    def pause_at(self, row):
        """Pauses, shows the row 200 pixels in at two rows a pixel, and seeks there with the ruler."""
        if not self.position()["paused"]:
            self.canvas().click()
            self.press(Keys.SPACE)
            self.wait_js("return editor.position.paused", "the pause")
        self.js(f"editor.view.start = {row} - 100; editor.view.rowsPerPixel = 0.5; editor.view.scroll = 0;")
        self.at(self.x_of(row), 10).click().perform()
        self.wait_js(f"return Math.floor(editor.position.row) === {row}", f"row {row}")

    def x_of(self, row):
        return self.js(f"return editor.headerWidth + ({row} - editor.view.start) / editor.view.rowsPerPixel")

    def assert_picture_is_fresh(self):
        """What the lanes show equals a fresh painting of the layers, however the data got there."""
        before, after = self.driver.execute_async_script(PICTURES)
        self.assertEqual(before, after, "the base layer was not painted again after a change")

    def wait_title(self, pattern):
        deadline = time.monotonic() + 30
        title = ""
        while time.monotonic() < deadline:
            title = self.run_.title()
            if pattern in title:
                return title
            time.sleep(0.1)
        raise AssertionError(f"the title never showed {pattern!r}; it is {title!r}")

    def test_1_lanes_match_the_files_tracks(self):
        lanes = self.js("return editor.lanes().map((lane) => lane.name)")
        self.assertEqual(lanes, tracks_of(self.original.decode()))
        self.assertGreater(len(self.js("return editor.peaks.levels")), 30000)

    def test_2_the_play_position_moves_often_and_smoothly(self):
        self.assertFalse(self.position()["paused"])
        count, row = self.js("return [editor.positions, editor.playRow()]")
        time.sleep(2)
        count, row, paints = self.js("return [editor.positions, editor.playRow(), editor.basePaints]")
        time.sleep(2)
        count_after, row_after, paints_after = self.js("return [editor.positions, editor.playRow(), editor.basePaints]")
        self.assertGreaterEqual(count_after - count, 60)  # at least 30 a second
        self.assertGreater(row_after - row, 16)  # 16 rows a second of music, less what a busy machine loses
        # Playing moves the play position over the layers; at most one page turn paints them again.
        self.assertLessEqual(paints_after - paints, 1)

    def test_3_curves_are_the_engines_values(self):
        # Every track at the row of a frame the demo drew, paused between rows and while playing.
        self.pause_at(1220)
        for playing in (False, True):
            if playing:
                self.press(Keys.SPACE)
                self.wait_js("return !editor.position.paused && editor.valuesRow > 1221", "a frame while playing")
            differing = self.js("""
                const row = editor.valuesRow;
                const out = [];
                for (const lane of editor.lanes()) {
                  const value = editor.evaluate(lane.name, row);
                  if (value !== editor.values[lane.name]) out.push([lane.name, row, value, editor.values[lane.name]]);
                }
                return out;""")
            self.assertEqual(differing, [])
            self.assertGreater(self.js("return Object.keys(editor.values).length"), 10)

    def test_4_transport_keys_do_in_the_page_what_they_do_in_the_window(self):
        self.canvas().click()
        if not self.position()["paused"]:
            self.press(Keys.SPACE)
        self.wait_js("return editor.position.paused", "Space")
        self.press(Keys.HOME)
        self.wait_js("return editor.position.row < 1", "Home")
        self.press(Keys.ARROW_RIGHT)
        self.wait_js("return Math.floor(editor.position.row) === 8", "Right")
        self.press(Keys.ARROW_RIGHT, modifier=Keys.SHIFT)
        self.wait_js("return Math.floor(editor.position.row) === 40", "Shift+Right")
        self.press(Keys.PAGE_DOWN)
        self.wait_js("return Math.floor(editor.position.row) === 256", "Page Down to the next scene cut")
        self.press(Keys.PAGE_UP)
        self.wait_js("return Math.floor(editor.position.row) === 0", "Page Up")
        self.press("l")
        self.wait_js("return editor.position.looping", "L")
        self.wait_title("| paused | loop")
        self.press("l")
        self.wait_js("return !editor.position.looping", "L again")

    def test_5_a_dragged_key_changes_the_file_and_the_demo_and_undo_restores_it(self):
        self.pause_at(288)
        self.wait_title("row 288 | scene 0 |")
        point = self.js("return editor.keyPoint('scene', 256)")
        self.assertIsNotNone(point)
        # From 32 beats to 40, in steps, as a hand drags; one change for undo.
        actions = self.at(point["x"], point["y"]).click_and_hold()
        for _ in range(4):
            actions.move_by_offset(32, 0).pause(0.1)
        actions.release().perform()
        moved = b"\n  40b     0      hold     # awakening and build: the statue\n"
        self.run_.wait_for(lambda: moved in read_file(self.run_.timeline), "the dragged key in timeline.txt")
        edited = read_file(self.run_.timeline)
        self.assertEqual(edited, self.original.replace(
            b"\n  32b     0      hold     # awakening and build: the statue\n", moved))
        self.wait_title("row 288 | scene 0.5 |")
        self.wait_js("return editor.values.scene === 0.5", "the demo's scene in the page")

        self.canvas().click()
        self.press("z", modifier=Keys.CONTROL)
        self.run_.wait_for(lambda: read_file(self.run_.timeline) == self.original, "undo")
        self.wait_title("row 288 | scene 0 |")
        ActionChains(self.driver).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys("z") \
            .key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform()
        self.run_.wait_for(lambda: read_file(self.run_.timeline) == edited, "redo")
        self.press("z", modifier=Keys.CONTROL)
        self.run_.wait_for(lambda: read_file(self.run_.timeline) == self.original, "undo again")
        self.wait_js("return editor.evaluate('scene', 257) === 0", "the undone key in the page")
        self.assert_picture_is_fresh()

    def test_6_a_save_from_a_text_editor_shows_at_once(self):
        text = self.original.decode()
        saved = text.replace("track camx\n  0b      0      hold", "track camx\n  0b      7      hold") \
            + "\ntrack extra\n  0 1 hold\n"
        write_file(self.run_.timeline, saved)
        self.wait_js("return editor.evaluate('camx', 0) === 7", "the saved value")
        self.js("editor.view.start = -8; editor.view.rowsPerPixel = 0.5; editor.view.scroll = 0;")
        self.assert_picture_is_fresh()
        self.assertEqual(self.js("return editor.lanes().map((lane) => lane.name)"), tracks_of(saved))
        write_file(self.run_.timeline, saved.replace("0 1 hold", "0 1 wobble"))
        message = self.wait_js("const m = document.getElementById('message'); return !m.hidden && m.textContent",
                               "the compiler's message")
        self.assertRegex(message, r"timeline\.txt:\d+: unknown interpolation: wobble")
        write_file(self.run_.timeline, self.original)
        self.wait_js("return editor.evaluate('camx', 0) === 0 && !editor.lanes().some((l) => l.name === 'extra')",
                     "the original again")
        self.wait_js("return document.getElementById('message').hidden", "the message going")

    def test_7_a_second_page_follows_the_first(self):
        self.driver.switch_to.new_window("tab")
        self.driver.get(self.run_.address)
        second = self.driver.current_window_handle
        self.wait_js("return editor.timeline !== null && editor.positions > 0", "the second page")
        revision = self.js("return editor.revision")
        self.driver.switch_to.window(self.first)
        self.pause_at(100)
        lane = [l for l in self.js("return editor.lanes()") if l["name"] == "camx"][0]
        self.at(self.x_of(300), lane["top"] + lane["height"] / 2) \
            .double_click().perform()
        self.run_.wait_for(lambda: b"\n  37.5b   " in read_file(self.run_.timeline), "the added key")
        self.driver.switch_to.window(second)
        self.wait_js(f"return editor.revision > {revision} && "
                     "editor.timeline.tracks.find((t) => t.name === 'camx').keys.some((k) => k[0] === 300)",
                     "the key in the second page")
        self.assertEqual(console_errors(self.driver), [])
        self.driver.close()
        self.driver.switch_to.window(self.first)

    def test_8_tracks_added_and_deleted_in_two_pages(self):
        self.driver.switch_to.new_window("tab")
        self.driver.get(self.run_.address)
        second = self.driver.current_window_handle
        self.wait_js("return editor.timeline !== null", "the second page")
        self.driver.switch_to.window(self.first)
        before = read_file(self.run_.timeline)
        field = self.driver.find_element(By.ID, "track-name")

        field.send_keys("fog", Keys.ENTER)
        self.run_.wait_for(lambda: read_file(self.run_.timeline) == before + b"\ntrack fog\n", "the new track")
        self.wait_js("return editor.lanes().some((lane) => lane.name === 'fog' && lane.top < window.innerHeight)",
                     "the new lane, scrolled into view")
        self.assertEqual(field.get_attribute("value"), "")
        for name, reason in [("2 fog", "a track needs one name of letters, digits and underscores"),
                             ("camx", "track camx appears twice")]:
            field.send_keys(name, Keys.ENTER)
            self.wait_js(f"return !document.getElementById('message').hidden && "
                         f"document.getElementById('message').textContent.includes('{reason}')", reason)
            field.clear()
        self.assertEqual(read_file(self.run_.timeline), before + b"\ntrack fog\n")

        for name in ("fog", "camz"):
            lane = [l for l in self.js("return editor.lanes()") if l["name"] == name][0]
            if lane["top"] < 64:
                self.js(f"editor.view.scroll += {lane['top'] - 64}")
                lane = [l for l in self.js("return editor.lanes()") if l["name"] == name][0]
            self.at(self.js("return editor.headerWidth") - 10, lane["top"] + 10).click().perform()
            self.wait_js(f"return !editor.lanes().some((lane) => lane.name === '{name}')", f"{name} gone")
        deleted = read_file(self.run_.timeline)
        self.assertEqual(tracks_of(deleted.decode()), [t for t in tracks_of(before.decode()) if t != "camz"])
        self.driver.switch_to.window(second)
        self.wait_js("return !editor.lanes().some((lane) => lane.name === 'camz' || lane.name === 'fog')",
                     "the second page without the tracks")
        self.driver.switch_to.window(self.first)

        self.press("z", modifier=Keys.CONTROL)
        self.run_.wait_for(lambda: read_file(self.run_.timeline) == before, "the deleted track back")
        ActionChains(self.driver).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys("z") \
            .key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform()
        self.run_.wait_for(lambda: read_file(self.run_.timeline) == deleted, "the track deleted again")
        self.press("z", modifier=Keys.CONTROL)
        self.run_.wait_for(lambda: read_file(self.run_.timeline) == before, "undo again")
        self.wait_js("return document.getElementById('message').hidden", "the deletion's message going with undo")
        self.driver.switch_to.window(second)
        self.wait_js("return editor.lanes().some((lane) => lane.name === 'camz')", "camz back in the second page")
        self.assertEqual(console_errors(self.driver), [])
        self.driver.close()
        self.driver.switch_to.window(self.first)

    def test_8b_enter_in_the_row_and_value_fields_makes_one_edit(self):
        # The token left the address bar at once; a reload still has it.
        self.assertEqual(self.driver.current_url, f"http://127.0.0.1:{self.run_.port}/")
        self.driver.refresh()
        self.wait_js("return editor.connected && editor.timeline !== null", "the page reloaded")
        self.assertNotIn(self.run_.token, self.driver.current_url)
        before = read_file(self.run_.timeline)
        self.js("editor.view.start = -32; editor.view.rowsPerPixel = 2.2; editor.view.scroll = 0;")
        key = self.js("return editor.keyPoint('camy', 512)")
        self.at(key["x"], key["y"]).click().perform()
        self.wait_js("return document.getElementById('key-row').value === '512'", "the selected key's row")
        self.js("""window.sentTypes = [];
                   const send = editor.socket.send.bind(editor.socket);
                   editor.socket.send = (text) => { window.sentTypes.push(JSON.parse(text).type); send(text); };""")
        for field, typed, line in [("key-row", "516", b"\n  64.5b   18     smooth\n"),
                                   ("key-value", "2.5", b"\n  64.5b   2.5    smooth\n")]:
            with self.subTest(field):
                element = self.driver.find_element(By.ID, field)
                element.send_keys(Keys.CONTROL, "a")
                element.send_keys(typed, Keys.ENTER)
                self.run_.wait_for(lambda: line in read_file(self.run_.timeline), f"{field} in the file")
                self.wait_js("return editor.pending.size === 0", "the replies")
                self.assertEqual(self.js("return window.sentTypes"), ["edit"])
                self.assertTrue(self.js("return document.getElementById('message').hidden"),
                                self.js("return document.getElementById('message').textContent"))
                self.js("window.sentTypes = []")
        self.js("document.activeElement.blur()")
        for _ in range(2):
            self.assertEqual(self.run_.command({"type": "undo"})[0], 200)
        self.run_.wait_for(lambda: read_file(self.run_.timeline) == before, "both undone")
        self.wait_js("return editor.evaluate('camy', 512) === 18", "the undone key in the page")
        self.assertEqual(console_errors(self.driver), [])

    def test_9_screenshot_and_a_console_without_errors(self):
        self.js("editor.view.start = -32; editor.view.rowsPerPixel = 2.2; editor.view.scroll = 0;")
        key = self.js("return editor.keyPoint('camy', 512)")
        self.at(key["x"], key["y"]).click().perform()
        self.wait_js("return document.getElementById('key-row').value === '512'", "the selected key's row")
        self.press(Keys.SPACE)
        time.sleep(1.0)
        self.at(700, 260).perform()
        time.sleep(0.3)
        self.driver.save_screenshot(SCREENSHOT)
        self.assertGreater(os.path.getsize(SCREENSHOT), 10000)
        self.assertEqual(console_errors(self.driver), [])
        self.assertEqual(self.js("return editor.errors"), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
