// The page state, in one place: what the stream sent, what the user chose. Actions change it and
// ask the scheduler for a render; renderers read it. Panels that the user opens (dossier, chart,
// reader, settings dialog, context menu) keep their own bookkeeping of requests on the way.
import { FILTER_SETTINGS } from "../pure/alert_types.js";

export const state = {
  // Held alerts, newest first. What the table has still to draw, oldest first: { alert } for an
  // arrival on top, { redraw } for a whole drawing of the table as it stood at that event.
  alerts: [],
  alertArrivals: [],
  currentSettings: null,
  audioEnabled: true,
  // Every alert type's and tier's box on, no float limit.
  filters: { ...Object.fromEntries(FILTER_SETTINGS.map(({ flag }) => [flag, true])), max_float: 0 },
  bannerDismissed: false,
  colorSchemes: { float: "green-cyan-red", volume: "orange-magenta" },
  // Alerts held per symbol and per alert type, kept in step with `alerts`.
  symbolCounts: new Map(),
  typeCounts: new Map(),
  selectedSymbols: new Set(),
  lastClickedSymbol: null,
  symbolSearchQuery: "",
  timeRangeMinutes: 0,
  mutedSymbols: new Set(),
  newsContextCache: new Map(),
  isPaused: false,
  pausedAlerts: [],
  // Every alert received during the pause, also those the buffer's bound let go.
  pausedAlertCount: 0,
  groupingEnabled: false,
  // Group keys ("symbol:alert_type") whose member rows are shown; only the expand icon changes it.
  expandedGroups: new Set(),
  sortColumn: "time",
  sortDirection: "desc",
  soundType: "beep",
  soundVolume: 0.3,
  patternAlerts: [],
  newsArticles: [],
  selectedNewsItem: null,
  isNewsPaused: false,
  pausedNewsArticles: [],
  symbolNewsArticles: [],
  isLoadingSymbolNews: false,
  filterNewsBySymbol: true,
  filterPatternsBySymbol: true,
  // The alert stream's badge: { connected, protocol } as last reported, or "reconnecting".
  connection: { connected: false, protocol: null },
  patternsConnected: false,
  newsConnected: false,
  // Events received since the last rate report.
  eventCount: 0,
  // The symbol whose dossier is open, or null.
  dossierSymbol: null,
};
