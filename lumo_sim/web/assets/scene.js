// The room as a stack of canvases. A canvas that changes costs the browser its whole area again,
// however little of it changed, so each is drawn only when its own content changes: the walls
// and furniture once; the dust, swept cells and trail on tiles, a few times a second, since the
// robot covers what changed last; and the robot with its rays, and the mark where the controller
// switched it off, on small canvases of their own laid over the room.
import { Floor } from './floor.js';
import { Sprite, Tiles, View } from './geometry.js';
import { describeRobot, drawRobot, drawSwitchOff, robotShape, switchOffShape } from './robot.js';
import { Trail } from './trail.js';

const ROBOT_PAD_PX = 3;  // room around the robot's box for the rim and antialiasing
// Newly swept cells and the trail's newest stretch lie under the robot for longer than this.
const FLOOR_EVERY_MS = 200;

const padded = (box, pad) => ({ x0: box.x0 - pad, y0: box.y0 - pad, x1: box.x1 + pad, y1: box.y1 + pad });

export class Scene {
  // `el` holds the stage (the element the room fills), its base and reach canvases, the elements
  // for the dust's and the trail's tiles, and the robot's and the mark's sprite canvases.
  constructor(el, palette) {
    this.el = el;
    this.palette = palette;
    this.layers = { base: el.base, dust: new Tiles(el.dust), reach: el.reach };
    this.trailTiles = new Tiles(el.trail);
    this.view = new View(el.stage);
    this.trail = new Trail(this.trailTiles, palette.trail);
    this.robot = new Sprite(el.robot);
    this.mark = new Sprite(el.mark);
    this.room = null;
    this.floor = null;
    this.clear = (box) => this.floor.isClear(box);
    this.drawnKey = null;
    this.switchOff = null;  // where the controller switched the robot off, in this room
    this.flushedAt = -Infinity;
    this.others = [];  // trails of other runs laid over this one's
  }

  // Returns whether the room says which floor the robot can reach.
  setRoom(room) {
    this.room = room;
    this.floor = new Floor(room, this.palette, this.layers);
    this.trail.clear();
    this.switchOff = null;
    this.resize();
    return this.floor.unreachable !== null;
  }

  resize() {
    if (!this.room) return;
    // Fitting clears the canvas; until the next frame draws it, the robot is nowhere to be seen.
    delete this.el.stage.dataset.robot;
    this.view.fit(this.room);
    for (const canvas of [this.el.base, this.el.reach]) {
      if (canvas.width !== this.view.pixelWidth) canvas.width = this.view.pixelWidth;
      if (canvas.height !== this.view.pixelHeight) canvas.height = this.view.pixelHeight;
    }
    this.layers.dust.resize(this.view);
    this.trailTiles.resize(this.view);
    this.floor.draw(this.view);
    this.trail.redraw(this.view);
    for (const other of this.others) {
      other.tiles.resize(this.view);
      other.trail.redraw(this.view);
    }
    this.drawnKey = null;
    this.drawMark();
  }

  // A trail of another run in `colour` on the tiles in `element`, drawn with this one's.
  addTrail(element, colour) {
    const tiles = new Tiles(element);
    const trail = new Trail(tiles, colour);
    this.others.push({ tiles, trail });
    if (this.room) tiles.resize(this.view);
    return trail;
  }

  removeTrail(trail) {
    const other = this.others.find((o) => o.trail === trail);
    if (!other) return;
    other.tiles.clear();
    this.others.splice(this.others.indexOf(other), 1);
  }

  // Paints what changed on the floor and the trails now rather than when their time comes.
  flush(now) {
    this.flushedAt = now;
    this.floor.flush();
    this.trail.flush(this.view);
    for (const other of this.others) other.trail.flush(this.view);
  }

  setShowReach(show) {
    this.el.reach.hidden = !show;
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

  drawMark() {
    const mark = this.switchOff && switchOffShape(this.switchOff.off, this.room, this.view, this.clear);
    this.mark.draw(mark && padded(mark.box, ROBOT_PAD_PX), this.view.dpr,
      (ctx) => drawSwitchOff(ctx, mark, this.palette));
  }

  // Draws what changed: the floor and trail when FLOOR_EVERY_MS have passed since they were
  // last drawn, and the robot at `pose` with `state`'s readings and suction.
  draw(pose, state, now) {
    if (now - this.flushedAt >= FLOOR_EVERY_MS) this.flush(now);
    const key = pose && [pose.x_cm, pose.y_cm, pose.heading_deg, state.suction, state.readings.front,
      state.readings.left, state.readings.right].join();
    if (key === this.drawnKey) return;
    this.drawnKey = key;
    const shape = pose && robotShape(pose, state, this.room, this.view, this.clear);
    this.robot.draw(shape && padded(shape.box, ROBOT_PAD_PX), this.view.dpr,
      (ctx) => drawRobot(ctx, shape, this.palette));
    if (shape) {
      this.el.stage.dataset.robot = describeRobot(shape);
      this.el.robot.dataset.origin = this.robot.origin.join();
    }
  }
}
