// The candles as the charting library takes them, and where the hover preview goes: plain
// functions, no page and no state.

export const PREVIEW_WIDTH = 300;
export const PREVIEW_HEIGHT = 180;
export const PREVIEW_MARGIN = 8;

// Seconds labelled as local wall-clock time: the library shows every time as UTC.
export function localOffsetSeconds(date) {
  return -date.getTimezoneOffset() * 60;
}

export function toChartTime(text, offset) {
  return Math.floor(Date.parse(text) / 1000) + offset;
}

// The answer is newest first; the library wants the oldest first.
export function convertBars(bars, offset) {
  return bars
    .slice()
    .reverse()
    .map((bar) => ({
      time: toChartTime(bar.ts, offset),
      open: bar.open,
      high: bar.high,
      low: bar.low,
      close: bar.close,
      volume: bar.volume,
    }));
}

export function candlePoints(points) {
  return points.map(({ time, open, high, low, close }) => ({ time, open, high, low, close }));
}

export function volumePoints(points) {
  return points.map((point) => ({
    time: point.time,
    value: point.volume,
    color: point.close >= point.open ? "rgba(38, 166, 154, 0.4)" : "rgba(239, 83, 80, 0.4)",
  }));
}

// Room in pixels right of the newest bar: half the alert marker's text or of a time label fits.
export const CHART_RIGHT_ROOM_PX = 36;

// The empty bars to leave right of the newest when count bars are fitted into width pixels, so
// that the gap is room pixels wide (a fitted view spans count plus this many bar widths).
export function rightOffsetBars(count, width, room = CHART_RIGHT_ROOM_PX) {
  if (count < 1 || width <= room) return 0;
  return (room * count) / (width - room);
}

// The earliest of the candles nearest to the alert time, or null.
export function nearestCandleTime(points, alertTimestamp, offset) {
  if (alertTimestamp === null) return null;
  const target = toChartTime(alertTimestamp, offset);
  if (Number.isNaN(target)) return null;
  let best = null;
  let bestDistance = Infinity;
  for (const point of points) {
    const distance = Math.abs(point.time - target);
    if (distance < bestDistance) {
      best = point.time;
      bestDistance = distance;
    }
  }
  return best;
}

// Beside the row, kept inside the window: right of the row when it fits, else left of it, else
// against the window's right edge (the box lets the pointer through, so covering the row is harmless).
// viewport: { width, height } of the window.
export function previewPosition(rect, viewport) {
  let top = Math.max(PREVIEW_MARGIN, rect.top - 40);
  if (rect.top - 40 + PREVIEW_HEIGHT > viewport.height) top = viewport.height - PREVIEW_HEIGHT - PREVIEW_MARGIN;
  let left = rect.right + PREVIEW_MARGIN;
  if (left + PREVIEW_WIDTH > viewport.width) {
    left = rect.left - PREVIEW_WIDTH - PREVIEW_MARGIN;
    if (left < PREVIEW_MARGIN) left = Math.max(PREVIEW_MARGIN, viewport.width - PREVIEW_WIDTH - PREVIEW_MARGIN);
  }
  return { top, left };
}
