// The room on tiles that make up the view, with the robot and the mark where the controller
// switched it off on small canvases of their own laid over it. A canvas that changes costs the
// browser its whole area again, so the tiles are drawn all only when the view moves, and
// otherwise, a few times a second, only those in the box where cells or trails changed; the
// robot, on its own small canvas, covers what changed last.
//
// The tiles are composed from pictures kept aside: the cells at one pixel a cell, scaled
// by the view without smoothing, so that walls, dust and swept cells stay crisp at any zoom; the
// floor out of reach, hatched; and each run's trail, stroked at the view's own resolution.
import { Floor, hatch } from './floor.js';
import { Box, Sprite, Tiles, View } from './geometry.js';
import { describeRobot, drawRobot, drawSwitchOff, robotShape, switchOffShape } from './robot.js';
import { Trail } from './trail.js';

const ROBOT_PAD_PX = 3;  // room around the robot's box for the rim and antialiasing
// Newly swept cells and the trail's newest stretch lie under the robot for longer than this.
const FLOOR_EVERY_MS = 200;
const FOLLOW_MARGIN = 0.25;  // following, the view moves when the robot comes this close to its edge

const padded = (box, pad) => ({ x0: box.x0 - pad, y0: box.y0 - pad, x1: box.x1 + pad, y1: box.y1 + pad });

// A canvas kept in `element` (hidden), where the tests can find what is drawn on it.
function storedCanvas(element) {
  const canvas = document.createElement('canvas');
  element.replaceChildren(canvas);
  return canvas;
}

export class Scene {
  // `el` holds the stage (the element the room fills), the element for its tiles, the elements
  // that keep the trails' canvases, and the robot's and the mark's sprite canvases.
  constructor(el, palette) {
    this.el = el;
    this.palette = palette;
    this.tiles = new Tiles(el.tiles);
    this.view = new View(el.stage);
    this.trail = new Trail(storedCanvas(el.trail), palette.trail);
    this.robot = new Sprite(el.robot);
    this.mark = new Sprite(el.mark);
    this.reach = document.createElement('canvas');
    this.reachDrawn = false;
    this.showReach = false;
    this.follow = false;
    this.room = null;
    this.floor = null;
    this.clear = (box) => this.floor.isClear(box);
    this.pose = null;  // the robot as last drawn, with its state
    this.state = null;
    this.drawnKey = null;
    this.switchOff = null;  // where the controller switched the robot off, in this room
    this.flushedAt = -Infinity;
    this.others = [];  // trails of other runs laid over this one's
  }

  // Returns whether the room says which floor the robot can reach.
  setRoom(room) {
    this.room = room;
    this.floor = new Floor(room, this.palette);
    this.trail.clear();
    this.switchOff = null;
    this.pose = null;
    this.resize();
    return this.floor.unreachable !== null;
  }

  // The stage's size may have changed.
  resize() {
    if (!this.room) return;
    this.view.measure(this.room);
    this.redraw();
  }

  // Draws everything anew for the view as it now is.
  redraw() {
    if (!this.room) return;
    // The robot is told of again once it is drawn, which it is not without a pose.
    delete this.el.stage.dataset.robot;
    const v = this.view;
    this.tiles.resize(v);
    this.floor.flush();
    for (const trail of this.trails()) trail.redraw(v);
    this.reachDrawn = false;
    this.render(null);
    this.drawnKey = undefined;
    this.drawMark();
    this.drawRobot();
  }

  trails() {
    return [this.trail, ...this.others.map((o) => o.trail)];
  }

  // Composes the room's tiles in `box` (device pixels; null: all of them).
  render(box) {
    const v = this.view;
    const s = v.scale * v.dpr;
    // Cells smaller than a pixel are averaged rather than some of them dropped.
    const smooth = s * v.cellCm < 1;
    const reach = this.showReach && this.floor.unreachable ? this.reachPicture() : null;
    const layers = this.trails().map((t) => t.canvas);
    if (reach) layers.unshift(reach);
    this.tiles.each(box, (ctx, b, t) => {
      const w = b.x1 - b.x0;
      const h = b.y1 - b.y0;
      ctx.clearRect(b.x0, b.y0, w, h);
      ctx.imageSmoothingEnabled = smooth;
      ctx.imageSmoothingQuality = 'medium';
      ctx.setTransform(s, 0, 0, s, v.left * v.dpr - t.x, v.top * v.dpr - t.y);
      ctx.drawImage(this.floor.canvas, 0, 0, v.widthCm, v.heightCm);
      ctx.setTransform(1, 0, 0, 1, -t.x, -t.y);
      for (const layer of layers) ctx.drawImage(layer, b.x0, b.y0, w, h, b.x0, b.y0, w, h);
    });
  }

  // The floor out of reach, hatched in the view's pixels.
  reachPicture() {
    const v = this.view;
    const canvas = this.reach;
    if (this.reachDrawn && canvas.width === v.pixelWidth && canvas.height === v.pixelHeight) return canvas;
    canvas.width = v.pixelWidth;
    canvas.height = v.pixelHeight;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = hatch(ctx, this.palette.unreachable, v.dpr);
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.globalCompositeOperation = 'destination-in';
    ctx.imageSmoothingEnabled = false;
    v.apply(ctx);
    ctx.drawImage(this.floor.unreachableMask(), 0, 0, v.widthCm, v.heightCm);
    this.reachDrawn = true;
    return canvas;
  }

  // A trail of another run in `colour`, its canvas kept in `element`, drawn with this one's.
  addTrail(element, colour) {
    const trail = new Trail(storedCanvas(element), colour);
    this.others.push({ element, trail });
    if (this.room) trail.redraw(this.view);
    return trail;
  }

  removeTrail(trail) {
    const other = this.others.find((o) => o.trail === trail);
    if (!other) return;
    other.element.replaceChildren();
    this.others.splice(this.others.indexOf(other), 1);
    if (this.room) this.render(null);
  }

  // Paints what changed on the floor and the trails now rather than when their time comes.
  flush(now) {
    this.flushedAt = now;
    const v = this.view;
    const cells = this.floor.flush();
    let box = cells && v.devicePx(cells);
    for (const trail of this.trails()) box = Box.union(box, trail.flush(v));
    box = Box.intersect(box, { x0: 0, y0: 0, x1: v.pixelWidth, y1: v.pixelHeight });
    if (box) this.render(box);
  }

  setShowReach(show) {
    if (show === this.showReach) return;
    this.showReach = show;
    if (this.room) this.render(null);
  }

  // Whether the view keeps the robot in sight as it drives.
  setFollow(follow) {
    this.follow = follow;
    if (follow && this.pose) {
      this.view.centreOn(this.pose.x_cm, this.pose.y_cm);
      this.redraw();
    }
  }

  // Floor cells as a frame sends them; see Floor.apply().
  updateFloor(cells) {
    this.floor.apply(cells);
  }

  moved(x, y) {
    this.trail.add(x, y);
  }

  // Where the controller switched the robot off in this room (self_power_off), or null.
  setSwitchOff(off) {
    const key = off ? `${off.t},${off.pose.x_cm},${off.pose.y_cm}` : null;
    if (key === (this.switchOff && this.switchOff.key)) return;
    this.switchOff = off ? { key, off } : null;
    this.drawMark();
  }

  // The box of the stage a sprite may cover: a sprite is never larger than the view.
  onStage(box) {
    const v = this.view;
    return Box.intersect(padded(box, ROBOT_PAD_PX), { x0: -ROBOT_PAD_PX, y0: -ROBOT_PAD_PX,
      x1: v.cssWidth + ROBOT_PAD_PX, y1: v.cssHeight + ROBOT_PAD_PX });
  }

  drawMark() {
    const mark = this.switchOff && switchOffShape(this.switchOff.off, this.room, this.view, this.clear);
    this.mark.draw(mark && this.onStage(mark.box), this.view.dpr, (ctx) => drawSwitchOff(ctx, mark, this.palette));
  }

  // Draws what changed: the floor and trail when FLOOR_EVERY_MS have passed since they were
  // last drawn, and the robot at `pose` with `state`'s readings and suction.
  draw(pose, state, now) {
    if (now - this.flushedAt >= FLOOR_EVERY_MS) this.flush(now);
    this.pose = pose;
    this.state = state;
    if (this.follow && pose && this.leaving(pose)) {
      this.view.centreOn(pose.x_cm, pose.y_cm);
      this.redraw();
      return;
    }
    this.drawRobot();
  }

  // Whether the robot at `pose` is near the edge of the view or beyond it.
  leaving(pose) {
    const v = this.view;
    const [x, y] = v.toPx(pose.x_cm, pose.y_cm);
    return x < v.cssWidth * FOLLOW_MARGIN || x > v.cssWidth * (1 - FOLLOW_MARGIN)
      || y < v.cssHeight * FOLLOW_MARGIN || y > v.cssHeight * (1 - FOLLOW_MARGIN);
  }

  drawRobot() {
    const { pose, state } = this;
    const key = pose && [pose.x_cm, pose.y_cm, pose.heading_deg, state.suction, state.readings.front,
      state.readings.left, state.readings.right].join();
    if (key === this.drawnKey) return;
    this.drawnKey = key;
    const shape = pose && robotShape(pose, state, this.room, this.view, this.clear);
    this.robot.draw(shape && this.onStage(shape.box), this.view.dpr, (ctx) => drawRobot(ctx, shape, this.palette));
    if (shape) {
      this.el.stage.dataset.robot = describeRobot(shape);
      this.el.robot.dataset.origin = this.robot.origin.join();
    }
  }
}
