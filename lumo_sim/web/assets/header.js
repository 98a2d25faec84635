// The header's status: the link pill and the notice line.

const NOTICE_MS = 5000;

const LINK_TEXT = {
  connected: 'controller connected',
  waiting: 'waiting for controller',
  lost: 'simulator not reachable',
  replay: 'replay',
};

export class LinkPill {
  constructor(el) {
    this.el = el;
  }

  // `state` is one of LINK_TEXT's keys.
  show(state) {
    const text = LINK_TEXT[state];
    if (this.el.textContent !== text) this.el.textContent = text;
    this.el.className = `pill ${state}`;
  }
}

// A message that clears itself after NOTICE_MS.
export class Notice {
  constructor(el) {
    this.el = el;
    this.timer = 0;
  }

  show(text) {
    this.el.textContent = text;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => { this.el.textContent = ''; }, NOTICE_MS);
  }
}
