// The simulator's HTTP side: its event stream and its JSON API.

// Calls `on.room(room)` and `on.frame(frame)` with each event the server pushes, and `on.lost()`
// when the stream breaks (the browser then reconnects by itself, and the room comes again).
export function subscribe(on) {
  const events = new EventSource('/api/events');
  events.addEventListener('room', (e) => on.room(JSON.parse(e.data)));
  events.addEventListener('frame', (e) => on.frame(JSON.parse(e.data)));
  events.addEventListener('error', () => on.lost());
  return events;
}

export class Api {
  // `report(text)` is told of every request that fails.
  constructor(report) {
    this.report = report;
  }

  // The reply, or null after reporting why there is none.
  async post(path, body) {
    try {
      const response = await fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body || {}),
      });
      const reply = await response.json();
      if (!response.ok) this.report(reply.error || `${path}: ${response.status}`);
      return response.ok ? reply : null;
    } catch (e) {
      this.report(`${path}: ${e.message}`);
      return null;
    }
  }

  // The maps to choose from and the current one's name, or null after reporting why there are none.
  async maps() {
    try {
      return await (await fetch('/api/maps')).json();
    } catch (e) {
      this.report(`maps: ${e.message}`);
      return null;
    }
  }
}
