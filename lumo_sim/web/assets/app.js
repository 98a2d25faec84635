// lumo_sim's web view, live or replaying a recorded run, as the server's /api/mode says.
//
// Live, the server pushes the room and then frames of live state over /api/events; what they
// change is drawn at most DRAW_EVERY_MS apart, and nothing is drawn while nothing changes. The
// buttons go through the JSON API. A trace opened (picked or dropped) turns the page into the
// replay player, as does a server started with `lumo_sim replay`. This module wires the pieces
// together.
import { ControllerBanner } from './banner.js';
import { Chart } from './chart.js';
import { Controls } from './controls.js';
import { recordingFacts, runFacts } from './format.js';
import { LinkPill, Notice } from './header.js';
import { Live } from './live.js';
import { readPalette } from './palette.js';
import { Panel } from './panel.js';
import { Player } from './player.js';
import { PlayerControls } from './player_controls.js';
import { Replay } from './replay.js';
import { Scene } from './scene.js';
import { Api, subscribe } from './server.js';
import { Timeline } from './timeline.js';
import { acceptDrops, fetchReplay, pickFiles, postTrace } from './trace_open.js';
import { ViewControls } from './view_controls.js';
import { WireLog } from './wire_log.js';

// Every frame the browser draws costs it several milliseconds of work, however little changed,
// so the page draws at most this often, the room and the text together, and not at all while
// nothing changes. Seven frames a second still show the robot drive: a step of a few pixels.
const DRAW_EVERY_MS = 150;
// The figures change at most this often, and the wire log and console, which the browser must
// lay out and paint anew each time, less often still: both as often as anyone can read them (a
// controller's lines come many a second; a second's worth at a time is read as easily).
const REFRESH_MS = 500;
const LOG_REFRESH_MS = 1000;

const $ = (id) => document.getElementById(id);

const palette = readPalette(document.documentElement);
const live = new Live();
const scene = new Scene({
  stage: $('room'), tiles: $('room-base'), trail: $('room-trail'), robot: $('robot'), mark: $('switch-off-mark'),
}, palette);
new ViewControls({ stage: $('room'), zoomIn: $('zoom-in'), zoomOut: $('zoom-out'), fit: $('fit'), follow: $('follow') },
  scene);
const chart = new Chart($('chart'), palette);
const panel = new Panel(document.querySelector('.panel'));
const wireLog = new WireLog({
  wire: $('log'), console: $('console'), placeholder: $('console-placeholder'), status: $('log-status'),
  pause: $('pause'), download: $('download'), view: $('wire-view'), search: $('search'),
}, (text) => notice.show(text));
const banner = new ControllerBanner({
  banner: $('controller'), text: $('controller-text'), commands: $('controller-commands'),
  commandsBox: $('controller-commands-box'), console: $('controller-console'),
  consoleBox: $('controller-console-box'), powerOn: $('power-on'),
});
const link = new LinkPill($('link'));
const notice = new Notice($('notice'));
const controls = new Controls(
  { powerOn: $('power-on'), powerOff: $('power-off'), reset: $('reset'), map: $('map') },
  new Api((text) => notice.show(text)),
  (text) => notice.show(text));
const reachToggle = $('show-unreachable');
reachToggle.addEventListener('change', () => scene.setShowReach(reachToggle.checked));

// [label, value] pairs as "label <b>value</b> · ...".
function factsText(facts) {
  return facts.flatMap(([label, value], k) => {
    const b = document.createElement('b');
    b.textContent = value;
    return [k ? ' · ' : '', `${label} `, b];
  });
}

// The scene has just been given `room`.
function showRoom(room) {
  const reachable = scene.floor.unreachable !== null;
  $('reach-toggle').hidden = !reachable;
  scene.setShowReach(reachable && reachToggle.checked);
  $('run-facts').replaceChildren(...factsText(runFacts(room)));
}

let mode = null;  // 'live' or 'replay'
let events = null;  // the live event stream

function onRoom(room) {
  if (live.room && room.epoch !== live.room.epoch) wireLog.newRoom();
  live.setRoom(room);
  scene.setRoom(room);
  showRoom(room);
  chart.clear();
  controls.showRoom(room.name);
  requestDraw();
}

function onFrame(frame) {
  const now = performance.now();
  live.arrived(now);
  wireLog.receive(frame.wire);
  const room = live.room;
  if (room && frame.floor.epoch === room.epoch) scene.updateFloor(frame.floor.cells);
  const s = frame.state;
  link.show(s.connected ? 'connected' : 'waiting');
  if (room && s.epoch === room.epoch) {  // otherwise the new room's event is on its way
    live.add(s, now);
    scene.moved(s.pose.x_cm, s.pose.y_cm);
  }
  requestDraw();
}

let refreshedAt = -Infinity;
let logShownAt = -Infinity;
function refresh(now) {
  refreshedAt = now;
  if (now - logShownAt >= LOG_REFRESH_MS) {
    logShownAt = now;
    wireLog.show();
  }
  if (!live.latest) return;
  const s = live.latest.state;
  panel.update(s, live.room, live.rate);
  banner.update(s.controller);
  wireLog.setRunHere(Boolean(s.controller && s.controller.run_here));
  chart.add(s);
}

let drawPending = false;
let drawnAt = -Infinity;
function requestDraw() {
  if (drawPending) return;
  drawPending = true;
  const wait = drawnAt + DRAW_EVERY_MS - performance.now();
  if (wait > 1) setTimeout(() => requestAnimationFrame(draw), wait);
  else requestAnimationFrame(draw);
}

function draw(now) {
  drawPending = false;
  if (mode !== 'live') return;
  drawnAt = now;
  if (now - refreshedAt >= REFRESH_MS) refresh(now);
  if (!live.room) return;
  const s = live.latest && live.latest.state;
  scene.setSwitchOff(s && s.controller ? s.controller.self_power_off : null);
  scene.draw(s && s.pose, s, now);
}

function startLive() {
  mode = 'live';
  $('live-controls').hidden = false;
  controls.loadMaps();
  events = subscribe({
    room: onRoom,
    frame: onFrame,
    lost: () => { link.show('lost'); wireLog.reopened(); },
  });
}

const timeline = new Timeline({ box: $('timeline'), canvas: $('timeline-canvas') }, palette,
  (atS, event) => player.seek(atS, event));
const player = new Player({
  scene, chart, panel, wireLog, banner, timeline, palette,
  controls: new PlayerControls(
    { play: $('play'), speeds: $('speeds'), prev: $('prev-event'), next: $('next-event'), time: $('replay-time') },
    { toggle: () => player.toggle(), speed: (x) => player.setSpeed(x), step: (d) => player.step(d) }),
  trailElement: $('room-trail-b'),
  onRoom: showRoom,
  onCompare: showComparison,
});

function showComparison(text) {
  $('compare').hidden = !text;
  $('legend-trail-b').hidden = !text;
  $('compare-text').textContent = text || '';
  const b = player.comparison;
  // Two runs of one map and seed, such as a controller before and after a change, by their files.
  const same = b && b.replay.name === player.replay.name;
  const nameA = b && (same ? `${player.replay.name} (${player.replay.file})` : player.replay.name);
  const nameB = b && (same ? `${b.replay.name} (${b.replay.file})` : b.replay.name);
  $('compare-names').textContent = b ? `A ${nameA} · B ${nameB}:` : '';
  $('legend-trail').textContent = b ? `trail A (${nameA})` : 'trail';
  $('legend-trail-b-name').textContent = b ? `trail B (${nameB})` : 'trail B';
}

// Turns the page into the player of `doc`, a replay document; returns whether it could.
function showReplay(doc, loadStarted) {
  let replay;
  try {
    replay = new Replay(doc);
  } catch (e) {
    notice.show(`The replay cannot be shown: ${e.message}`);
    return false;
  }
  if (events) events.close();
  events = null;
  mode = 'replay';
  link.show('replay');
  $('live-controls').hidden = true;
  banner.setReplaying(true);
  wireLog.setReplaying();
  $('main').hidden = false;
  $('trace-list').hidden = true;
  $('player').hidden = false;
  $('compare-trace').hidden = false;
  const title = $('replay-title');
  title.hidden = false;
  const facts = document.createElement('span');
  facts.className = 'facts';
  facts.append(...factsText(recordingFacts(replay)));
  const name = document.createElement('b');
  name.textContent = replay.name;
  title.title = replay.file;
  title.replaceChildren('Replay of ', name, facts);
  document.title = `LUMO replay: ${replay.name}`;
  const warnings = doc.warnings || [];
  $('replay-warnings').hidden = warnings.length === 0;
  $('replay-warnings').textContent = warnings.join(' ');
  player.open(replay);
  hook.loadMs = performance.now() - loadStarted;
  return true;
}

async function openTrace(file) {
  const began = performance.now();
  notice.show(`Reading ${file.name}…`);
  const got = await postTrace(file);
  if (got.error) notice.show(got.error);
  else if (showReplay(got.doc, began)) notice.show('');
}

async function compareTrace(file) {
  notice.show(`Reading ${file.name}…`);
  const got = await postTrace(file);
  if (got.error) {
    notice.show(got.error);
    return;
  }
  let other;
  try {
    other = new Replay(got.doc);
  } catch (e) {
    notice.show(`${file.name} cannot be shown: ${e.message}`);
    return;
  }
  notice.show(player.compare(other) || '');
}

// In a sweep's folder without a trace chosen: the traces to choose from.
function listTraces(info) {
  $('main').hidden = true;
  $('trace-list').hidden = false;
  $('report-link').hidden = !info.report;
  $('traces').replaceChildren(...info.traces.map((path) => {
    const li = document.createElement('li');
    const a = document.createElement('a');
    a.href = `/?trace=${encodeURIComponent(path)}`;
    a.textContent = path;
    li.append(a);
    return li;
  }));
}

async function start() {
  let info = { mode: 'live' };
  try {
    const response = await fetch('/api/mode');
    if (response.ok) info = await response.json();
  } catch {
    // an older server, which is live
  }
  if (info.mode !== 'replay') {
    wireLog.setTrace(info.trace || null);
    startLive();
    return;
  }
  mode = 'replay';
  link.show('replay');
  const trace = new URLSearchParams(window.location.search).get('trace');
  if (!info.trace && Array.isArray(info.traces) && !trace) {
    listTraces(info);
    return;
  }
  const began = performance.now();
  const got = await fetchReplay(trace ? `/api/replay?trace=${encodeURIComponent(trace)}` : '/api/replay');
  if (got.error || !showReplay(got.doc, began)) {
    $('main').hidden = true;
    $('replay-warnings').hidden = false;
    $('replay-warnings').textContent = got.error || 'The replay cannot be shown.';
  }
}

new ResizeObserver(() => {
  scene.resize();
  if (mode === 'replay' && player.replay) player.redraw(); else requestDraw();
}).observe($('room'));
new ResizeObserver(() => chart.draw()).observe($('chart'));

pickFiles($('open-trace'), $('trace-file'), openTrace);
pickFiles($('compare-trace'), $('compare-file'), compareTrace);
$('compare-remove').addEventListener('click', () => player.dropComparison());
$('save-png').addEventListener('click', () => player.savePng($('png-trails').checked));
acceptDrops($('drop-hint'), (file) => (mode === 'replay' && player.replay ? compareTrace(file) : openTrace(file)));

// For the browser tests.
const hook = {
  seek: (atS) => { player.seek(atS); return player.lastSeekMs; },
  play: () => player.play(),
  pause: () => player.pause(),
  setSpeed: (x) => player.setSpeed(x),
  state: () => player.state(),
  trails: () => player.trails,
  seekTimes: () => [...player.seekTimes],
  get lastSeekMs() { return player.lastSeekMs; },
  loadMs: null,
};
window.lumoReplay = hook;
// The room's view: its transform from centimetres to CSS pixels of the stage, and the robot as
// last drawn.
window.lumoView = {
  state: () => scene.view.describe(),
  toScreen: (x, y) => scene.view.toPx(x, y),
  pose: () => scene.pose && { ...scene.pose },
};

start();
