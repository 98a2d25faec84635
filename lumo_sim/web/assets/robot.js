// The robot: its disk coloured by suction, its heading, and its three distance sensors' rays
// with their readings; and the mark where the controller switched the robot off.
import { Box } from './geometry.js';

const LABEL_GAP_CM = 1.5;  // between a reading's label and the wall its ray ends at
const LABEL_STEP_CM = 2;
// The readings' font in CSS pixels: larger with the robot, up to a size that stays a label.
const FONT_MIN_PX = 10;
const FONT_MAX_PX = 15;

// A label's size in CSS pixels: digits of a system font are about 0.6 em wide.
const labelSize = (text, font) => ({ w: text.length * font * 0.62 + 4, h: font + 2 });

// Where a label of `size` (CSS pixels) may go: first on its ray just short of what the ray hit,
// then further back towards the robot, then beside the ray. `along(d, side)` is the point `d` cm
// out on the ray, `side` cm to its left; `clear(box)` says whether a box in cm is on open floor.
// Null when no place fits: then the label is left out rather than drawn over a wall.
function placeLabel(size, reach, radius, along, clear, scale) {
  const halfW = size.w / 2 / scale;
  const halfH = size.h / 2 / scale;
  const half = Math.hypot(halfW, halfH);  // whichever way the ray runs
  const boxAt = ([x, y]) => ({ x0: x - halfW, y0: y - halfH, x1: x + halfW, y1: y + halfH });
  const candidates = [];
  for (let d = reach - half - LABEL_GAP_CM; d >= radius + half * 0.5; d -= LABEL_STEP_CM) candidates.push([d, 0]);
  for (const side of [half + 1, -half - 1]) {
    for (let d = Math.max(radius, reach - half); d >= radius * 0.5; d -= LABEL_STEP_CM) candidates.push([d, side]);
  }
  for (const [d, side] of candidates) {
    const box = boxAt(along(d, side));
    if (clear(box)) return box;
  }
  return null;
}

// Where the robot's disk, heading mark, rays and labels go on the canvas, in CSS pixels, and the
// box they cover. `clear(box)` says whether a box in centimetres lies on open floor.
export function robotShape(pose, state, room, view, clear) {
  const [x, y] = view.toPx(pose.x_cm, pose.y_cm);
  const radius = room.robot.radius_cm;
  const r = radius * view.scale;
  const heading = (pose.heading_deg * Math.PI) / 180;
  // Map headings turn counter-clockwise with y growing south, as the canvas's y does.
  const alongCm = (angle, d, side = 0) => [
    pose.x_cm + Math.cos(angle) * d - Math.sin(angle) * side,
    pose.y_cm - Math.sin(angle) * d - Math.cos(angle) * side,
  ];
  const along = (angle, cm) => view.toPx(...alongCm(angle, cm));
  const font = Math.min(FONT_MAX_PX, Math.max(FONT_MIN_PX, Math.round(r * 0.55)));
  let box = Box.around(Box.around(null, x - r, y - r), x + r, y + r);
  const rays = [
    { offset: 0, value: state.readings.front, limit: room.blocked_cm.front },
    { offset: Math.PI / 2, value: state.readings.left, limit: room.blocked_cm.side },
    { offset: -Math.PI / 2, value: state.readings.right, limit: room.blocked_cm.side },
  ].map((ray) => {
    const angle = heading + ray.offset;
    const text = String(ray.value);
    const size = labelSize(text, font);
    const place = placeLabel(size, radius + ray.value, radius, (d, side) => alongCm(angle, d, side),
      clear, view.scale);
    const shape = {
      text,
      blocked: ray.value <= ray.limit,
      clear: ray.value >= room.robot.range_max_cm,
      from: along(angle, radius),
      to: along(angle, radius + ray.value),
      label: place && view.toPx((place.x0 + place.x1) / 2, (place.y0 + place.y1) / 2),
    };
    box = Box.around(box, ...shape.to);
    if (shape.label) {
      box = Box.around(box, shape.label[0] - size.w / 2 - 2, shape.label[1] - size.h / 2 - 2);
      box = Box.around(box, shape.label[0] + size.w / 2 + 2, shape.label[1] + size.h / 2 + 2);
    }
    return shape;
  });
  const nose = along(heading, radius);
  return { x, y, r, heading, nose, rays, font, suction: state.suction, box };
}

// Draws a robotShape() with `ctx` in CSS pixels.
export function drawRobot(ctx, shape, palette) {
  ctx.font = `${shape.font}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.lineJoin = 'round';
  for (const ray of shape.rays) {
    ctx.strokeStyle = ray.blocked ? palette.rayBlocked : palette.ray;
    ctx.lineWidth = ray.blocked ? 2.5 : 1.5;
    ctx.setLineDash(ray.clear ? [4, 4] : []);
    ctx.beginPath();
    ctx.moveTo(...ray.from);
    ctx.lineTo(...ray.to);
    ctx.stroke();
    ctx.setLineDash([]);
  }
  for (const ray of shape.rays) {
    if (!ray.label) continue;
    // A halo keeps the digits legible over the trail and the dust.
    ctx.strokeStyle = palette.halo;
    ctx.lineWidth = 3;
    ctx.strokeText(ray.text, ...ray.label);
    ctx.fillStyle = ray.blocked ? palette.rayBlocked : palette.ray;
    ctx.fillText(ray.text, ...ray.label);
  }

  ctx.beginPath();
  ctx.arc(shape.x, shape.y, shape.r, 0, 2 * Math.PI);
  ctx.fillStyle = palette.robot[shape.suction] || palette.robot.OFF;
  ctx.fill();
  ctx.lineWidth = 2;
  ctx.strokeStyle = palette.rim;
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(shape.x, shape.y);
  ctx.lineTo(...shape.nose);
  ctx.strokeStyle = palette.nose;
  ctx.lineWidth = 3;
  ctx.stroke();
}

// Where the controller switched the robot off: a dashed ring around where the robot stood, and
// the time beside it, placed on open floor as the rays' labels are.
export function switchOffShape(off, room, view, clear) {
  const [x, y] = view.toPx(off.pose.x_cm, off.pose.y_cm);
  const r = room.robot.radius_cm * view.scale * 1.35 + 3;
  const font = 12;
  const text = `switched off, ${off.t.toFixed(1)} s`;
  const size = labelSize(text, font * 0.92);
  const halfW = size.w / 2 / view.scale;
  const halfH = size.h / 2 / view.scale;
  const ringCm = r / view.scale;
  let label = null;
  // Below, above, right, left of the ring, then further out.
  for (const k of [1, 1.6, 2.4]) {
    for (const [dx, dy] of [[0, 1], [0, -1], [1, 0], [-1, 0]]) {
      const cx = off.pose.x_cm + dx * (ringCm * k + halfW + 1);
      const cy = off.pose.y_cm + dy * (ringCm * k + halfH + 1);
      if (clear({ x0: cx - halfW, y0: cy - halfH, x1: cx + halfW, y1: cy + halfH })) {
        label = view.toPx(cx, cy);
        break;
      }
    }
    if (label) break;
  }
  let box = Box.around(Box.around(null, x - r - 2, y - r - 2), x + r + 2, y + r + 2);
  if (label) {
    box = Box.around(box, label[0] - size.w / 2 - 3, label[1] - size.h / 2 - 3);
    box = Box.around(box, label[0] + size.w / 2 + 3, label[1] + size.h / 2 + 3);
  }
  return { x, y, r, text, font, label, box };
}

export function drawSwitchOff(ctx, mark, palette) {
  ctx.beginPath();
  ctx.arc(mark.x, mark.y, mark.r, 0, 2 * Math.PI);
  ctx.setLineDash([5, 4]);
  ctx.lineWidth = 2.5;
  ctx.strokeStyle = palette.switchOff;
  ctx.stroke();
  ctx.setLineDash([]);
  if (!mark.label) return;
  ctx.font = `600 ${mark.font}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.lineJoin = 'round';
  ctx.strokeStyle = palette.halo;
  ctx.lineWidth = 4;
  ctx.strokeText(mark.text, ...mark.label);
  ctx.fillStyle = palette.switchOff;
  ctx.fillText(mark.text, ...mark.label);
}

// Where a robotShape() was drawn, as the canvas's data-robot: x, y and radius in CSS pixels and
// the heading in radians. The browser test finds the robot by it.
export function describeRobot(shape) {
  return [shape.x, shape.y, shape.r].map((v) => v.toFixed(1)).concat(shape.heading.toFixed(3)).join();
}
