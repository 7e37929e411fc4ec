// Alert sounds: short tones made by the web view's audio, at the volume the state holds.
import { alertSoundSelect } from "../base/page_elements.js";
import { state } from "../base/state.js";

const soundDefinitions = {
  beep: { frequency: 880, duration: 0.15, type: "sine" },
  chime: { frequency: 1200, duration: 0.3, type: "sine", decay: true },
  ding: { frequency: 1000, duration: 0.1, type: "triangle" },
  blip: { frequency: 600, duration: 0.08, type: "square" },
  alert: { frequency: 440, duration: 0.2, type: "sawtooth", repeat: 2 },
};

const TONE_FADE_SECONDS = 0.02;

const TONE_GAP_MS = 50;

// An exponential ramp cannot reach 0.
const TONE_END_GAIN = 0.001;

// A running context renders silence on the engine's audio threads without end: it sleeps this
// long after the last tone has ended and wakes for the next.
const SLEEP_AFTER_MS = 1000;

let sharedAudioCtx = null;
let sleepTimer = null;
// Asked to sleep: its state still reads "running" until the engine has suspended it.
let asleep = false;

function getAudioContext() {
  if (sharedAudioCtx === null || sharedAudioCtx.state === "closed") {
    sharedAudioCtx = new AudioContext();
    asleep = false;
  }
  if (sharedAudioCtx.state === "suspended" || asleep) {
    asleep = false;
    sharedAudioCtx.resume().catch(() => {});
  }
  return sharedAudioCtx;
}

function sleepAfter(ctx, sound) {
  if (sleepTimer !== null) clearTimeout(sleepTimer);
  sleepTimer = setTimeout(
    () => {
      sleepTimer = null;
      if (ctx !== sharedAudioCtx || ctx.state !== "running") return;
      asleep = true;
      ctx.suspend().catch(() => {});
    },
    sound.duration * 1000 + SLEEP_AFTER_MS,
  );
}

function playTone(ctx, sound) {
  const t0 = ctx.currentTime;
  const end = t0 + sound.duration;
  const oscillator = ctx.createOscillator();
  const gain = ctx.createGain();
  oscillator.connect(gain);
  gain.connect(ctx.destination);
  oscillator.type = sound.type;
  oscillator.frequency.value = sound.frequency;
  gain.gain.value = state.soundVolume;
  // Anchors the ramps at this tone's start.
  gain.gain.setValueAtTime(state.soundVolume, t0);
  oscillator.start();
  if (!sound.decay) gain.gain.setValueAtTime(state.soundVolume, end - TONE_FADE_SECONDS);
  gain.gain.exponentialRampToValueAtTime(TONE_END_GAIN, end);
  oscillator.stop(end);
}

function soundNamed(name) {
  return Object.hasOwn(soundDefinitions, name) ? soundDefinitions[name] : soundDefinitions.beep;
}

// A tone that the web view refuses is lost without a message.
function playToneNow(sound) {
  try {
    const ctx = getAudioContext();
    playTone(ctx, sound);
    sleepAfter(ctx, sound);
  } catch {
    // Nothing to report: the alert itself is shown as usual.
  }
}

function playSound(sound) {
  playToneNow(sound);
  for (let i = 1; i < (sound.repeat ?? 1); i++) {
    setTimeout(() => playToneNow(sound), i * (sound.duration * 1000 + TONE_GAP_MS));
  }
}

export function playAlertSound() {
  if (!state.audioEnabled) return;
  playSound(soundNamed(state.soundType));
}

// The sound chosen in the form at the slider's volume, also before it is saved or while alerts are off.
export function testSound() {
  playSound(soundNamed(alertSoundSelect.value));
}
