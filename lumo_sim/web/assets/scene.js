// The room on the canvas. The floor and the trail make a background that is repainted only
// where they change; each browser frame copies the background back around where the robot was
// and draws the robot where it is, so a frame costs about the robot's own size.
import { Floor } from './floor.js';
import { Box, View, redrawInside } from './geometry.js';
import { describeRobot, drawRobot, robotShape } from './robot.js';
import { Trail } from './trail.js';

const ROBOT_PAD_PX = 3;  // room around the robot's box for the rim and antialiasing
const FLOOR_PAD_PX = 1;

export class Scene {
  constructor(canvas, palette) {
    this.canvas = canvas;
    this.palette = palette;
    this.ctx = canvas.getContext('2d');
    this.view = new View(canvas);
    this.background = document.createElement('canvas');
    this.bg = this.background.getContext('2d');
    this.trail = new Trail(palette.trail);
    this.room = null;
    this.floor = null;
    this.damage = null;  // device-pixel box of the background not yet copied to the canvas
    this.robotBox = null;
    this.drawnKey = null;
  }

  setRoom(room) {
    this.room = room;
    this.floor = new Floor(room, this.palette);
    this.trail.clear();
    this.resize();
  }

  resize() {
    if (!this.room) return;
    // Fitting clears the canvas; until the next frame draws it, the robot is nowhere to be seen.
    delete this.canvas.dataset.robot;
    this.view.fit(this.room);
    this.background.width = this.view.pixelWidth;
    this.background.height = this.view.pixelHeight;
    this.trail.redraw(this.view);
    this.repaint(null);
  }

  // Repaints the background inside `box` (device pixels), or all of it for null.
  repaint(box) {
    const v = this.view;
    const b = box || v.all;
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return;
    this.floor.flush();
    redrawInside(this.bg, b, (bg) => {
      bg.imageSmoothingEnabled = false;
      bg.drawImage(this.floor.canvas, v.left * v.dpr, v.top * v.dpr, v.widthPx * v.dpr, v.heightPx * v.dpr);
      bg.drawImage(this.trail.layer, 0, 0);
    });
    this.damage = Box.union(this.damage, b);
  }

  // Floor cells as a frame sends them; see Floor.apply().
  updateFloor(cells) {
    const cmBox = this.floor.apply(cells);
    if (cmBox) this.repaint(this.view.cmToDevice(cmBox, FLOOR_PAD_PX));
  }

  moved(x, y) {
    const drawn = this.trail.add(x, y, this.view);
    if (drawn) this.repaint(drawn === 'all' ? null : drawn);
  }

  // One browser frame: the robot at `pose` with `state`'s readings and suction.
  draw(pose, state) {
    const key = pose && [pose.x_cm, pose.y_cm, pose.heading_deg, state.suction, state.readings.front,
      state.readings.left, state.readings.right].join();
    if (!this.damage && key === this.drawnKey) return;
    const shape = pose && robotShape(pose, state, this.room, this.view);
    const box = shape && this.view.toDevice(shape.box, ROBOT_PAD_PX);
    const dirty = Box.union(Box.union(this.damage, this.robotBox), box);
    this.damage = null;
    this.robotBox = box;
    this.drawnKey = key;
    if (!dirty) return;

    redrawInside(this.ctx, dirty, (ctx) => {
      ctx.drawImage(this.background, 0, 0);
      if (!shape) return;
      ctx.setTransform(this.view.dpr, 0, 0, this.view.dpr, 0, 0);
      drawRobot(ctx, shape, this.palette);
      this.canvas.dataset.robot = describeRobot(shape);
    });
  }
}
