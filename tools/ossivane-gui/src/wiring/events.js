// Every event the host pushes to the page, each with the action or panel it goes to, in the order
// start-up subscribes to them.
import { noteActivity } from "../base/activity.js";
import { addAlert, countSkippedEvents, setConnectionStatus } from "../actions/alerts.js";
import { listen } from "../base/bridge.js";
import {
  addNewsArticle,
  addPatternAlert,
  handleNewsContext,
  setNewsConnectionStatus,
  setPatternConnectionStatus,
} from "../actions/panes.js";
import { playAlertSound } from "../panels/sounds.js";

const NEW_ALERT = "new-alert";

const EVENTS = [
  [NEW_ALERT, (alert) => addAlert(alert)],
  ["connection-status", (status) => setConnectionStatus(status)],
  ["audio-alert", () => playAlertSound()],
  ["error", (message) => console.error("Error from backend:", message)],
  ["new-pattern", (pattern) => addPatternAlert(pattern)],
  ["pattern-connection-status", (connected) => setPatternConnectionStatus(connected)],
  ["new-news", (article) => addNewsArticle(article)],
  ["news-connection-status", (connected) => setNewsConnectionStatus(connected)],
  ["news-context", (context) => handleNewsContext(context)],
  // What the host dropped from its queue under a flood: { name, count } of one event.
  ["events-skipped", (skipped) => countSkippedEvents(skipped?.count, skipped?.name === NEW_ALERT)],
];

// Each subscription waits for the one before it; a refused one rejects and subscribes no further.
// Every event is work: it wakes the diagnostics before its handler runs.
export async function subscribeEvents() {
  for (const [name, handler] of EVENTS) {
    await listen(name, (payload) => {
      noteActivity();
      handler(payload);
    });
  }
}
