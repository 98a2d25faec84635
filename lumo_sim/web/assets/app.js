// lumo_sim's web view. The server pushes the room and then frames of live state over
// /api/events; what they change is drawn at most DRAW_EVERY_MS apart, and nothing is drawn
// while nothing changes. The buttons go through the JSON API. This module wires
// the pieces together.
import { ControllerBanner } from './banner.js';
import { Chart } from './chart.js';
import { Controls } from './controls.js';
import { runFacts } from './format.js';
import { LinkPill, Notice } from './header.js';
import { Live } from './live.js';
import { readPalette } from './palette.js';
import { Panel } from './panel.js';
import { Scene } from './scene.js';
import { Api, subscribe } from './server.js';
import { WireLog } from './wire_log.js';

// Every frame the browser draws costs it several milliseconds of work, however little changed,
// so the page draws at most this often, the room and the text together, and not at all while
// nothing changes. Ten frames a second still show the robot move smoothly.
const DRAW_EVERY_MS = 100;
// The figures change at most this often, and the wire log and console, which the browser must
// lay out and paint anew each time, less often still: both as often as anyone can read them.
const REFRESH_MS = 250;
const LOG_REFRESH_MS = 500;

const $ = (id) => document.getElementById(id);

const palette = readPalette(document.documentElement);
const live = new Live();
const scene = new Scene({
  stage: $('room'), base: $('room-base'), dust: $('room-dust'), reach: $('room-reach'), trail: $('room-trail'),
  robot: $('robot'), mark: $('switch-off-mark'),
}, palette);
const chart = new Chart($('chart'), palette);
const panel = new Panel(document.querySelector('.panel'));
const wireLog = new WireLog({
  wire: $('log'), console: $('console'), placeholder: $('console-placeholder'), status: $('log-status'),
  pause: $('pause'), download: $('download'), hideSensors: $('hide-sensors'), search: $('search'),
});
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

function showRunFacts(room) {
  $('run-facts').replaceChildren(...runFacts(room).flatMap(([label, value], k) => {
    const b = document.createElement('b');
    b.textContent = value;
    return [k ? ' · ' : '', `${label} `, b];
  }));
}

function onRoom(room) {
  if (live.room && room.epoch !== live.room.epoch) wireLog.newRoom();
  live.setRoom(room);
  const reachable = scene.setRoom(room);
  $('reach-toggle').hidden = !reachable;
  scene.setShowReach(reachable && reachToggle.checked);
  chart.clear();
  controls.showRoom(room.name);
  showRunFacts(room);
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
  drawnAt = now;
  if (now - refreshedAt >= REFRESH_MS) refresh(now);
  if (!live.room) return;
  const s = live.latest && live.latest.state;
  scene.setSwitchOff(s && s.controller ? s.controller.self_power_off : null);
  scene.draw(s && s.pose, s, now);
}

new ResizeObserver(() => { scene.resize(); requestDraw(); }).observe($('room'));
new ResizeObserver(() => chart.draw()).observe($('chart'));

controls.loadMaps();
subscribe({
  room: onRoom,
  frame: onFrame,
  lost: () => { link.show('lost'); wireLog.reopened(); },
});
