// What the controller did with the robot's power, told in a banner under the header: that it
// switched the robot off by itself (when, after what, its last commands and console lines), that
// POWER ON starts it again, and that its program has ended. POWER ON is highlighted while
// pressing it is what the robot waits for.

export class ControllerBanner {
  // `el` holds the banner, its text, the lists of commands and console lines with their boxes,
  // and the POWER ON button.
  constructor(el) {
    this.el = el;
    this.shownKey = null;
    this.replaying = false;
  }

  // A replay tells what happened and has no button to press.
  setReplaying(replaying) {
    this.replaying = replaying;
    this.shownKey = null;
  }

  // `controller` is a frame's state.controller; absent from an older server.
  update(controller) {
    const c = controller || { state: null, self_power_off: null, ended: null };
    const off = c.self_power_off;
    const switchedOff = c.state === 'switched_off';
    const key = JSON.stringify([c.state, off && off.t, off && off.why, c.ended]);
    if (key === this.shownKey) return;
    this.shownKey = key;

    const sentences = [];
    if (switchedOff && off) {
      sentences.push(selfPowerOffText(off, off.t));
    } else if (switchedOff) {
      sentences.push('The controller switched itself off in the room before.');
    }
    if (c.ended) sentences.push(`The controller program ${c.ended}.`);
    const waiting = switchedOff && !c.ended && !this.replaying;
    if (waiting) sentences.push('POWER ON starts the robot again.');

    this.el.text.textContent = sentences.join(' ');
    this.el.banner.hidden = sentences.length === 0;
    this.el.banner.classList.toggle('ended', Boolean(c.ended));
    fill(this.el.commands, this.el.commandsBox, off ? off.last_commands : []);
    fill(this.el.console, this.el.consoleBox, off ? off.console : []);
    this.el.powerOn.classList.toggle('attention', waiting);
    this.el.powerOn.title = switchedOff ? 'The controller switched itself off: press to start the robot' : '';
  }
}

// What the controller's self power-off at `t` s was: the server's own sentence on why, when it
// sends one.
export function selfPowerOffText(off, t) {
  if (off.why) return off.why;
  const after = off.after ? `, ${off.after}` : '';
  return `The controller switched the robot off at ${t.toFixed(1)} s${after}.`;
}

function fill(list, box, lines) {
  list.replaceChildren(...(lines || []).map((text) => {
    const li = document.createElement('li');
    li.textContent = text;
    return li;
  }));
  box.hidden = !lines || lines.length === 0;
}
