// A scrolling list of many lines of which only those in sight are in the page: thousands of
// lines cost no more to show than a screenful. A line wraps to the pane's width, under its time,
// so that all of it is always in sight. The font is monospaced: the list wraps the lines itself,
// at spaces where it can, and knows each one's height without laying it out.

const OVERSCAN = 8;  // rows drawn beyond each edge of the view, so that scrolling shows no gap
const FOLLOW_WITHIN_PX = 30;  // a list scrolled this close to its bottom keeps following new lines
const PROBE_CHARS = 40;

export class LineList {
  // `box` is the scrolling element; `kind.time(line)` is a line's time column and
  // `kind.parts(line)` the rest of it as [className, text] pairs; `kind.className(line)` is its
  // row's class.
  constructor(box, kind) {
    this.box = box;
    this.kind = kind;
    this.lines = [];
    this.spacer = document.createElement('div');
    this.spacer.className = 'spacer';
    this.rows = document.createElement('ol');
    this.rows.className = 'rows';
    this.box.replaceChildren(this.spacer, this.rows);
    this.metrics = null;  // {rowHeight, charWidth, indent}
    this.cols = 0;
    this.tops = [];  // where each line measured so far starts, in px
    this.height = 0;  // of the lines measured so far
    this.measuredOf = null;  // the array `tops` measures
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

  // How many rows of the pane line `k` takes.
  rowsOf(k) {
    return breaks(whole(this.kind.parts(this.lines[k])), this.cols).length + 1;
  }

  // Measures the lines not measured yet; all of them again for another array or width.
  measure(cols) {
    if (cols !== this.cols || this.measuredOf !== this.lines || this.tops.length > this.lines.length) {
      this.cols = cols;
      this.measuredOf = this.lines;
      this.tops = [];
      this.height = 0;
      this.shown = {};
    }
    const rowHeight = this.metrics.rowHeight;
    for (let k = this.tops.length; k < this.lines.length; ++k) {
      this.tops.push(this.height);
      this.height += this.rowsOf(k) * rowHeight;
    }
  }

  // Brings the rows up to date after lines were appended to the array, or the pane resized.
  update() {
    if (!this.metrics) this.metrics = measureRow(this.rows, this.kind);
    if (!this.metrics) return;  // not laid out yet: a resize brings it back
    const { charWidth, indent } = this.metrics;
    this.measure(Math.max(8, Math.floor((this.box.clientWidth - indent - 1) / charWidth)));
    const n = this.lines.length;
    if (this.spacer.style.height !== `${this.height}px`) this.spacer.style.height = `${this.height}px`;
    if (this.following) {
      this.box.scrollTop = Math.max(0, this.height - this.box.clientHeight);
      this.scrolledTo = this.box.scrollTop;
    }
    const top = this.box.scrollTop;
    const first = Math.max(0, lastAtOrBefore(this.tops, top));
    let last = first;
    while (last < n && this.tops[last] < top + this.box.clientHeight) ++last;
    const from = Math.max(0, first - OVERSCAN);
    const to = Math.min(n, last + OVERSCAN);
    const s = this.shown;
    if (from === s.from && to === s.to && this.lines[from] === s.first && this.lines[to - 1] === s.last) return;
    this.shown = { from, to, first: this.lines[from], last: this.lines[to - 1] };
    const fragment = document.createDocumentFragment();
    for (let k = from; k < to; ++k) {
      const li = makeRow(this.kind, this.lines[k], this.cols);
      li.style.height = `${(this.tops[k + 1] ?? this.height) - this.tops[k]}px`;
      fragment.appendChild(li);
    }
    this.rows.style.transform = `translateY(${from < n ? this.tops[from] : 0}px)`;
    this.rows.replaceChildren(fragment);
  }

  // The text of the rows in the page, for the tests: what a person sees and a little more.
  get text() {
    return this.rows.textContent;
  }
}

// The index of the last of the ascending `values` at most `value`; -1 when none is.
function lastAtOrBefore(values, value) {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (values[mid] <= value) lo = mid + 1; else hi = mid;
  }
  return lo - 1;
}

function span(className, text) {
  const s = document.createElement('span');
  if (className) s.className = className;
  s.textContent = text;
  return s;
}

const whole = (parts) => parts.reduce((text, [, part]) => text + part, '');

// Where a text of `cols` characters a row breaks into rows: after the last space that fits, or
// where a row is full when none does.
function breaks(text, cols) {
  const at = [];
  for (let from = 0; text.length - from > cols;) {
    const space = text.lastIndexOf(' ', from + cols - 1);
    const to = space >= from ? space + 1 : from + cols;
    at.push(to);
    from = to;
  }
  return at;
}

// A line's row: its time, and its parts broken into rows of `cols` characters (none: one row).
function makeRow(kind, line, cols = Infinity) {
  const li = document.createElement('li');
  li.className = kind.className(line);
  const body = span('body', '');
  const parts = kind.parts(line);
  const at = Number.isFinite(cols) ? breaks(whole(parts), cols) : [];
  let offset = 0;
  let next = 0;
  for (const [className, text] of parts) {
    const s = span(className, '');
    let from = 0;
    for (; next < at.length && at[next] - offset < text.length; ++next) {
      s.append(text.slice(from, at[next] - offset), document.createElement('br'));
      from = at[next] - offset;
    }
    s.append(text.slice(from));
    body.append(s);
    offset += text.length;
  }
  li.append(span('t', kind.time(line)), body);
  return li;
}

// A row's height, a character's width and where a line's text starts, or null before layout.
function measureRow(rows, kind) {
  const probe = makeRow(kind, { t_ms: 0, dir: 'out', text: 'M'.repeat(PROBE_CHARS) });
  probe.style.visibility = 'hidden';
  rows.appendChild(probe);
  const row = probe.getBoundingClientRect();
  const body = probe.querySelector('.body').getBoundingClientRect();
  const text = probe.querySelector('.body').lastChild.getBoundingClientRect();
  probe.remove();
  if (!row.height || !text.width) return null;
  return { rowHeight: row.height, charWidth: text.width / PROBE_CHARS, indent: body.left - row.left };
}
