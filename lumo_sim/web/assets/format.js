// How names and figures read on the page.

// A map's name as a title: "l_hall" is "L hall".
export function mapTitle(name) {
  const words = String(name).replace(/_/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// An amount of dust in the map's units.
export function formatAmount(v) {
  return v >= 100 || Number.isInteger(v) ? v.toFixed(0) : v.toFixed(1);
}

export const formatPose = (p) =>
  `(${Math.round(p.x_cm)}, ${Math.round(p.y_cm)}) cm facing ${Math.round(p.heading_deg)}°`;

// The facts of the run that the room belongs to, as [label, value] pairs; those the server does
// not send are left out.
export function runFacts(room) {
  const run = room.run || {};
  const facts = [['map', mapTitle(room.name)]];
  if (run.seed !== undefined) facts.push(['seed', String(run.seed)]);
  if (run.noise !== undefined) facts.push(['speed noise', `${+(run.noise * 100).toFixed(1)} %`]);
  if (run.beam_deg !== undefined) facts.push(['beam', run.beam_deg > 0 ? `${run.beam_deg}°` : 'single ray']);
  if (run.sensor_noise_cm) facts.push(['sensor noise', `${run.sensor_noise_cm} cm`]);
  if (run.speed > 1) facts.push(['clock', `${run.speed}× real time`]);
  if (room.start) facts.push(['start', formatPose(room.start)]);
  if (run.app) facts.push(['controller', run.app.split('/').pop()]);
  if (run.lumo_sim) facts.push(['lumo_sim', run.lumo_sim]);
  return facts;
}

// What a replay's header tells of its run beyond its name and its room's facts (shown under the
// room), as [label, value] pairs.
export function recordingFacts(replay) {
  const h = replay.header;
  const facts = [];
  if (replay.name === replay.file) {
    if (h.map) facts.push(['map', mapTitle(h.map)]);
    if (h.seed !== undefined) facts.push(['seed', String(h.seed)]);
  }
  if (h.started_utc) facts.push(['recorded', h.started_utc.replace('T', ' ').replace('Z', ' UTC')]);
  facts.push(['length', `${replay.endS.toFixed(1)} s`]);
  return facts;
}
