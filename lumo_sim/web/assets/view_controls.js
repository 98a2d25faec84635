// The user's hold on the view of the room: the wheel zooms about the pointer, a drag pans, two
// fingers pinch and pan, and the keys (+ and - zoom, the arrows pan, 0 or f fits) and the buttons
// over the room do the same. The room is drawn anew once a frame at most, however many events come.
const WHEEL_ZOOM = 0.0015;  // the scale's factor per pixel the wheel scrolls: exp(-delta * this)
const LINE_PX = 40;  // a wheel's line, in pixels
const KEY_ZOOM = 1.25;
const BUTTON_ZOOM = 1.5;
const KEY_PAN_PX = 60;

const KEYS = {
  '+': (v) => v.zoomAt(KEY_ZOOM, v.cssWidth / 2, v.cssHeight / 2),
  '=': (v) => v.zoomAt(KEY_ZOOM, v.cssWidth / 2, v.cssHeight / 2),
  '-': (v) => v.zoomAt(1 / KEY_ZOOM, v.cssWidth / 2, v.cssHeight / 2),
  _: (v) => v.zoomAt(1 / KEY_ZOOM, v.cssWidth / 2, v.cssHeight / 2),
  ArrowLeft: (v) => v.panBy(KEY_PAN_PX, 0),
  ArrowRight: (v) => v.panBy(-KEY_PAN_PX, 0),
  ArrowUp: (v) => v.panBy(0, KEY_PAN_PX),
  ArrowDown: (v) => v.panBy(0, -KEY_PAN_PX),
  0: (v) => v.fit(),
  f: (v) => v.fit(),
};

export class ViewControls {
  // `el` holds the stage and the zoomIn, zoomOut, fit buttons and the follow checkbox; `scene`
  // is drawn anew when the view moves.
  constructor(el, scene) {
    this.el = el;
    this.scene = scene;
    this.view = scene.view;
    this.pending = false;
    this.pointers = new Map();  // pointer id -> [x, y] in the stage's CSS pixels
    const stage = el.stage;
    stage.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
    stage.addEventListener('pointerdown', (e) => this.down(e));
    stage.addEventListener('pointermove', (e) => this.move(e));
    for (const type of ['pointerup', 'pointercancel']) stage.addEventListener(type, (e) => this.up(e));
    stage.addEventListener('dblclick', (e) => this.change((v) => v.zoomAt(BUTTON_ZOOM, ...this.at(e))));
    document.addEventListener('keydown', (e) => this.key(e));
    const centre = (factor) => (v) => v.zoomAt(factor, v.cssWidth / 2, v.cssHeight / 2);
    el.zoomIn.addEventListener('click', () => this.change(centre(BUTTON_ZOOM)));
    el.zoomOut.addEventListener('click', () => this.change(centre(1 / BUTTON_ZOOM)));
    el.fit.addEventListener('click', () => this.change((v) => v.fit()));
    el.follow.addEventListener('change', () => this.scene.setFollow(el.follow.checked));
  }

  // Where event `e` is, in the stage's CSS pixels.
  at(e) {
    const box = this.el.stage.getBoundingClientRect();
    return [e.clientX - box.left, e.clientY - box.top];
  }

  // Moves the view by `how(view)` and draws the room anew at the next frame. Moving the view by
  // hand stops following the robot.
  change(how) {
    if (!this.scene.room) return;
    how(this.view);
    if (!this.view.fitted && this.el.follow.checked) {
      this.el.follow.checked = false;
      this.scene.setFollow(false);
    }
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.scene.redraw();
    });
  }

  wheel(e) {
    e.preventDefault();
    const px = e.deltaMode === 1 ? LINE_PX : e.deltaMode === 2 ? this.view.cssHeight : 1;
    const factor = Math.exp(-e.deltaY * px * WHEEL_ZOOM);
    this.change((v) => v.zoomAt(factor, ...this.at(e)));
  }

  down(e) {
    if (e.button !== 0) return;
    this.el.stage.focus({ preventScroll: true });
    this.el.stage.setPointerCapture(e.pointerId);
    this.pointers.set(e.pointerId, this.at(e));
    this.el.stage.classList.add('dragging');
  }

  move(e) {
    const last = this.pointers.get(e.pointerId);
    if (!last) return;
    const now = this.at(e);
    if (this.pointers.size === 2) {
      // Pinching: the scale follows the fingers' distance, the view their midpoint.
      const [other] = [...this.pointers].filter(([id]) => id !== e.pointerId).map(([, p]) => p);
      const before = Math.hypot(last[0] - other[0], last[1] - other[1]);
      const after = Math.hypot(now[0] - other[0], now[1] - other[1]);
      const mid = [(now[0] + other[0]) / 2, (now[1] + other[1]) / 2];
      this.change((v) => {
        v.panBy((now[0] - last[0]) / 2, (now[1] - last[1]) / 2);
        if (before > 0 && after > 0) v.zoomAt(after / before, ...mid);
      });
    } else if (now[0] !== last[0] || now[1] !== last[1]) {
      this.change((v) => v.panBy(now[0] - last[0], now[1] - last[1]));
    }
    this.pointers.set(e.pointerId, now);
  }

  up(e) {
    this.pointers.delete(e.pointerId);
    if (!this.pointers.size) this.el.stage.classList.remove('dragging');
  }

  key(e) {
    if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    // Keys typed into the page's fields and lists are theirs.
    const t = e.target;
    if (t instanceof HTMLSelectElement || t instanceof HTMLTextAreaElement || t.isContentEditable) return;
    if (t instanceof HTMLInputElement && t.type !== 'checkbox') return;
    const how = KEYS[e.key];
    if (!how) return;
    e.preventDefault();
    this.change(how);
  }
}
