// lumo_sim's web view. The server pushes the room and then frames of live state over
// /api/events; the room is drawn at the browser's frame rate, the robot moving smoothly between
// frames. The buttons go through the JSON API. This module wires the pieces together.
import { Chart } from './chart.js';
import { Controls } from './controls.js';
import { LinkPill, Notice } from './header.js';
import { Live } from './live.js';
import { readPalette } from './palette.js';
import { Panel } from './panel.js';
import { Scene } from './scene.js';
import { Api, subscribe } from './server.js';
import { WireLog } from './wire_log.js';

// The text on the page changes this often: as often as anyone can read it, and far cheaper for
// the browser than at every frame.
const REFRESH_MS = 100;

const $ = (id) => document.getElementById(id);

const palette = readPalette(document.documentElement);
const live = new Live();
const scene = new Scene($('room'), palette);
const chart = new Chart($('chart'), palette);
const panel = new Panel(document.querySelector('.panel'));
const wireLog = new WireLog($('log'), $('log-status'), $('pause'));
const link = new LinkPill($('link'));
const notice = new Notice($('notice'));
const controls = new Controls(
  { powerOn: $('power-on'), powerOff: $('power-off'), reset: $('reset'), map: $('map') },
  new Api((text) => notice.show(text)),
  (text) => notice.show(text));

function onRoom(room) {
  live.setRoom(room);
  scene.setRoom(room);
  chart.clear();
  controls.showRoom(room.name);
}

function onFrame(frame) {
  const now = performance.now();
  live.arrived(now);
  wireLog.receive(frame.wire);
  const room = live.room;
  if (!room) return;
  if (frame.floor.epoch === room.epoch) scene.updateFloor(frame.floor.cells);
  const s = frame.state;
  link.show(s.connected ? 'connected' : 'waiting');
  if (s.epoch !== room.epoch) return;  // the new room's event is on its way
  live.add(s, now);
  scene.moved(s.pose.x_cm, s.pose.y_cm);
}

let refreshedAt = 0;
function refresh(now) {
  if (now - refreshedAt < REFRESH_MS) return;
  refreshedAt = now;
  wireLog.show();
  if (!live.latest) return;
  panel.update(live.latest.state, live.room, live.rate);
  chart.add(live.latest.state);
}

function frame(now) {
  requestAnimationFrame(frame);
  refresh(now);
  if (live.room) scene.draw(live.latest && live.poseAt(now), live.latest && live.latest.state);
}

new ResizeObserver(() => scene.resize()).observe($('room'));
new ResizeObserver(() => chart.draw()).observe($('chart'));

controls.loadMaps();
subscribe({ room: onRoom, frame: onFrame, lost: () => link.show('lost') });
requestAnimationFrame(frame);
