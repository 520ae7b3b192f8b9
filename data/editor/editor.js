// The timeline editor: every track of the running demo's timeline as a lane
// over the music, the play position, and keys edited with the mouse. The file
// is the only truth: each change goes to the editor's server, which writes it
// into the timeline file and sends the new timeline to every page.
//
// Sections, in order, each with what it changes of `editor` (the page's one
// state object) and what drives it:
//   Evaluation       nothing; pure functions of a track's keys.
//   State            declares `editor`; the token is taken from the address once.
//   The connection   socket, connected, pending, nextId, timeline, revision,
//                    canUndo, canRedo, fileError, ranges, peaks, position,
//                    values; drops keys that are gone from the selection: the
//                    socket's messages.
//   Geometry         nothing; the canvas's size and the view, read.
//   Drawing          the base layer, frames, drawMs, basePaints; the view
//                    follows the play position: animation frames.
//   Changes          the selection after a typed change: the bar and the replies.
//   Dragging keys    drag, preview, selection: the mouse while a key is held.
//   Mouse and keys   view, folded, mouse, drag, selection, and the hooks the
//                    tests read (editor.lanes ...): the page's input events.
"use strict";

const INTERPOLATIONS = ["hold", "linear", "smooth", "ramp"];
const BEATS_PER_BAR = 4;
const RULER_HEIGHT = 24;
const WAVE_HEIGHT = 40;
const LANES_TOP = RULER_HEIGHT + WAVE_HEIGHT;
const HEADER_WIDTH = 160;
const LANE_HEIGHT = 84;
const FOLDED_HEIGHT = 20;
const KEY_RADIUS = 5;
const DELETE_WIDTH = 20; // the × at the right of a lane's header

// ---------------------------------------------------------------------------------------
// Evaluation, as the engine does it (src/sync/track.cpp): float values, the
// interpolation factor in double precision, the result rounded to float.

const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;

function floorRow(row) {
  const floored = Math.floor(row);
  if (Number.isNaN(floored)) return 0;
  return Math.min(INT32_MAX, Math.max(INT32_MIN, floored));
}

// The index of the last key at or before the whole row, -1 when none.
function keyBefore(keys, row) {
  let lo = 0;
  let hi = keys.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (keys[mid][0] <= row) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

// keys: [row, value, interpolation code] in increasing rows.
function evaluate(keys, row) {
  const count = keys.length;
  if (count === 0) return 0;
  const i = keyBefore(keys, floorRow(row));
  if (i < 0) return keys[0][1];
  if (i > count - 2) return keys[count - 1][1];
  const [row0, value0, code] = keys[i];
  const [row1, value1] = keys[i + 1];
  const t = (row - row0) / (row1 - row0);
  const d = Math.fround(value1 - value0);
  switch (code) {
    case 0: return value0;
    case 1: return Math.fround(t * d + value0);
    case 2: return Math.fround((3.0 - 2.0 * t) * (t * t) * d + value0);
    case 3: return Math.fround(Math.pow(t, 2.0) * d + value0);
    default: return 0;
  }
}

// Rows where the scene changes: its first key and every key whose value
// differs from the one before (as the demo's Page Up/Down find them).
function cutsOf(keys) {
  const cuts = [];
  keys.forEach((key, i) => {
    if (i === 0 || key[1] !== keys[i - 1][1]) cuts.push(key[0]);
  });
  return cuts;
}

// ---------------------------------------------------------------------------------------
// State

// The token comes in the address's fragment. It leaves the address bar (and
// so the history) at once, and stays for this tab's reloads.
function takeToken() {
  const given = decodeURIComponent(location.hash.slice(1));
  if (given) sessionStorage.setItem("editor-token", given);
  history.replaceState(null, "", location.pathname + location.search);
  return given || sessionStorage.getItem("editor-token") || "";
}

const editor = {
  token: takeToken(),
  socket: null,
  connected: false,
  timeline: null, // {bpm, rowsPerBeat, tracks: [{name, keys}]}
  revision: 0,
  canUndo: false,
  canRedo: false,
  fileError: "",
  ranges: new Map(), // track name -> [low, high] of its lane
  folded: new Set(),
  peaks: null, // {perSecond, levels}
  position: { row: 0, seconds: 0, length: 0, rowsPerSecond: 16, paused: true, looping: false, loop: [0, 0], fps: 0 },
  positionAt: 0,
  positions: 0, // position messages received
  values: {}, // the parameters of the last frame the demo drew
  valuesRow: 0,
  view: { start: -8, rowsPerPixel: 0.5, scroll: 0 },
  selection: new Set(), // "track\u0000row"
  drag: null,
  preview: null, // track name -> keys, while a drag waits for the file
  mouse: null, // {x, y} over the canvas
  nextId: 1,
  pending: new Map(), // request id -> callback
  frames: 0, // frames drawn
  basePaints: 0, // times the base layer was painted
  drawMs: 0, // time of the last draw
  errors: [],
};
window.editor = editor;

const canvas = document.getElementById("timeline");
const context = canvas.getContext("2d");
const $ = (id) => document.getElementById(id);

function selectionKey(track, row) {
  return track + "\u0000" + row;
}

function parseSelection(entry) {
  const [track, row] = entry.split("\u0000");
  return { track, row: Number(row) };
}

function tracks() {
  return editor.timeline ? editor.timeline.tracks : [];
}

function keysOf(track) {
  if (editor.preview && editor.preview.has(track.name)) return editor.preview.get(track.name);
  return track.keys;
}

function rowsPerBeat() {
  return editor.timeline ? editor.timeline.rowsPerBeat : 8;
}

// ---------------------------------------------------------------------------------------
// The connection

function connect() {
  const socket = new WebSocket(`ws://${location.host}/ws?token=${encodeURIComponent(editor.token)}`);
  editor.socket = socket;
  socket.onopen = () => {
    editor.connected = true;
    showMessage("");
  };
  socket.onmessage = (event) => receive(JSON.parse(event.data));
  socket.onclose = () => {
    editor.connected = false;
    for (const callback of editor.pending.values()) callback({ ok: false, message: "the demo went away" });
    editor.pending.clear();
    showMessage("No connection to the demo; trying again…");
    setTimeout(connect, 1000);
  };
}

function send(request, callback) {
  if (!editor.connected) {
    if (callback) callback({ ok: false, message: "not connected" });
    return;
  }
  request.id = editor.nextId++;
  if (callback) editor.pending.set(request.id, callback);
  editor.socket.send(JSON.stringify(request));
}

function receive(message) {
  switch (message.type) {
    case "timeline": takeTimeline(message); break;
    case "position":
      editor.position = message;
      editor.positionAt = performance.now();
      editor.positions++;
      if (message.frame) {
        editor.values = message.frame.values;
        editor.valuesRow = message.frame.row;
      }
      break;
    case "peaks": editor.peaks = message; break;
    case "reply": {
      const callback = editor.pending.get(message.id);
      editor.pending.delete(message.id);
      if (!message.ok) showMessage(message.message);
      if (callback) callback(message);
      break;
    }
  }
}

function takeTimeline(message) {
  editor.revision = message.revision;
  editor.canUndo = message.canUndo;
  editor.canRedo = message.canRedo;
  editor.fileError = message.error;
  if (message.error) showMessage(`${message.error}; the page shows the last version that compiled`);
  else if ($("message").dataset.fileError) showMessage("");
  $("message").dataset.fileError = message.error ? "1" : "";
  if (message.timeline) {
    // A track sent by name alone is as this page has it.
    const known = new Map(tracks().map((track) => [track.name, track.keys]));
    for (const track of message.timeline.tracks) if (!track.keys) track.keys = known.get(track.name) || [];
    editor.timeline = message.timeline;
    if (!editor.drag) updateRanges();
    // Keys that are gone leave the selection.
    const rows = new Map(tracks().map((track) => [track.name, new Set(track.keys.map((key) => key[0]))]));
    for (const entry of [...editor.selection]) {
      const { track, row } = parseSelection(entry);
      if (!rows.has(track) || !rows.get(track).has(row)) editor.selection.delete(entry);
    }
  }
  updateBar();
}

// Each lane spans its keys' values with a margin; a flat track spans ±1.
function updateRanges() {
  editor.ranges.clear();
  for (const track of tracks()) {
    let low = Infinity;
    let high = -Infinity;
    for (const key of track.keys) {
      low = Math.min(low, key[1]);
      high = Math.max(high, key[1]);
    }
    if (!(low < high)) {
      low = (Number.isFinite(low) ? low : 0) - 1;
      high = (Number.isFinite(high) ? high : 0) + 1;
    }
    const margin = (high - low) * 0.12;
    editor.ranges.set(track.name, [low - margin, high + margin]);
  }
}

function showMessage(text, info) {
  const box = $("message");
  box.hidden = !text;
  box.textContent = text;
  box.className = info ? "info" : "";
}

// ---------------------------------------------------------------------------------------
// Geometry

// The canvas's size in CSS pixels, read when it changes and not every frame.
const canvasSize = { width: canvas.clientWidth, height: canvas.clientHeight };
new ResizeObserver(() => {
  canvasSize.width = canvas.clientWidth;
  canvasSize.height = canvas.clientHeight;
}).observe(canvas);

function width() {
  return canvasSize.width;
}

function height() {
  return canvasSize.height;
}

function xOfRow(row) {
  return HEADER_WIDTH + (row - editor.view.start) / editor.view.rowsPerPixel;
}

function rowOfX(x) {
  return editor.view.start + (x - HEADER_WIDTH) * editor.view.rowsPerPixel;
}

// The lanes on screen: {track, top, height}.
function lanes() {
  const out = [];
  let top = LANES_TOP - editor.view.scroll;
  for (const track of tracks()) {
    const laneHeight = editor.folded.has(track.name) ? FOLDED_HEIGHT : LANE_HEIGHT;
    out.push({ track, top, height: laneHeight, folded: editor.folded.has(track.name) });
    top += laneHeight;
  }
  return out;
}

function laneAt(y) {
  return lanes().find((lane) => y >= lane.top && y < lane.top + lane.height && y >= LANES_TOP);
}

function yOfValue(lane, value) {
  const [low, high] = editor.ranges.get(lane.track.name) || [-1, 1];
  return lane.top + 4 + (1 - (value - low) / (high - low)) * (lane.height - 8);
}

function valueOfY(lane, y) {
  const [low, high] = editor.ranges.get(lane.track.name) || [-1, 1];
  return low + (1 - (y - lane.top - 4) / (lane.height - 8)) * (high - low);
}

// The row being heard now, moved on from the last position by the clock.
function playRow() {
  const p = editor.position;
  if (p.paused) return p.row;
  const seconds = Math.min(p.length, p.seconds + (performance.now() - editor.positionAt) / 1000);
  return seconds * p.rowsPerSecond;
}

// Where a key is drawn, for the mouse and for tests; null when off screen or folded.
function keyPoint(trackName, row) {
  const lane = lanes().find((l) => l.track.name === trackName);
  if (!lane || lane.folded) return null;
  const keys = keysOf(lane.track);
  const index = keyBefore(keys, row);
  if (index < 0 || keys[index][0] !== row) return null;
  return { x: xOfRow(row), y: yOfValue(lane, keys[index][1]) };
}

function keyAt(x, y) {
  const lane = laneAt(y);
  if (!lane || lane.folded || x < HEADER_WIDTH) return null;
  const keys = keysOf(lane.track);
  const reach = (KEY_RADIUS + 2) * editor.view.rowsPerPixel;
  let best = null;
  for (let i = Math.max(0, keyBefore(keys, rowOfX(x) - reach)); i < keys.length && keys[i][0] <= rowOfX(x) + reach; i++) {
    const dx = xOfRow(keys[i][0]) - x;
    const dy = yOfValue(lane, keys[i][1]) - y;
    const distance = dx * dx + dy * dy;
    if (distance <= (KEY_RADIUS + 3) ** 2 && (!best || distance < best.distance))
      best = { track: lane.track.name, row: keys[i][0], distance, lane };
  }
  return best;
}

// ---------------------------------------------------------------------------------------
// Drawing, in two layers. The base layer, an offscreen canvas, holds what
// changes only with the view or the data: the ruler, the waveform, the grid,
// the cuts and every lane with its curve and keys. It is painted again only
// when what it was painted from changed (baseInputs). Each animation frame
// copies it and draws over it what moves: the play position, the lanes being
// dragged, the selected keys, the values the demo drew and the mouse's value.

const base = { canvas: document.createElement("canvas"), inputs: [] };
base.context = base.canvas.getContext("2d");

function resize(target, ratio, w, h) {
  const pixelsWide = Math.round(w * ratio);
  const pixelsHigh = Math.round(h * ratio);
  if (target.width !== pixelsWide || target.height !== pixelsHigh) {
    target.width = pixelsWide;
    target.height = pixelsHigh;
  }
}

// The lanes whose keys move with the mouse: drawn every frame, not in the base.
function liveTracks() {
  return editor.preview ? editor.preview : new Map();
}

function visibleLanes(h) {
  return lanes().filter((lane) => lane.top + lane.height >= LANES_TOP && lane.top <= h);
}

// Everything the base layer is painted from; the keys by identity, as a
// timeline message keeps the arrays of the tracks it did not change.
function baseInputs(w, h, ratio, live) {
  const view = editor.view;
  const p = editor.position;
  const inputs = [w, h, ratio, view.start, view.rowsPerPixel, view.scroll, editor.peaks, p.rowsPerSecond,
    rowsPerBeat(), p.looping, p.loop[0], p.loop[1], live.has("scene") ? null : sceneKeys()];
  for (const lane of visibleLanes(h)) {
    const name = lane.track.name;
    const range = editor.ranges.get(name) || [-1, 1];
    inputs.push(name, lane.top, lane.folded, live.has(name) ? null : lane.track.keys, range[0], range[1]);
  }
  return inputs;
}

function sameInputs(a, b) {
  return a.length === b.length && a.every((value, i) => value === b[i]);
}

function paintBase(w, h, ratio, live) {
  const g = base.context;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.fillStyle = "#16181c";
  g.fillRect(0, 0, w, h);
  drawLoop(g, h);
  drawGrid(g, h);
  if (!live.has("scene")) drawCuts(g, h);
  for (const lane of visibleLanes(h)) {
    drawLaneFrame(g, lane, w);
    if (!lane.folded && !live.has(lane.track.name)) drawCurve(g, lane, w, lane.track.keys, false);
  }
  drawRuler(g, w);
  drawWave(g, w);
}

function draw() {
  const started = performance.now();
  const ratio = window.devicePixelRatio || 1;
  const w = width();
  const h = height();
  resize(canvas, ratio, w, h);
  resize(base.canvas, ratio, w, h);
  const row = playRow();
  followPlayback(row);
  const live = liveTracks();
  const inputs = baseInputs(w, h, ratio, live);
  if (!sameInputs(inputs, base.inputs)) {
    paintBase(w, h, ratio, live);
    base.inputs = inputs;
    editor.basePaints++;
  }
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.drawImage(base.canvas, 0, 0);
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  if (live.has("scene")) drawCuts(context, h);
  for (const lane of visibleLanes(h)) {
    drawValue(context, lane);
    if (lane.folded) continue;
    if (live.has(lane.track.name)) drawCurve(context, lane, w, live.get(lane.track.name), true);
    else drawSelected(context, lane, w);
  }
  drawBox(context);
  drawPlayhead(context, row, h);
  drawHover(context, w);
  updateClock(row);
  editor.drawMs = performance.now() - started;
  editor.frames++;
  requestAnimationFrame(draw);
}

// While playing, the view pages along with the play position.
function followPlayback(row) {
  if (editor.position.paused || editor.drag) return;
  const visible = (width() - HEADER_WIDTH) * editor.view.rowsPerPixel;
  if (row > editor.view.start + visible * 0.95 || row < editor.view.start)
    editor.view.start = row - visible * 0.1;
}

function gridStep() {
  // Beats when they are at least 6 pixels apart, else bars, else groups of bars.
  let step = rowsPerBeat();
  while (step / editor.view.rowsPerPixel < 6) step *= step === rowsPerBeat() ? BEATS_PER_BAR : 2;
  return step;
}

function drawGrid(g, h) {
  const bar = rowsPerBeat() * BEATS_PER_BAR;
  const step = gridStep();
  const first = Math.floor(rowOfX(HEADER_WIDTH) / step) * step;
  const beats = new Path2D();
  const bars = new Path2D();
  for (let r = first; r <= rowOfX(width()); r += step) {
    const x = Math.round(xOfRow(r)) + 0.5;
    if (x < HEADER_WIDTH) continue;
    const path = r % bar === 0 ? bars : beats;
    path.moveTo(x, RULER_HEIGHT);
    path.lineTo(x, h);
  }
  g.lineWidth = 1;
  g.strokeStyle = "#22252b";
  g.stroke(beats);
  g.strokeStyle = "#2f333b";
  g.stroke(bars);
}

function sceneKeys() {
  const scene = tracks().find((track) => track.name === "scene");
  return scene ? keysOf(scene) : null;
}

function sceneCuts() {
  const keys = sceneKeys();
  return keys ? cutsOf(keys) : [];
}

function drawCuts(g, h) {
  const path = new Path2D();
  for (const cut of sceneCuts()) {
    const x = Math.round(xOfRow(cut)) + 0.5;
    if (x < HEADER_WIDTH || x > width()) continue;
    path.moveTo(x, 0);
    path.lineTo(x, h);
  }
  g.lineWidth = 1;
  g.strokeStyle = "#b5762e";
  g.setLineDash([4, 4]);
  g.stroke(path);
  g.setLineDash([]);
}

function drawLoop(g, h) {
  if (!editor.position.looping) return;
  const [start, end] = editor.position.loop;
  const x0 = Math.max(HEADER_WIDTH, xOfRow(start));
  const x1 = Math.min(width(), xOfRow(end));
  if (x1 > x0) {
    g.fillStyle = "rgba(90, 140, 60, 0.12)";
    g.fillRect(x0, 0, x1 - x0, h);
  }
}

function drawRuler(g, w) {
  g.fillStyle = "#22252b";
  g.fillRect(0, 0, w, RULER_HEIGHT);
  const bar = rowsPerBeat() * BEATS_PER_BAR;
  let every = 1;
  while ((bar * every) / editor.view.rowsPerPixel < 48) every *= 2;
  g.fillStyle = "#9aa0aa";
  g.font = "11px monospace";
  const first = Math.max(0, Math.floor(rowOfX(HEADER_WIDTH) / (bar * every)) * bar * every);
  for (let r = first; r <= rowOfX(w); r += bar * every) {
    const x = xOfRow(r);
    if (x < HEADER_WIDTH) continue;
    g.fillRect(Math.round(x), RULER_HEIGHT - 8, 1, 8);
    g.fillText(String(r / bar + 1), x + 3, RULER_HEIGHT - 10);
  }
  g.fillStyle = "#16181c";
  g.fillRect(0, 0, HEADER_WIDTH, LANES_TOP);
  g.fillStyle = "#6f7580";
  g.fillText("bar", 8, RULER_HEIGHT - 10);
  g.fillText("music", 8, RULER_HEIGHT + WAVE_HEIGHT / 2 + 4);
}

function drawWave(g, w) {
  const top = RULER_HEIGHT;
  const middle = top + WAVE_HEIGHT / 2;
  g.fillStyle = "#1b1e23";
  g.fillRect(HEADER_WIDTH, top, w - HEADER_WIDTH, WAVE_HEIGHT);
  const peaks = editor.peaks;
  if (!peaks) return;
  const rowsPerSecond = editor.position.rowsPerSecond || 16;
  const path = new Path2D();
  for (let x = HEADER_WIDTH; x < w; x++) {
    const from = Math.floor((rowOfX(x) / rowsPerSecond) * peaks.perSecond);
    const to = Math.max(from + 1, Math.floor((rowOfX(x + 1) / rowsPerSecond) * peaks.perSecond));
    if (to <= 0 || from >= peaks.levels.length) continue;
    let loudest = 0;
    for (let i = Math.max(0, from); i < Math.min(to, peaks.levels.length); i++) loudest = Math.max(loudest, peaks.levels[i]);
    const half = (loudest / 255) * (WAVE_HEIGHT / 2 - 2);
    path.rect(x, middle - half, 1, Math.max(1, half * 2));
  }
  g.fillStyle = "#4d7fa8";
  g.fill(path);
}

// The lane's header and its bottom line.
function drawLaneFrame(g, lane, w) {
  const { track, top } = lane;
  g.fillStyle = "#1d2025";
  g.fillRect(0, top, HEADER_WIDTH, lane.height - 1);
  g.fillStyle = "#2a2d33";
  g.fillRect(0, top + lane.height - 1, w, 1);
  g.fillStyle = "#d8dade";
  g.font = "12px sans-serif";
  g.fillText(`${lane.folded ? "▸" : "▾"} ${track.name}`, 8, top + 14);
  g.fillStyle = "#6f7580";
  g.fillText("×", HEADER_WIDTH - DELETE_WIDTH + 6, top + 14);
}

// The value of the track in the last frame the demo drew, in the lane's header.
function drawValue(g, lane) {
  const name = lane.track.name;
  if (!(name in editor.values)) return;
  g.fillStyle = "#8fb8de";
  g.font = "11px monospace";
  g.fillText(formatValue(editor.values[name]), lane.folded ? 100 : 20, lane.top + (lane.folded ? 14 : 32));
}

function clipToLane(g, lane, w) {
  g.save();
  g.beginPath();
  g.rect(HEADER_WIDTH, lane.top, w - HEADER_WIDTH, lane.height - 1);
  g.clip();
}

// The first and one past the last index of the keys drawn between two x.
function keysBetween(keys, x0, x1) {
  const first = Math.max(0, keyBefore(keys, rowOfX(x0 - KEY_RADIUS)));
  const end = keyBefore(keys, rowOfX(x1 + KEY_RADIUS)) + 1;
  return [first, Math.max(first, end)];
}

function addDiamond(path, x, y) {
  path.moveTo(x, y - KEY_RADIUS);
  path.lineTo(x + KEY_RADIUS, y);
  path.lineTo(x, y + KEY_RADIUS);
  path.lineTo(x - KEY_RADIUS, y);
  path.closePath();
}

// The curve, the engine's value once a pixel column, and the keys in view
// (both found by binary search); with `selection` the selected keys in their
// own colour.
function drawCurve(g, lane, w, keys, selection) {
  clipToLane(g, lane, w);
  g.strokeStyle = "#e0c060";
  g.lineWidth = 1.5;
  g.beginPath();
  for (let x = HEADER_WIDTH; x <= w; x++) {
    const y = yOfValue(lane, evaluate(keys, rowOfX(x)));
    if (x === HEADER_WIDTH) g.moveTo(x, y);
    else g.lineTo(x, y);
  }
  g.stroke();
  const plain = new Path2D();
  const selected = new Path2D();
  const [first, end] = keysBetween(keys, HEADER_WIDTH, w);
  const name = lane.track.name;
  for (let i = first; i < end; i++) {
    const chosen = selection && editor.selection.size && editor.selection.has(selectionKey(name, keys[i][0]));
    addDiamond(chosen ? selected : plain, xOfRow(keys[i][0]), yOfValue(lane, keys[i][1]));
  }
  g.fillStyle = "#f2f2f2";
  g.fill(plain);
  g.fillStyle = "#ff8844";
  g.fill(selected);
  g.restore();
}

// The selected keys of a lane of the base layer, over their plain forms.
function drawSelected(g, lane, w) {
  if (!editor.selection.size) return;
  const keys = lane.track.keys;
  const name = lane.track.name;
  const path = new Path2D();
  let any = false;
  const [first, end] = keysBetween(keys, HEADER_WIDTH, w);
  for (let i = first; i < end; i++) {
    if (!editor.selection.has(selectionKey(name, keys[i][0]))) continue;
    addDiamond(path, xOfRow(keys[i][0]), yOfValue(lane, keys[i][1]));
    any = true;
  }
  if (!any) return;
  clipToLane(g, lane, w);
  g.fillStyle = "#ff8844";
  g.fill(path);
  g.restore();
}

function drawPlayhead(g, row, h) {
  const x = Math.round(xOfRow(row)) + 0.5;
  if (x < HEADER_WIDTH || x > width()) return;
  g.strokeStyle = "#ff4d4d";
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(x, 0);
  g.lineTo(x, h);
  g.stroke();
}

function drawBox(g) {
  const drag = editor.drag;
  if (!drag || drag.kind !== "box") return;
  g.strokeStyle = "#8fb8de";
  g.lineWidth = 1;
  g.strokeRect(drag.x0 + 0.5, drag.y0 + 0.5, drag.x - drag.x0, drag.y - drag.y0);
}

// The value of the curve under the mouse.
function drawHover(g, w) {
  const mouse = editor.mouse;
  if (!mouse || mouse.x < HEADER_WIDTH || editor.drag) return;
  const lane = laneAt(mouse.y);
  if (!lane || lane.folded) return;
  const row = rowOfX(mouse.x);
  const value = evaluate(keysOf(lane.track), row);
  const text = `${lane.track.name} row ${row.toFixed(1)}: ${formatValue(value)}`;
  const y = yOfValue(lane, value);
  g.fillStyle = "#e0c060";
  g.beginPath();
  g.arc(mouse.x, y, 3, 0, Math.PI * 2);
  g.fill();
  g.font = "11px monospace";
  const textWidth = g.measureText(text).width;
  const left = Math.min(mouse.x + 10, w - textWidth - 6);
  g.fillStyle = "rgba(10, 10, 12, 0.85)";
  g.fillRect(left - 3, lane.top + 2, textWidth + 6, 15);
  g.fillStyle = "#e8e8e8";
  g.fillText(text, left, lane.top + 13);
}

function formatValue(value) {
  return Number.isInteger(value) ? String(value) : value.toPrecision(6).replace(/\.?0+$/, "");
}

// The bar's text, touched only when it changes (each change costs the page a layout).
function setText(id, text) {
  if ($(id).textContent !== text) $(id).textContent = text;
}

function updateClock(row) {
  const seconds = Math.max(0, row / (editor.position.rowsPerSecond || 16));
  const millis = Math.round(seconds * 1000);
  setText("clock", `${Math.floor(millis / 60000)}:${String(Math.floor(millis / 1000) % 60).padStart(2, "0")}.${String(millis % 1000).padStart(3, "0")}`);
  const beat = Math.floor(Math.max(0, row) / rowsPerBeat());
  setText("where", `bar ${Math.floor(beat / BEATS_PER_BAR) + 1}.${(beat % BEATS_PER_BAR) + 1} | row ${Math.floor(Math.max(0, row))}`);
  setText("state", [editor.position.paused ? "paused" : "", editor.position.looping ? "loop" : "",
    `${editor.position.fps.toFixed(1)} fps`].filter(Boolean).join(" | "));
  setText("play", editor.position.paused ? "\u25b6" : "\u275a\u275a");
  $("loop").classList.toggle("on", editor.position.looping);
}

// ---------------------------------------------------------------------------------------
// Changes

function selectedKeys() {
  const out = [];
  for (const entry of editor.selection) {
    const { track, row } = parseSelection(entry);
    const found = tracks().find((t) => t.name === track);
    if (!found) continue;
    const index = keyBefore(found.keys, row);
    if (index >= 0 && found.keys[index][0] === row) out.push({ track, key: found.keys[index] });
  }
  return out;
}

function keyJson(row, value, code) {
  return { row, value, interpolation: INTERPOLATIONS[code] };
}

// Sends a change; refusals show in the message line.
function change(ops, group, done) {
  send({ type: "edit", ops, group }, (answer) => {
    if (answer.ok && !editor.drag) showMessage("");
    if (done) done(answer);
  });
}

function deleteSelected() {
  const ops = selectedKeys().map(({ track, key }) => ({ op: "delete", track, row: key[0] }));
  if (ops.length) change(ops);
}

function setInterpolation(code) {
  const ops = selectedKeys().map(({ track, key }) => ({ op: "set", track, row: key[0], key: keyJson(key[0], key[1], code) }));
  if (ops.length) change(ops);
}

function cycleInterpolation() {
  const keys = selectedKeys();
  if (keys.length) setInterpolation((keys[0].key[2] + 1) % INTERPOLATIONS.length);
}

function updateBar() {
  const keys = selectedKeys();
  const one = keys.length === 1 ? keys[0] : null;
  for (const id of ["key-row", "key-value"]) $(id).disabled = !one;
  $("key-interpolation").disabled = keys.length === 0;
  $("key-delete").disabled = keys.length === 0;
  if (one && document.activeElement !== $("key-row")) $("key-row").value = one.key[0];
  if (one && document.activeElement !== $("key-value")) $("key-value").value = one.key[1];
  if (keys.length) $("key-interpolation").value = INTERPOLATIONS[keys[0].key[2]];
  $("undo").disabled = !editor.canUndo;
  $("redo").disabled = !editor.canRedo;
}

// The exact row or value typed for the one selected key.
function applyTyped() {
  const keys = selectedKeys();
  if (keys.length !== 1) return;
  const { track, key } = keys[0];
  const typedRow = $("key-row").value.trim();
  const typedValue = $("key-value").value.trim();
  const row = Number(typedRow);
  const value = Number(typedValue);
  if (typedRow === "" || typedValue === "" || !Number.isInteger(row) || !Number.isFinite(value)) {
    showMessage("a row is a whole number and a value a number");
    return;
  }
  if (row === key[0] && Math.fround(value) === key[1]) return; // nothing to change
  change([{ op: "set", track, row: key[0], key: keyJson(row, Math.fround(value), key[2]) }], undefined, (answer) => {
    if (answer.ok) {
      editor.selection = new Set([selectionKey(track, row)]);
      updateBar();
    }
  });
}

// What a message said about the change undone or redone is over.
function undoOrRedo(type) {
  send({ type }, (answer) => {
    if (answer.ok) showMessage("");
  });
}

// A track added at the end, its lane scrolled into view; a name the timeline
// refuses stays in the field, the reason in the message line.
function addTrack() {
  send({ type: "add-track", track: $("track-name").value.trim() }, (answer) => {
    if (!answer.ok) return;
    $("track-name").value = "";
    showMessage("");
    scrollLanes(Infinity);
  });
}

// Deleting asks nothing: undo brings the track back.
function deleteTrack(name) {
  send({ type: "delete-track", track: name }, (answer) => {
    if (answer.ok) showMessage(`track ${name} deleted (Ctrl+Z brings it back)`, true);
  });
}

// ---------------------------------------------------------------------------------------
// Dragging keys: every selected key moves by the same rows and, in its own
// lane's scale, by the same share of the lane's height. The drag's changes
// all name the keys by their rows before it and make one change for undo.

function startKeyDrag(hit, event) {
  const moved = selectedKeys().map(({ track, key }) => ({ track, key: key.slice() }));
  editor.drag = {
    kind: "keys", x0: event.offsetX, y0: event.offsetY, grabbed: hit, moved,
    group: `drag-${Date.now()}-${Math.random()}`, rows: 0, share: 0, sent: null, inFlight: false, finished: false,
  };
}

function moveKeyDrag(event) {
  const drag = editor.drag;
  let rows = Math.round((event.offsetX - drag.x0) * editor.view.rowsPerPixel);
  if (event.altKey) {
    // Whole bars: the grabbed key lands on a bar line.
    const bar = rowsPerBeat() * BEATS_PER_BAR;
    rows = Math.round((drag.grabbed.row + rows) / bar) * bar - drag.grabbed.row;
  }
  drag.rows = rows;
  drag.share = (drag.y0 - event.offsetY) / (LANE_HEIGHT - 8);
  buildPreview(drag);
  pumpDrag(drag);
}

function draggedOps(drag) {
  return drag.moved.map(({ track, key }) => {
    const [low, high] = editor.ranges.get(track) || [-1, 1];
    const value = Math.fround(key[1] + drag.share * (high - low));
    return { op: "set", track, row: key[0], key: keyJson(key[0] + drag.rows, value, key[2]) };
  });
}

// The lanes as the drag has them, until the file has it too.
function buildPreview(drag) {
  const ops = draggedOps(drag);
  const preview = new Map();
  for (const op of ops) {
    if (!preview.has(op.track)) {
      const original = tracks().find((t) => t.name === op.track);
      const movedRows = new Set(drag.moved.filter((m) => m.track === op.track).map((m) => m.key[0]));
      preview.set(op.track, original.keys.filter((key) => !movedRows.has(key[0])));
    }
    preview.get(op.track).push([op.key.row, op.key.value, INTERPOLATIONS.indexOf(op.key.interpolation)]);
  }
  for (const keys of preview.values()) keys.sort((a, b) => a[0] - b[0]);
  editor.preview = preview;
  editor.selection = new Set(ops.map((op) => selectionKey(op.track, op.key.row)));
}

// One change of a drag in flight at a time; the newest position goes next,
// and the preview goes once the last one is in the file.
function pumpDrag(drag) {
  if (drag.inFlight) return;
  const text = JSON.stringify(draggedOps(drag));
  const still = drag.sent === null && drag.rows === 0 && drag.share === 0;
  if (text !== drag.sent && !still) {
    drag.inFlight = true;
    drag.sent = text;
    change(JSON.parse(text), drag.group, () => {
      drag.inFlight = false;
      pumpDrag(drag);
    });
  } else if (drag.finished) {
    editor.preview = null;
    updateRanges();
    updateBar();
  }
}

function endKeyDrag() {
  const drag = editor.drag;
  editor.drag = null;
  drag.finished = true;
  pumpDrag(drag);
}

// ---------------------------------------------------------------------------------------
// Mouse and keys

function seekTo(x) {
  send({ type: "seek", row: Math.max(0, Math.round(rowOfX(x))) });
}

canvas.addEventListener("mousedown", (event) => {
  canvas.focus();
  const { offsetX: x, offsetY: y } = event;
  if (event.button !== 0) return;
  if (y < LANES_TOP && x >= HEADER_WIDTH) {
    editor.drag = { kind: "seek" };
    seekTo(x);
    return;
  }
  const lane = laneAt(y);
  if (lane && x >= HEADER_WIDTH - DELETE_WIDTH && x < HEADER_WIDTH && y < lane.top + FOLDED_HEIGHT) {
    deleteTrack(lane.track.name);
    return;
  }
  if (lane && x < HEADER_WIDTH && y < lane.top + FOLDED_HEIGHT) {
    if (editor.folded.has(lane.track.name)) editor.folded.delete(lane.track.name);
    else editor.folded.add(lane.track.name);
    return;
  }
  const hit = keyAt(x, y);
  if (hit) {
    const entry = selectionKey(hit.track, hit.row);
    if (event.shiftKey || event.ctrlKey || event.metaKey) {
      if (editor.selection.has(entry)) editor.selection.delete(entry);
      else editor.selection.add(entry);
      updateBar();
      if (!editor.selection.has(entry)) return;
    } else if (!editor.selection.has(entry)) {
      editor.selection = new Set([entry]);
    }
    updateBar();
    startKeyDrag(hit, event);
    return;
  }
  if (lane && x >= HEADER_WIDTH) {
    if (!event.shiftKey) editor.selection.clear();
    editor.drag = { kind: "box", x0: x, y0: y, x, y, keep: new Set(editor.selection) };
    updateBar();
  }
});

canvas.addEventListener("mousemove", (event) => {
  editor.mouse = { x: event.offsetX, y: event.offsetY };
  const drag = editor.drag;
  if (!drag) return;
  if (drag.kind === "seek") seekTo(event.offsetX);
  else if (drag.kind === "keys") moveKeyDrag(event);
  else if (drag.kind === "box") {
    drag.x = event.offsetX;
    drag.y = event.offsetY;
    selectBox(drag);
  }
});

canvas.addEventListener("mouseleave", () => {
  editor.mouse = null;
});

window.addEventListener("mouseup", () => {
  const drag = editor.drag;
  if (!drag) return;
  if (drag.kind === "keys") endKeyDrag();
  else editor.drag = null;
  updateBar();
});

function selectBox(drag) {
  const r0 = rowOfX(Math.min(drag.x0, drag.x));
  const r1 = rowOfX(Math.max(drag.x0, drag.x));
  const y0 = Math.min(drag.y0, drag.y);
  const y1 = Math.max(drag.y0, drag.y);
  const selection = new Set(drag.keep);
  for (const lane of lanes()) {
    if (lane.folded || lane.top + lane.height < y0 || lane.top > y1) continue;
    const keys = lane.track.keys;
    for (let i = Math.max(0, keyBefore(keys, Math.ceil(r0) - 1)); i < keys.length && keys[i][0] <= r1; i++) {
      const y = yOfValue(lane, keys[i][1]);
      if (keys[i][0] >= r0 && y >= y0 && y <= y1) selection.add(selectionKey(lane.track.name, keys[i][0]));
    }
  }
  editor.selection = selection;
  updateBar();
}

canvas.addEventListener("dblclick", (event) => {
  const { offsetX: x, offsetY: y } = event;
  const lane = laneAt(y);
  if (!lane || lane.folded || x < HEADER_WIDTH || keyAt(x, y)) return;
  const row = Math.round(rowOfX(x));
  const keys = lane.track.keys;
  const before = keyBefore(keys, row);
  const code = before >= 0 ? keys[before][2] : 1;
  const value = Math.fround(valueOfY(lane, y));
  change([{ op: "add", track: lane.track.name, key: keyJson(row, value, code) }], undefined, (answer) => {
    if (answer.ok) {
      editor.selection = new Set([selectionKey(lane.track.name, row)]);
      updateBar();
    }
  });
});

canvas.addEventListener("wheel", (event) => {
  event.preventDefault();
  const view = editor.view;
  if (event.ctrlKey || event.offsetY < LANES_TOP) {
    // Zoom about the row under the mouse.
    const row = rowOfX(Math.max(HEADER_WIDTH, event.offsetX));
    view.rowsPerPixel = Math.min(64, Math.max(1 / 64, view.rowsPerPixel * Math.exp(event.deltaY * 0.002)));
    view.start = row - (Math.max(HEADER_WIDTH, event.offsetX) - HEADER_WIDTH) * view.rowsPerPixel;
  } else if (event.shiftKey || Math.abs(event.deltaX) > Math.abs(event.deltaY)) {
    view.start += (event.shiftKey ? event.deltaY : event.deltaX) * view.rowsPerPixel;
  } else {
    scrollLanes(view.scroll + event.deltaY);
  }
}, { passive: false });

// Scrolls the lanes to `scroll` pixels down, no further than the last lane's bottom.
function scrollLanes(scroll) {
  const total = lanes().reduce((sum, lane) => sum + lane.height, 0);
  editor.view.scroll = Math.max(0, Math.min(Math.max(0, total - (height() - LANES_TOP)), scroll));
}

// The window's transport keys, and the editor's own.
const TRANSPORT_KEYS = {
  " ": "pause", Home: "home", PageDown: "next-cut", PageUp: "previous-cut", l: "loop", L: "loop",
};

window.addEventListener("keydown", (event) => {
  const typing = event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement;
  if (typing) {
    // Enter in the row or value field commits it, which is their change event.
    if (event.key === "Enter" && event.target === $("track-name")) addTrack();
    return;
  }
  const control = event.ctrlKey || event.metaKey;
  let action = null;
  if (control && (event.key === "z" || event.key === "Z")) {
    undoOrRedo(event.shiftKey ? "redo" : "undo");
  } else if (control && event.key === "y") {
    undoOrRedo("redo");
  } else if (control) {
    return;
  } else if (event.key === "ArrowRight") {
    action = event.shiftKey ? "bar" : "beat";
  } else if (event.key === "ArrowLeft") {
    action = event.shiftKey ? "-bar" : "-beat";
  } else if (TRANSPORT_KEYS[event.key]) {
    action = TRANSPORT_KEYS[event.key];
  } else if (event.key === "Delete" || event.key === "Backspace") {
    deleteSelected();
  } else if (event.key === "i" || event.key === "I") {
    cycleInterpolation();
  } else if (event.key === "Escape") {
    editor.selection.clear();
    updateBar();
  } else {
    return;
  }
  event.preventDefault();
  if (action) send({ type: "transport", action });
});

$("play").addEventListener("click", () => send({ type: "transport", action: "pause" }));
$("home").addEventListener("click", () => send({ type: "transport", action: "home" }));
$("loop").addEventListener("click", () => send({ type: "transport", action: "loop" }));
$("undo").addEventListener("click", () => undoOrRedo("undo"));
$("redo").addEventListener("click", () => undoOrRedo("redo"));
$("key-delete").addEventListener("click", deleteSelected);
$("track-add").addEventListener("click", addTrack);
$("key-interpolation").addEventListener("change", () => setInterpolation(INTERPOLATIONS.indexOf($("key-interpolation").value)));
for (const id of ["key-row", "key-value"]) $(id).addEventListener("change", applyTyped);
// Buttons keep no focus, so that Space goes on meaning play and pause.
for (const button of document.querySelectorAll("button")) button.addEventListener("mouseup", () => canvas.focus());

window.addEventListener("error", (event) => editor.errors.push(String(event.message)));

editor.evaluate = (name, row) => {
  const track = tracks().find((t) => t.name === name);
  return track ? evaluate(track.keys, row) : null;
};
editor.keyPoint = keyPoint;
editor.lanes = () => lanes().map((lane) => ({ name: lane.track.name, top: lane.top, height: lane.height, folded: lane.folded }));
editor.playRow = playRow;
// The next frame paints the base layer afresh, whatever it was painted from.
editor.repaint = () => {
  base.inputs = [];
};
editor.headerWidth = HEADER_WIDTH;

connect();
requestAnimationFrame(draw);
