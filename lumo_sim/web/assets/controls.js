// The header's controls: the power buttons, Reset and the choice of map.
import { mapTitle } from './format.js';

export class Controls {
  // `el` holds the powerOn, powerOff, reset and map elements; `notice(text)` tells the user.
  constructor(el, api, notice) {
    this.el = el;
    this.api = api;
    this.notice = notice;
    this.roomName = null;
    el.powerOn.addEventListener('click', () => this.press('power_on'));
    el.powerOff.addEventListener('click', () => this.press('power_off'));
    el.reset.addEventListener('click', () => api.post('/api/reset'));
    el.map.addEventListener('change', async () => {
      const reply = await api.post('/api/map', { name: el.map.value });
      if (!reply && this.roomName) el.map.value = this.roomName;
    });
  }

  async press(button) {
    const reply = await this.api.post('/api/button', { button });
    if (reply && !reply.connected) this.notice('No controller connected: the press went nowhere.');
  }

  async loadMaps() {
    const reply = await this.api.maps();
    if (!reply) return;
    this.el.map.replaceChildren(...reply.maps.map((m) => {
      const option = new Option(mapTitle(m.name), m.name);
      option.title = m.description;
      return option;
    }));
    this.el.map.value = this.roomName ?? reply.current;
  }

  // The server's room is now `name`; a map new to the list has it loaded again.
  showRoom(name) {
    this.roomName = name;
    if (![...this.el.map.options].some((o) => o.value === name)) this.loadMaps();
    this.el.map.value = name;
  }
}
