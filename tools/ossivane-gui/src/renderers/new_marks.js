// The one-second "new" mark of freshly drawn rows and pane items, all taken off by one timer.
const NEW_ROW_MS = 1000;

// Marks waiting to be taken off, oldest first: { due (ms, monotonic), clear }.
const pending = [];
let timer = null;

// clear() takes the mark off; it runs NEW_ROW_MS after this call.
export function expireMark(clear) {
  pending.push({ due: performance.now() + NEW_ROW_MS, clear });
  if (timer === null) arm();
}

function arm() {
  timer = setTimeout(takeOffDue, Math.max(0, pending[0].due - performance.now()));
}

function takeOffDue() {
  timer = null;
  const now = performance.now();
  while (pending.length > 0 && pending[0].due <= now) pending.shift().clear();
  if (pending.length > 0) arm();
}
