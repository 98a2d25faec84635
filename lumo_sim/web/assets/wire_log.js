// The latest wire lines, newest at the bottom. Lines received are shown at the next show();
// while paused, they wait to be shown.

const LOG_LINES = 400;
const FOLLOW_WITHIN_PX = 30;  // a list scrolled this close to its bottom keeps following new lines

export class WireLog {
  constructor(list, status, button) {
    this.list = list;
    this.status = status;
    this.button = button;
    this.paused = false;
    this.received = [];
    this.waiting = [];
    button.addEventListener('click', () => this.setPaused(!this.paused));
  }

  // Lines from a frame, kept until the next show().
  receive(lines) {
    this.received.push(...lines);
  }

  // Shows the lines received since the last call, or keeps them waiting while paused.
  show() {
    const lines = this.received;
    this.received = [];
    if (!lines.length) return;
    if (this.paused) {
      this.waiting.push(...lines);
      if (this.waiting.length > LOG_LINES) this.waiting.splice(0, this.waiting.length - LOG_LINES);
      this.updateStatus();
      return;
    }
    this.append(lines);
  }

  setPaused(paused) {
    this.paused = paused;
    this.button.textContent = paused ? 'Resume' : 'Pause';
    this.button.setAttribute('aria-pressed', String(paused));
    if (!paused) {
      const lines = this.waiting;
      this.waiting = [];
      this.append(lines);
    }
    this.updateStatus();
  }

  append(lines) {
    const list = this.list;
    const atBottom = list.scrollHeight - list.scrollTop - list.clientHeight < FOLLOW_WITHIN_PX;
    const fragment = document.createDocumentFragment();
    for (const line of lines.slice(-LOG_LINES)) fragment.appendChild(item(line));
    list.appendChild(fragment);
    while (list.childElementCount > LOG_LINES) list.firstElementChild.remove();
    if (atBottom) list.scrollTop = list.scrollHeight;
  }

  updateStatus() {
    this.status.textContent = this.paused ? `paused, ${this.waiting.length} new lines waiting` : '';
  }
}

function item(line) {
  const li = document.createElement('li');
  li.className = line.dir;
  const t = document.createElement('span');
  t.className = 't';
  t.textContent = (line.t_ms / 1000).toFixed(3);
  const arrow = document.createElement('span');
  arrow.className = 'arrow';
  arrow.textContent = line.dir === 'out' ? '→' : '←';
  const text = document.createElement('span');
  text.textContent = line.text;
  if (line.text.includes('"EVENT"') || line.text.includes('"INTERRUPT"')) text.className = 'event';
  li.append(t, arrow, text);
  if (line.note) {
    const note = document.createElement('span');
    note.className = 'note';
    note.textContent = `ignored: ${line.note}`;
    li.append(note);
  }
  return li;
}
