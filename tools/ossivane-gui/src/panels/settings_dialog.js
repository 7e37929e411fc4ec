// The settings dialog: shows the stored record, writes what the user entered with the page's
// filter choices, and lets the volume slider be heard before a save. Each opening reads the record
// afresh, and the form stays locked until that read has filled it.
import { FILTER_SETTINGS } from "../pure/alert_types.js";
import {
  alertSoundSelect,
  apiKeyInput,
  apikeyToggle,
  apiUrlInput,
  audioAlertsCheckbox,
  floatColorSchemeSelect,
  maxAlertsInput,
  minTierSelect,
  protocolSelect,
  quicUrlInput,
  settingsCancel,
  settingsContent,
  settingsForm,
  settingsModal,
  settingsStatus,
  soundVolumeSlider,
  startupAlertsLimitInput,
  startupNewsLimitInput,
  volumeColorSchemeSelect,
  volumeDisplay,
} from "../base/page_elements.js";
import {
  applySettings,
  filterValues,
  queueSettingsWrite,
  readSettings,
  setSoundVolume,
  showSaveFailure,
} from "../actions/settings.js";
import { state } from "../base/state.js";

const STARTUP_ALERTS_LIMIT_DEFAULT = 50;

const STARTUP_NEWS_LIMIT_DEFAULT = 20;

const SOUND_VOLUME_DEFAULT = 30;

// The volume in effect when the dialog opened: closing without a save puts it back.
let volumeBeforeSettings = null;

// Counts openings and closings: a read fills, and a save closes, only the opening that made it, while
// it is shown.
let opening = 0;

// The opening whose own read filled the form, and the keys a clear from it may name: the key its read
// put in the key field, then the key each of its saves sent, in their turns. Only such a form is saved.
let filledBy = null;
let formKeys = null;

// Every control a save reads, and the buttons beside them; Cancel stays to leave the dialog.
function lockForm(status) {
  for (const control of settingsForm.elements) if (control !== settingsCancel) control.disabled = true;
  settingsForm.classList.add("waiting");
  settingsStatus.textContent = status;
}

function unlockForm() {
  for (const control of settingsForm.elements) control.disabled = false;
  settingsForm.classList.remove("waiting");
  settingsStatus.textContent = "";
}

export async function openSettings() {
  settingsModal.classList.remove("hidden");
  // The engine keeps a box's scroll while it is hidden: each opening starts at the top.
  for (const box of [settingsContent, settingsForm]) box.scrollTop = 0;
  const mine = ++opening;
  filledBy = null;
  formKeys = null;
  lockForm("Loading settings…");
  if (volumeBeforeSettings === null) volumeBeforeSettings = state.soundVolume;
  if (apiKeyInput.type !== "password") {
    apiKeyInput.type = "password";
    apikeyToggle.title = "Show key";
  }
  let settings;
  try {
    settings = await readSettings();
  } catch (error) {
    console.error("Failed to get settings:", error);
    if (mine !== opening) return;
    apiUrlInput.value = "";
    quicUrlInput.value = "";
    protocolSelect.value = "ws";
    minTierSelect.value = "C";
    maxAlertsInput.value = "1000";
    audioAlertsCheckbox.checked = true;
    // Not the stored values: a save from here would write them over the user's.
    lockForm("Settings could not be read. Close the dialog and open it again to retry.");
    return;
  }
  if (mine !== opening) return;
  populateSettingsForm(settings);
  filledBy = mine;
  formKeys = settings.api_key ? [settings.api_key] : [];
  unlockForm();
}

export function closeSettings() {
  settingsModal.classList.add("hidden");
  opening++;
  filledBy = null;
  formKeys = null;
  if (volumeBeforeSettings !== null) {
    setSoundVolume(volumeBeforeSettings);
    volumeBeforeSettings = null;
  }
}

export function toggleSettings() {
  if (settingsModal.classList.contains("hidden")) openSettings();
  else closeSettings();
}

// A choice set to a value that none of its options holds shows no option and reads as "".
function populateSettingsForm(settings) {
  apiUrlInput.value = settings.api_url ?? "";
  protocolSelect.value = settings.protocol || "ws";
  quicUrlInput.value = settings.quic_url ?? "";
  apiKeyInput.value = settings.api_key ?? "";
  minTierSelect.value = settings.min_tier ?? "";
  maxAlertsInput.value = settings.max_alerts ?? "";
  startupAlertsLimitInput.value = settings.startup_alerts_limit ?? STARTUP_ALERTS_LIMIT_DEFAULT;
  startupNewsLimitInput.value = settings.startup_news_limit ?? STARTUP_NEWS_LIMIT_DEFAULT;
  audioAlertsCheckbox.checked = settings.audio_alerts === true;
  alertSoundSelect.value = settings.alert_sound || "beep";
  soundVolumeSlider.value = settings.sound_volume ?? SOUND_VOLUME_DEFAULT;
  volumeDisplay.textContent = `${soundVolumeSlider.value}%`;
  floatColorSchemeSelect.value = settings.float_color_scheme || "green-cyan-red";
  volumeColorSchemeSelect.value = settings.volume_color_scheme || "orange-magenta";
}

export function toggleApiKeyVisibility() {
  const masked = apiKeyInput.type === "password";
  apiKeyInput.type = masked ? "text" : "password";
  apikeyToggle.title = masked ? "Hide key" : "Show key";
}

function trimmedOrNull(input) {
  const text = input.value.trim();
  return text === "" ? null : text;
}

// The field's own number reading, so "1e3" that the field accepts is 1000, not 1.
function integerEntry(input, whenEmpty) {
  if (input.value === "") return whenEmpty;
  const number = input.valueAsNumber;
  return Number.isFinite(number) ? Math.trunc(number) : null;
}

// What the user entered, taken when the form is submitted.
function readSettingsForm() {
  return {
    api_url: trimmedOrNull(apiUrlInput),
    api_key: trimmedOrNull(apiKeyInput),
    protocol: protocolSelect.value,
    quic_url: quicUrlInput.value.trim(),
    min_tier: minTierSelect.value,
    max_alerts: integerEntry(maxAlertsInput, null),
    audio_alerts: audioAlertsCheckbox.checked,
    float_color_scheme: floatColorSchemeSelect.value,
    volume_color_scheme: volumeColorSchemeSelect.value,
    alert_sound: alertSoundSelect.value,
    sound_volume: integerEntry(soundVolumeSlider, null),
    startup_alerts_limit: integerEntry(startupAlertsLimitInput, STARTUP_ALERTS_LIMIT_DEFAULT),
    startup_news_limit: integerEntry(startupNewsLimitInput, STARTUP_NEWS_LIMIT_DEFAULT),
  };
}

// The whole record in its key order: the form's entries, the page's own choices as they stand when
// the write's turn comes, and the pane sizes that the stored record holds then.
function buildSettingsRecord(entries, stored) {
  const page = filterValues();
  const record = {
    api_url: entries.api_url,
    api_key: entries.api_key,
    protocol: entries.protocol,
    quic_url: entries.quic_url,
    min_tier: entries.min_tier,
    max_alerts: entries.max_alerts,
    audio_alerts: entries.audio_alerts,
  };
  for (const { key } of FILTER_SETTINGS) record[key] = page[key];
  return {
    ...record,
    float_color_scheme: entries.float_color_scheme,
    volume_color_scheme: entries.volume_color_scheme,
    alert_sound: entries.alert_sound,
    sound_volume: entries.sound_volume,
    filter_news_by_symbol: page.filter_news_by_symbol,
    filter_patterns_by_symbol: page.filter_patterns_by_symbol,
    max_float_filter: page.max_float_filter,
    startup_alerts_limit: entries.startup_alerts_limit,
    startup_news_limit: entries.startup_news_limit,
    bottom_panes_height: stored?.bottom_panes_height ?? null,
    pattern_pane_ratio: stored?.pattern_pane_ratio ?? null,
  };
}

// The submit handler: the form's validation has already passed when it runs. A form not filled by
// its own opening's read sends nothing: its entries are not the stored record's.
export async function saveSettings(event) {
  event.preventDefault();
  if (filledBy !== opening) return;
  const mine = opening;
  const keys = formKeys;
  const entries = readSettingsForm();
  // Worked out at the write's turn: an earlier save of this form may still wait on the keyring, and
  // only its outcome says which key the native side holds.
  const keyArguments = (stored) => {
    if (entries.api_key !== null) {
      keys.push(entries.api_key);
      return {};
    }
    // Only a key field that showed or sent a key and was emptied clears the stored key.
    if (keys.length === 0) return {};
    // A key held that this form never showed nor sent came from elsewhere since: naming the form's
    // latest leaves it, and the native side says so.
    const held = stored?.api_key;
    return { clearedKey: keys.includes(held) ? held : keys.at(-1) };
  };
  let saved;
  try {
    saved = await queueSettingsWrite((stored) => buildSettingsRecord(entries, stored), keyArguments);
  } catch (error) {
    showSaveFailure("Failed to save settings", error);
    return;
  }
  // The entries with the page's own choices as they stand now: a box changed during the write is the
  // next write's.
  applySettings(buildSettingsRecord(entries, saved.record));
  if (mine === opening) {
    volumeBeforeSettings = null;
    closeSettings();
  } else if (volumeBeforeSettings !== null) {
    // Its dialog was closed and opened again: closing this one without a save keeps the saved volume.
    volumeBeforeSettings = state.soundVolume;
  }
  // Saved, with something the user must know: where the key stays when the keyring refused to take
  // or to delete it.
  if (saved.notice !== null) window.alert(saved.notice);
}

export function onSoundVolumeInput() {
  const position = parseInt(soundVolumeSlider.value, 10);
  volumeDisplay.textContent = `${position}%`;
  setSoundVolume(position / 100);
}

export function isSettingsOpen() {
  return !settingsModal.classList.contains("hidden");
}
