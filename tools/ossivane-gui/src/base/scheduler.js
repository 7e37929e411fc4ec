// Renderers register here; actions ask for a render of the parts they changed: at the next
// animation frame for what the streams send (many events, one drawing), or at once for what the
// user did. Renderers draw in the order they registered.

import { noteActivity } from "./activity.js";

const renderers = new Map();
const dirty = new Set();
let frameId = null;

// draw({ frame }) draws its part of the page from the state; frame is true when the animation
// frame draws it. slowNote(ms), if given, words the warning of a draw that took over 50 ms.
export function registerRenderer(section, draw, slowNote = null) {
  renderers.set(section, { draw, slowNote });
}

export function scheduleRender(...sections) {
  noteActivity();
  for (const section of sections) dirty.add(section);
  if (frameId !== null) return;
  frameId = requestAnimationFrame(flushRenders);
}

// Draws now what the user's own action changed; a frame already asked for still draws its parts.
export function renderNow(...sections) {
  noteActivity();
  for (const section of sections) renderers.get(section).draw({ frame: false });
}

function flushRenders() {
  // Cleared first, so a request made by a renderer gets a frame of its own.
  frameId = null;
  const start = performance.now();
  const drawn = [];
  for (const [section, { draw, slowNote }] of renderers) {
    if (!dirty.has(section)) continue;
    dirty.delete(section);
    const sectionStart = performance.now();
    draw({ frame: true });
    const ms = performance.now() - sectionStart;
    if (slowNote && ms > 50) console.warn(`[DIAG] ${slowNote(Math.round(ms))}`);
    drawn.push(section);
  }
  const total = performance.now() - start;
  if (total > 50) console.warn(`[DIAG] _flushRenders took ${Math.round(total)}ms [${drawn.join(",")}]`);
}
