// Writes of the stored settings record, one after another.
import { FILTER_SETTINGS } from "./alert_types.js";
import { invoke } from "./bridge.js";
import { state } from "./state.js";

// The native side replaces the whole stored record, so writers take turns: each record is built from
// the settings that the previous write left, and adopted as currentSettings once it is stored.
let writeChain = Promise.resolve();

// buildRecord(currentSettings) returns the whole record to send, or null to send nothing.
// Resolves with the stored record (or null), rejects with the native error text.
export function queueSettingsWrite(buildRecord) {
  const write = writeChain.then(async () => {
    const record = buildRecord(state.currentSettings);
    if (record == null) return null;
    await invoke("update_settings", { settings: record });
    state.currentSettings = record;
    return record;
  });
  writeChain = write.catch(() => {});
  return write;
}

// The filter choices of this moment; written over the stored record when the write's turn comes.
function filterSettingsValues() {
  const values = {};
  for (const { key, flag } of FILTER_SETTINGS) values[key] = state.filters[flag];
  values.float_color_scheme = state.colorSchemes.float;
  values.volume_color_scheme = state.colorSchemes.volume;
  values.filter_news_by_symbol = state.filterNewsBySymbol;
  values.filter_patterns_by_symbol = state.filterPatternsBySymbol;
  values.max_float_filter = state.filters.max_float;
  return values;
}

export async function saveFilterSettings() {
  if (state.currentSettings === null) return;
  const values = filterSettingsValues();
  try {
    await queueSettingsWrite((settings) => (settings === null ? null : { ...settings, ...values }));
  } catch (error) {
    console.error("Failed to save filter settings:", error);
  }
}
