// A scrolling list of many lines of which only those in sight are in the page: thousands of
// lines cost no more to show than a screenful. Each line is one row of a fixed height.

const OVERSCAN = 8;  // rows drawn beyond each edge of the view, so that scrolling shows no gap
const FOLLOW_WITHIN_PX = 30;  // a list scrolled this close to its bottom keeps following new lines

export class LineList {
  // `box` is the scrolling element; `render(line)` makes a row's <li>.
  constructor(box, render) {
    this.box = box;
    this.render = render;
    this.lines = [];
    this.spacer = document.createElement('div');
    this.spacer.className = 'spacer';
    this.rows = document.createElement('ol');
    this.rows.className = 'rows';
    this.box.replaceChildren(this.spacer, this.rows);
    this.rowHeight = 0;
    this.shown = {};
    this.following = true;
    this.scrolledTo = null;  // where update() scrolled the list to itself
    this.scrollPending = false;
    box.addEventListener('scroll', () => {
      if (box.scrollTop === this.scrolledTo) return;
      this.following = this.atBottom();
      if (this.scrollPending) return;
      this.scrollPending = true;
      requestAnimationFrame(() => { this.scrollPending = false; this.update(); });
    });
    new ResizeObserver(() => this.update()).observe(box);
  }

  atBottom() {
    const b = this.box;
    return b.scrollHeight - b.scrollTop - b.clientHeight < FOLLOW_WITHIN_PX;
  }

  // Shows `lines` (the list keeps the array), following the newest while scrolled to the bottom.
  setLines(lines) {
    this.lines = lines;
    this.update();
  }

  // Brings the rows up to date after lines were appended to the array or taken from its front.
  update() {
    if (!this.rowHeight) this.rowHeight = measureRow(this.rows, this.render);
    if (!this.rowHeight) return;  // not laid out yet: a resize brings it back
    const n = this.lines.length;
    const height = n * this.rowHeight;
    if (this.spacer.style.height !== `${height}px`) this.spacer.style.height = `${height}px`;
    if (this.following) {
      this.box.scrollTop = Math.max(0, height - this.box.clientHeight);
      this.scrolledTo = this.box.scrollTop;
    }
    const first = Math.floor(this.box.scrollTop / this.rowHeight);
    const inView = Math.ceil(this.box.clientHeight / this.rowHeight) + 1;
    const from = Math.max(0, first - OVERSCAN);
    const to = Math.min(n, first + inView + OVERSCAN);
    const s = this.shown;
    if (from === s.from && to === s.to && this.lines[from] === s.first && this.lines[to - 1] === s.last) return;
    this.shown = { from, to, first: this.lines[from], last: this.lines[to - 1] };
    const fragment = document.createDocumentFragment();
    for (let k = from; k < to; ++k) fragment.appendChild(this.render(this.lines[k]));
    this.rows.style.transform = `translateY(${from * this.rowHeight}px)`;
    this.rows.replaceChildren(fragment);
  }

  // The text of the rows in the page, for the tests: what a person sees and a little more.
  get text() {
    return this.rows.textContent;
  }
}

function measureRow(rows, render) {
  const probe = render({ t_ms: 0, dir: 'out', text: 'M' });
  probe.style.visibility = 'hidden';
  rows.appendChild(probe);
  const height = probe.getBoundingClientRect().height;
  probe.remove();
  return height;
}
