// The room as one picture: the walls and furniture, the dust and swept floor and, if asked, the
// trails, cut to the room's own rectangle, saved as a PNG file.
import { saveBlob } from './save_file.js';

const PICTURE_PX = 2400;  // about the longer side of the picture
const MAX_CELL_PX = 8;

// A canvas of the room's cells and, if asked, its trails, whatever the view shows: a whole number
// of pixels a cell, so that every cell is as crisp as on the page.
export function floorPicture(scene, withTrails) {
  const floor = scene.floor;
  const k = Math.max(1, Math.min(MAX_CELL_PX, Math.floor(PICTURE_PX / Math.max(floor.cols, floor.rows))));
  const canvas = document.createElement('canvas');
  canvas.width = floor.cols * k;
  canvas.height = floor.rows * k;
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(floor.canvas, 0, 0, canvas.width, canvas.height);
  if (withTrails) {
    const view = { scale: k / floor.cellCm, dpr: 1, left: 0, top: 0 };
    for (const trail of scene.trails()) {
      if (trail.points.length > 1) trail.stroke(ctx, view, 0, trail.points.length);
    }
  }
  return canvas;
}

export function savePng(canvas, fileName) {
  canvas.toBlob((blob) => saveBlob(blob, fileName), 'image/png');
}
