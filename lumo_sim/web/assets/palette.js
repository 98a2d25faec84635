// The page's colours, read from style.css's custom properties so that the canvases draw with the
// same ones as the legend. Read once: the palette does not change while the page is open.

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

export function readPalette(root) {
  const style = getComputedStyle(root);
  const colour = (name) => style.getPropertyValue(`--${name}`).trim();
  return Object.freeze({
    // The floor is painted pixel by pixel, so its colours are [r, g, b].
    floor: rgb(colour('floor')),
    swept: rgb(colour('swept')),
    wall: rgb(colour('wall')),
    furniture: rgb(colour('furniture')),
    dustLow: rgb(colour('dust-low')),
    dustHigh: rgb(colour('dust-high')),
    trail: colour('trail'),
    trailB: colour('trail-b'),
    events: {
      interrupt: colour('event-interrupt'),
      bump: colour('event-bump'),
      boost: colour('event-boost'),
      self_power_off: colour('switch-off'),
      other: colour('muted'),
    },
    robot: { OFF: colour('robot-off'), ON: colour('robot-on'), UP: colour('robot-up') },
    rim: colour('robot-rim'),
    nose: colour('robot-nose'),
    ray: colour('ray'),
    rayBlocked: colour('ray-blocked'),
    halo: colour('halo'),
    switchOff: colour('switch-off'),
    unreachable: colour('unreachable'),
    coverage: colour('chart-coverage'),
    dust: colour('chart-dust'),
    muted: colour('muted'),
    line: colour('line'),
  });
}

// The colour a fraction `t` of the way from `a` to `b`, both [r, g, b].
export const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));
