// The room as one picture: the walls and furniture, the dust and swept floor and, if asked, the
// trails, cut to the room's own rectangle, saved as a PNG file.
import { saveBlob } from './save_file.js';

// A canvas of the scene's layers as they are drawn now.
export function floorPicture(scene, withTrails) {
  const v = scene.view;
  const left = Math.round(v.left * v.dpr);
  const top = Math.round(v.top * v.dpr);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(v.widthPx * v.dpr));
  canvas.height = Math.max(1, Math.round(v.heightPx * v.dpr));
  const ctx = canvas.getContext('2d');
  ctx.drawImage(scene.el.base, -left, -top);
  const tiles = [scene.layers.dust];
  if (withTrails) tiles.push(scene.trailTiles, ...scene.others.map((o) => o.tiles));
  for (const layer of tiles) {
    for (const t of layer.tiles) ctx.drawImage(t.canvas, t.x - left, t.y - top);
  }
  return canvas;
}

export function savePng(canvas, fileName) {
  canvas.toBlob((blob) => saveBlob(blob, fileName), 'image/png');
}
