// The replay's buttons: play and pause, the speed, the previous and next event, and the time.

export const SPEEDS = [1, 4, 16, 64];

export class PlayerControls {
  // `el` holds the play button, the speeds' group, the event buttons and the time; `on` has
  // toggle(), speed(x), step(direction).
  constructor(el, on) {
    this.el = el;
    this.speedButtons = SPEEDS.map((speed) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = `${speed}x`;
      b.id = `speed-${speed}`;
      b.addEventListener('click', () => on.speed(speed));
      return b;
    });
    el.speeds.replaceChildren(...this.speedButtons);
    el.play.addEventListener('click', () => on.toggle());
    el.prev.addEventListener('click', () => on.step(-1));
    el.next.addEventListener('click', () => on.step(1));
  }

  show({ playing, speed, atS, endS }) {
    const label = playing ? '❚❚ Pause' : '▶ Play';
    if (this.el.play.textContent !== label) this.el.play.textContent = label;
    this.el.play.setAttribute('aria-pressed', String(playing));
    SPEEDS.forEach((s, k) => this.speedButtons[k].setAttribute('aria-pressed', String(s === speed)));
    const text = `${atS.toFixed(1)} / ${endS.toFixed(1)} s`;
    if (this.el.time.textContent !== text) this.el.time.textContent = text;
  }
}
