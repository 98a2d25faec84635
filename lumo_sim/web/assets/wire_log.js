// The wire log and, beside it, the controller's console: the lines the server sends, on the
// same clock (seconds since the room started). Lines received are shown at the next show();
// while paused, they wait. The wire log shows one of three views (the controller's commands and
// the simulator's events alone, everything but the sensor reports, or every line) and can be
// searched. Download saves the run's trace, which lumo_sim replay plays, or else both as JSON
// lines.
import { LineList } from './line_list.js';
import { saveBlob } from './save_file.js';

export const KEPT = 20000;  // lines of either kind the page keeps
const TRIM_TO = 15000;  // when KEPT is passed, the newest this many are kept
const WAITING = 20000;  // lines kept waiting while paused
const LOG_FILE = 'lumo_sim_log.jsonl';
const TRACE_FILE = 'trace.jsonl';

const SENSOR_REPORT = /^\s*\{\s*"type"\s*:\s*"SENSORS"/;
const SENSOR_REQUEST = /"type"\s*:\s*"GET_SENSORS"/;
// What each view of the wire log leaves out.
const HIDDEN = {
  commands: (line) => (line.dir === 'out' ? SENSOR_REPORT.test(line.text)
    : line.dir === 'in' && !line.note && SENSOR_REQUEST.test(line.text)),
  requests: (line) => line.dir === 'out' && SENSOR_REPORT.test(line.text),
  all: () => false,
};
const isConsole = (line) => line.dir === 'stdout' || line.dir === 'stderr';
const isRoomStart = (line) => line.dir === 'room';

export class WireLog {
  // `el` holds the wire and console boxes, the pause and download buttons, the view's choice,
  // the search field, the status line and the console's placeholder; `notice(text)` tells what
  // Download saved when it is not a trace.
  constructor(el, notice = () => {}) {
    this.el = el;
    this.notice = notice;
    this.trace = null;
    this.replaying = false;
    this.paused = false;
    this.received = [];
    this.waiting = [];
    this.kept = [];
    this.lastSeq = 0;
    this.streamReopened = false;
    this.lastT = null;
    this.roomChanged = false;
    this.rooms = 1;
    this.wire = new LineList(el.wire, WIRE_ROW);
    this.console = new LineList(el.console, CONSOLE_ROW);
    this.wireLines = [];
    this.consoleLines = [];
    el.pause.addEventListener('click', () => this.setPaused(!this.paused));
    el.view.addEventListener('change', () => this.refilter());
    el.search.addEventListener('input', () => this.refilter());
    el.download.addEventListener('click', () => this.download());
    this.refilter();
  }

  // Lines from a frame, kept until the next show(). A stream opened again resends the lines
  // the page has, unless the server is a new one, whose lines are numbered from 1 again.
  receive(lines) {
    if (!lines.length) return;
    if (this.streamReopened) {
      this.streamReopened = false;
      if (lines[lines.length - 1].seq < this.lastSeq) this.lastSeq = 0;
    }
    for (const line of lines) {
      if (line.seq <= this.lastSeq) continue;
      this.lastSeq = line.seq;
      this.received.push(line);
    }
  }

  // Forgets every line, as a page newly opened; a replay seeking back starts from here.
  clear() {
    this.received = [];
    this.waiting = [];
    this.kept = [];
    this.lastSeq = 0;
    this.lastT = null;
    this.roomChanged = false;
    this.rooms = 1;
    this.refilter();
  }

  // The event stream broke; the browser opens it again.
  reopened() {
    this.streamReopened = true;
  }

  // A new room has started: its lines' clock starts again at zero.
  newRoom() {
    this.roomChanged = true;
  }

  // Shows the lines received since the last call, or keeps them waiting while paused.
  show() {
    const lines = this.received;
    if (!lines.length) return;
    this.received = [];
    if (this.paused) {
      for (const line of lines) this.waiting.push(line);
      if (this.waiting.length > WAITING) this.waiting.splice(0, this.waiting.length - WAITING);
      this.updateStatus();
      return;
    }
    this.append(lines);
  }

  setPaused(paused) {
    this.paused = paused;
    this.el.pause.textContent = paused ? 'Resume' : 'Pause';
    this.el.pause.setAttribute('aria-pressed', String(paused));
    if (!paused && this.waiting.length) {
      const lines = this.waiting;
      this.waiting = [];
      this.append(lines);
    }
    this.updateStatus();
  }

  // Whether lumo_sim runs the controller, and so whether there is a console to show.
  setRunHere(runHere) {
    const show = !runHere && this.consoleLines.length === 0;
    if (this.el.placeholder.hidden === !show) return;
    this.el.placeholder.hidden = !show;
  }

  append(lines) {
    const wire = this.wireLines.length;
    const console = this.consoleLines.length;
    for (const line of lines) {
      // The clock going back is the first line of a new room, after a reset or a change of map.
      if (this.lastT !== null && line.t_ms < this.lastT && (this.roomChanged || line.t_ms < this.lastT - 1000)) {
        this.roomChanged = false;
        this.rooms += 1;
        this.add({ dir: 'room', t_ms: line.t_ms, text: `room ${this.rooms} starts: the clock starts again at 0` });
      }
      this.lastT = line.t_ms;
      this.add(line);
    }
    if (this.kept.length > KEPT) {
      this.kept.splice(0, this.kept.length - TRIM_TO);
      this.refilter();
      return;
    }
    if (this.wireLines.length !== wire) this.wire.update();
    if (this.consoleLines.length !== console) this.console.update();
    this.updateStatus();
  }

  add(line) {
    this.kept.push(line);
    if (isConsole(line) || isRoomStart(line)) this.consoleLines.push(line);
    if (!isConsole(line) && this.passes(line)) this.wireLines.push(line);
  }

  passes(line) {
    if (isRoomStart(line)) return true;
    if (this.hidden(line)) return false;
    return !this.search || line.text.toLowerCase().includes(this.search)
      || (line.note && line.note.toLowerCase().includes(this.search));
  }

  refilter() {
    this.hidden = HIDDEN[this.el.view.value] || HIDDEN.all;
    this.search = this.el.search.value.trim().toLowerCase();
    this.wireLines = this.kept.filter((l) => !isConsole(l) && this.passes(l));
    this.consoleLines = this.kept.filter((l) => isConsole(l) || isRoomStart(l));
    this.wire.setLines(this.wireLines);
    this.console.setLines(this.consoleLines);
    this.updateStatus();
  }

  updateStatus() {
    const notes = [];
    if (this.paused) notes.push(`paused, ${this.waiting.length} new lines waiting`);
    if (this.search) {
      const n = this.wireLines.length;
      notes.push(`${n} ${n === 1 ? 'line matches' : 'lines match'}`);
    }
    const text = notes.join(' · ');
    if (this.el.status.textContent !== text) this.el.status.textContent = text;
  }

  // The file lumo_sim records the live run's trace to, or null.
  setTrace(file) {
    this.trace = file;
    if (file) this.el.download.title = `The run's trace as recorded so far (${file}), with every wire and console line: lumo_sim replay plays it`;
    else this.el.download.title = 'Every wire and console line lumo_sim keeps, as JSON lines: lumo_sim records no trace of this run (--trace FILE)';
  }

  // A replay's lines are all in the page.
  setReplaying() {
    this.replaying = true;
    this.el.download.title = 'The wire and console lines up to the cursor, as JSON lines';
  }

  // Saves the run's trace while lumo_sim records one; otherwise every wire and console line the
  // server keeps, or, from a server without them or a replay, those the page holds.
  async download() {
    let blob = null;
    let name = LOG_FILE;
    if (!this.replaying) {
      try {
        const response = await fetch(this.trace ? '/api/trace' : '/api/log');
        if (response.ok) blob = await response.blob();
        if (blob && this.trace) name = fileName(response.headers.get('Content-Disposition')) || TRACE_FILE;
      } catch {
        // the page's own lines follow
      }
    }
    if (!blob) {
      const lines = this.kept.concat(this.waiting, this.received).filter((l) => !isRoomStart(l));
      blob = new Blob(lines.map((l) => `${JSON.stringify(l)}\n`), { type: 'application/x-ndjson' });
    }
    if (name === LOG_FILE && !this.replaying) {
      this.notice(`lumo_sim records no trace of this run (--trace FILE), so ${LOG_FILE} holds its `
        + 'wire and console lines, which cannot be replayed.');
    }
    saveBlob(blob, name);
  }

  // What the panes show, for the tests.
  get wireText() {
    return this.wire.text;
  }

  get consoleText() {
    return this.console.text;
  }
}

const seconds = (line) => (line.t_ms / 1000).toFixed(3);

// A row of either pane: its time, then what LineList wraps under it.
const ROOM_PARTS = (line) => [['text', line.text]];

const WIRE_ROW = {
  className: (line) => (isRoomStart(line) ? 'room-start' : line.dir),
  time: seconds,
  parts(line) {
    if (isRoomStart(line)) return ROOM_PARTS(line);
    const event = line.text.includes('"EVENT"') || line.text.includes('"INTERRUPT"');
    const parts = [['arrow', line.dir === 'out' ? '→ ' : '← '], [event ? 'text event' : 'text', line.text]];
    if (line.note) parts.push(['note', `  ignored: ${line.note}`]);
    return parts;
  },
};

const CONSOLE_ROW = {
  className: (line) => (isRoomStart(line) ? 'room-start' : line.dir),
  time: seconds,
  parts(line) {
    if (isRoomStart(line)) return ROOM_PARTS(line);
    return line.dir === 'stderr' ? [['stream', 'stderr '], ['text', line.text]] : [['text', line.text]];
  },
};

// The file name a Content-Disposition header gives, or null.
function fileName(disposition) {
  const m = /filename="([^"]+)"/.exec(disposition || '');
  return m ? m[1] : null;
}
