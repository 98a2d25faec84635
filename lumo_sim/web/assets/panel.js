// The panel of figures beside the room; an element is only touched when its text changes.
import { formatAmount } from './format.js';

const SUCTION_TEXT = { OFF: 'OFF', ON: 'ON', UP: 'UP (boost)' };

export class Panel {
  // `root` holds the elements with the ids below.
  constructor(root) {
    this.root = root;
    this.fields = new Map();
  }

  set(id, text, tone = '', title = null) {
    let el = this.fields.get(id);
    if (!el) {
      el = this.root.querySelector(`#${id}`);
      this.fields.set(id, el);
    }
    if (el.textContent !== text) el.textContent = text;
    if (el.className !== tone) el.className = tone;
    if (title !== null && el.title !== title) el.title = title;
  }

  // `state` is a frame's state in `room`; `rate` the frames that arrived in the last second.
  update(state, room, rate) {
    const s = state;
    const f = s.figures;
    const r = s.reaction_ms;
    const reading = (cm) => (cm >= room.robot.range_max_cm ? `${cm} cm (clear)` : `${cm} cm`);
    this.set('v-link', s.connected ? 'controller connected' : 'waiting for controller',
      s.connected ? 'good' : 'warn');
    const switchedOff = s.controller && s.controller.state === 'switched_off';
    if (switchedOff) this.set('v-power', 'switched itself off', 'bad');
    else this.set('v-power', s.power_on ? 'on' : 'off', s.power_on ? 'good' : '');
    this.set('v-motion', s.motion + (s.blocked ? ' (blocked)' : ''), s.blocked ? 'bad' : '');
    this.set('v-suction', SUCTION_TEXT[s.suction] || s.suction, s.suction === 'OFF' ? '' : 'good');
    this.set('v-front', reading(s.readings.front), s.readings.front <= room.blocked_cm.front ? 'bad' : '');
    this.set('v-left', reading(s.readings.left), s.readings.left <= room.blocked_cm.side ? 'bad' : '');
    this.set('v-right', reading(s.readings.right), s.readings.right <= room.blocked_cm.side ? 'bad' : '');
    this.set('v-dust', `${s.readings.dust} ${s.readings.dust === 1 ? 'unit' : 'units'}`);
    // The floor the robot can reach first, when the server knows it; all the floor beside it.
    const reach = f.reachable_coverage_percent;
    const all = `${f.coverage_percent.toFixed(1)} %`;
    if (reach !== undefined) {
      this.set('v-coverage', `${reach.toFixed(1)} %`, '', `${f.swept_reachable_cells} of the `
        + `${f.reachable_cells} floor cells the robot can reach from its start are swept`);
      this.set('v-coverage-all', `all floor ${all}`, 'raw',
        `${f.swept_cells} of all ${f.floor_cells} floor cells are swept`);
    } else {
      this.set('v-coverage', all, '', `${f.swept_cells} of ${f.floor_cells} floor cells are swept`);
      this.set('v-coverage-all', '', 'raw', '');
    }
    this.set('v-collected', `${formatAmount(f.dust_collected)} of ${formatAmount(f.dust_initial)} units`);
    this.set('v-distance', `${f.distance_m.toFixed(2)} m`);
    this.set('v-bumps', String(f.bumps));
    this.set('v-interrupts', String(f.interrupts));
    this.set('v-commands', String(s.wire.commands));
    this.set('v-requests', String(s.wire.sensor_requests));
    this.set('v-reaction', r.answered
      ? `${r.last.toFixed(1)} / ${r.p50.toFixed(1)} / ${r.p99.toFixed(1)} ms` : '–');
    this.set('v-time', `${s.t.toFixed(1)} s simulated`);
    this.set('v-rate', `${rate} updates/s`);
  }
}
