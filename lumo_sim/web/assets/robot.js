// The robot: its disk coloured by suction, its heading, and its three distance sensors' rays.
import { Box } from './geometry.js';

// Where the robot's parts go on the canvas, in CSS pixels, and the box they cover.
export function robotShape(pose, state, room, view) {
  const [x, y] = view.toPx(pose.x_cm, pose.y_cm);
  const r = room.robot.radius_cm * view.scale;
  const heading = (pose.heading_deg * Math.PI) / 180;
  // Map headings turn counter-clockwise with y growing south, as the canvas's y does.
  const along = (angle, cm) => [x + Math.cos(angle) * cm * view.scale, y - Math.sin(angle) * cm * view.scale];
  const font = Math.max(10, Math.round(r * 0.55));
  let box = Box.around(Box.around(null, x - r, y - r), x + r, y + r);
  const rays = [
    { offset: 0, value: state.readings.front, limit: room.blocked_cm.front },
    { offset: Math.PI / 2, value: state.readings.left, limit: room.blocked_cm.side },
    { offset: -Math.PI / 2, value: state.readings.right, limit: room.blocked_cm.side },
  ].map((ray) => {
    const angle = heading + ray.offset;
    const shape = {
      value: ray.value,
      blocked: ray.value <= ray.limit,
      clear: ray.value >= room.robot.range_max_cm,
      from: along(angle, room.robot.radius_cm),
      to: along(angle, room.robot.radius_cm + ray.value),
      label: along(angle, room.robot.radius_cm + ray.value + 9 / view.scale),
    };
    // Kept on the canvas, where a ray runs to its edge.
    shape.label[0] = Math.min(Math.max(shape.label[0], font), view.pixelWidth / view.dpr - font);
    shape.label[1] = Math.min(Math.max(shape.label[1], font / 2 + 1), view.pixelHeight / view.dpr - font / 2 - 1);
    box = Box.around(box, ...shape.to);
    box = Box.around(box, shape.label[0] - 2 * font, shape.label[1] - font);
    box = Box.around(box, shape.label[0] + 2 * font, shape.label[1] + font);
    return shape;
  });
  const nose = along(heading, room.robot.radius_cm);
  return { x, y, r, heading, nose, rays, font, suction: state.suction, box };
}

// Draws a robotShape() with `ctx` in CSS pixels.
export function drawRobot(ctx, shape, palette) {
  ctx.font = `${shape.font}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (const ray of shape.rays) {
    ctx.strokeStyle = ray.blocked ? palette.rayBlocked : palette.ray;
    ctx.lineWidth = ray.blocked ? 2.5 : 1.5;
    ctx.setLineDash(ray.clear ? [4, 4] : []);
    ctx.beginPath();
    ctx.moveTo(...ray.from);
    ctx.lineTo(...ray.to);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = ray.blocked ? palette.rayBlocked : palette.ray;
    ctx.fillText(String(ray.value), ...ray.label);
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

// Where a robotShape() was drawn, as the canvas's data-robot: x, y and radius in CSS pixels and
// the heading in radians. The browser test finds the robot by it.
export function describeRobot(shape) {
  return [shape.x, shape.y, shape.r].map((v) => v.toFixed(1)).concat(shape.heading.toFixed(3)).join();
}
