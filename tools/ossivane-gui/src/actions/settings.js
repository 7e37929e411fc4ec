// The stored settings record: its reads and writes, one after another, and its choices in the page
// state.
import { FILTER_SETTINGS } from "../pure/alert_types.js";
import { invoke } from "../base/bridge.js";
import { renderNow } from "../base/scheduler.js";
import { state } from "../base/state.js";

// The native side replaces the whole stored record, so writers take turns: each record is built from
// the settings that the previous write or read left, and adopted as currentSettings once it is stored.
let settingsChain = Promise.resolve();

function inTurn(step) {
  const turn = settingsChain.then(step);
  settingsChain = turn.catch(() => {});
  return turn;
}

// The native side may have applied a failed write's record before it failed (its file not written):
// until a read shows the stored record again, the next write reads it before it builds on it.
let recordUnsure = false;

// buildRecord(currentSettings) returns the whole record to send, or null to send nothing;
// more(currentSettings) gives further arguments of the write (the key a form's user cleared), at the
// write's turn too.
// Resolves with { record, notice }: the stored record (or null) and what the native side says of a
// save that succeeded with a caveat (a text, or null); rejects with the native error text.
export function queueSettingsWrite(buildRecord, more = () => ({})) {
  return inTurn(async () => {
    if (recordUnsure) await readStored();
    const record = buildRecord(state.currentSettings);
    if (record == null) return { record: null, notice: null };
    let answer;
    try {
      answer = await invoke("update_settings", { settings: record, ...more(state.currentSettings) });
    } catch (error) {
      recordUnsure = true;
      throw error;
    }
    state.currentSettings = record;
    return { record, notice: typeof answer === "string" ? answer : null };
  });
}

// A read that answers ends the doubt a failed write left.
async function readStored() {
  const settings = await invoke("get_settings");
  state.currentSettings = settings;
  recordUnsure = false;
  return settings;
}

// A read takes its turn too: a slower read cannot bring back what earlier writes replaced, and a write
// queued behind it starts from what it read (the key the native side has just shown among the rest).
export function readSettings() {
  return inTurn(readStored);
}

// A write the user made that did not take: the console line and a blocking message box.
export function showSaveFailure(what, error) {
  console.error(`${what}:`, error);
  window.alert(`${what}: ${error}`);
}

// What the table shows depends on, as one text to compare.
function tableChoices() {
  return JSON.stringify([state.filters, state.colorSchemes]);
}

// Takes a stored record's choices into the page state: an empty or missing name or volume is its
// default, a filter is on unless the record says false. Redraws the table only when its filters or
// look changed.
export function applySettings(record) {
  const before = tableChoices();
  state.audioEnabled = record.audio_alerts;
  for (const { key, flag } of FILTER_SETTINGS) state.filters[flag] = record[key] !== false;
  state.filters.max_float = record.max_float_filter || 0;
  state.colorSchemes.float = record.float_color_scheme || "green-cyan-red";
  state.colorSchemes.volume = record.volume_color_scheme || "orange-magenta";
  state.soundType = record.alert_sound || "beep";
  state.soundVolume = (record.sound_volume ?? 30) / 100;
  state.filterNewsBySymbol = record.filter_news_by_symbol !== false;
  state.filterPatternsBySymbol = record.filter_patterns_by_symbol !== false;
  renderNow("filters");
  if (tableChoices() !== before) renderNow("alerts");
}

// The choices made on the page itself, under the stored record's keys.
export function filterValues() {
  const values = {};
  for (const { key, flag } of FILTER_SETTINGS) values[key] = state.filters[flag];
  values.float_color_scheme = state.colorSchemes.float;
  values.volume_color_scheme = state.colorSchemes.volume;
  values.filter_news_by_symbol = state.filterNewsBySymbol;
  values.filter_patterns_by_symbol = state.filterPatternsBySymbol;
  values.max_float_filter = state.filters.max_float;
  return values;
}

// The filter choices of this moment; written over the stored record when the write's turn comes.
export async function saveFilterSettings() {
  if (state.currentSettings === null) return;
  const values = filterValues();
  try {
    await queueSettingsWrite((settings) => (settings === null ? null : { ...settings, ...values }));
  } catch (error) {
    showSaveFailure("Failed to save filter settings", error);
  }
}

// Alert sounds play at this volume (0 to 1); the dialog's slider tries one out before a save.
export function setSoundVolume(volume) {
  state.soundVolume = volume;
}
