"use strict";
// Alert sounds: the five tones on a recording audio context, the shared context, the volume slider
// and the Test Sound button.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./harness");
const { installFakeAudio, gainCurve } = require("./fake_audio");

async function soundPage(settings = {}, audioOptions = {}) {
  let audio;
  const page = await loadPage({ settings, beforeMain: (p) => (audio = installFakeAudio(p, audioOptions)) });
  return { page, audio };
}

const rounded = (x) => Math.round(x * 1e6) / 1e6;

test("each sound plays its tone: wave, pitch, length and envelope", async () => {
  // [name, wave, Hz, seconds, fades over the whole tone]
  const cases = [
    ["beep", "sine", 880, 0.15, false],
    ["chime", "sine", 1200, 0.3, true],
    ["ding", "triangle", 1000, 0.1, false],
    ["blip", "square", 600, 0.08, false],
    ["alert", "sawtooth", 440, 0.2, false],
  ];
  for (const [name, wave, hz, seconds, decay] of cases) {
    const { page, audio } = await soundPage({ alert_sound: name, sound_volume: 60 });
    page.clock.advance(1234);
    page.bridge.emit("audio-alert", null);
    const [tone] = audio.tones;
    assert.ok(tone, name);
    assert.equal(tone.type, wave, name);
    assert.equal(tone.frequency, hz, name);
    assert.ok(tone.routed, `${name}: oscillator -> gain -> output`);
    assert.equal(tone.gainValue, 0.6, name);
    assert.equal(rounded(tone.stopAt - tone.startAt), seconds, name);
    const expected = decay
      ? [
          ["set", 0.6, 0],
          ["exp", 0.001, seconds],
        ]
      : [
          ["set", 0.6, 0],
          ["set", 0.6, rounded(seconds - 0.02)],
          ["exp", 0.001, seconds],
        ];
    assert.deepEqual(gainCurve(tone), expected, name);
    assert.deepEqual(page.errors, [], name);
  }
});

test("blip holds full volume for 60 ms, then fades for 20 ms", async () => {
  const { page, audio } = await soundPage({ alert_sound: "blip", sound_volume: 100 });
  page.bridge.emit("audio-alert", null);
  assert.deepEqual(gainCurve(audio.tones[0]), [
    ["set", 1, 0],
    ["set", 1, 0.06],
    ["exp", 0.001, 0.08],
  ]);
});

test("alert sounds twice, the second tone 250 ms after the first, on the same context", async () => {
  const { page, audio } = await soundPage({ alert_sound: "alert" });
  page.bridge.emit("audio-alert", null);
  assert.equal(audio.tones.length, 1);
  page.clock.advance(249);
  assert.equal(audio.tones.length, 1);
  page.clock.advance(1);
  assert.equal(audio.tones.length, 2);
  const [first, second] = audio.tones;
  assert.equal(second.startedAtMs - first.startedAtMs, 250);
  assert.equal(second.context, first.context);
  assert.equal(second.frequency, 440);
  assert.equal(second.type, "sawtooth");
  page.clock.advance(5000);
  assert.equal(audio.tones.length, 2, "no third tone");
});

test("a sound name outside the table plays beep", async () => {
  for (const name of ["siren", "BEEP", "constructor", "toString", "__proto__"]) {
    const { page, audio } = await soundPage({ alert_sound: name });
    page.bridge.emit("audio-alert", null);
    page.clock.advance(1000);
    assert.equal(audio.tones.length, 1, name);
    assert.equal(audio.tones[0].frequency, 880, name);
    assert.equal(audio.tones[0].type, "sine", name);
    assert.deepEqual(page.errors, [], name);
  }
});

test("volume 0 plays silent tones; alerts switched off play nothing", async () => {
  const silent = await soundPage({ sound_volume: 0 });
  silent.page.bridge.emit("audio-alert", null);
  assert.equal(silent.audio.tones.length, 1);
  assert.equal(silent.audio.tones[0].gainValue, 0);
  assert.ok(
    gainCurve(silent.audio.tones[0])
      .filter(([op]) => op === "set")
      .every(([, value]) => value === 0),
  );
  assert.deepEqual(silent.page.errors, []);

  const off = await soundPage({ audio_alerts: false, alert_sound: "alert" });
  off.page.bridge.emit("audio-alert", null);
  off.page.clock.advance(1000);
  assert.equal(off.audio.contexts.length, 0, "no context is even made");
  assert.equal(off.audio.tones.length, 0);
});

test("one context serves every sound; a closed one is replaced, a suspended one is resumed", async () => {
  const { page, audio } = await soundPage();
  assert.equal(audio.contexts.length, 0, "nothing before the first sound");
  page.bridge.emit("audio-alert", null);
  page.bridge.emit("audio-alert", null);
  assert.equal(audio.contexts.length, 1);
  assert.equal(audio.tones.length, 2);

  audio.contexts[0].state = "closed";
  page.bridge.emit("audio-alert", null);
  assert.equal(audio.contexts.length, 2);
  assert.equal(audio.tones[2].context, audio.contexts[1]);

  audio.contexts[1].state = "suspended";
  page.bridge.emit("audio-alert", null);
  assert.equal(audio.contexts.length, 2);
  assert.equal(audio.contexts[1].resumeCalls, 1);
  assert.equal(audio.tones.length, 4, "the tone is played without waiting for the resumption");
});

test("a web view that cannot make sounds loses them without a message", async () => {
  // No AudioContext at all, as in a stripped-down engine.
  const page = await loadPage({ settings: { alert_sound: "alert" } });
  assert.equal(page.window.AudioContext, undefined);
  page.bridge.emit("audio-alert", null);
  page.clock.advance(1000);
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.lines("error"), []);

  // A context that refuses to resume.
  const { page: refusing, audio } = await soundPage({}, { state: "suspended" });
  refusing.window.eval("AudioContext.prototype.resume = () => Promise.reject(new Error('not allowed'))");
  refusing.bridge.emit("audio-alert", null);
  await refusing.settle();
  assert.equal(audio.tones.length, 1);
  assert.deepEqual(refusing.errors, []);
});

test("the volume slider sets the read-out and the volume of the next tone at once", async () => {
  const { page, audio } = await soundPage({ sound_volume: 30 });
  const slider = page.document.getElementById("sound-volume");
  const readout = page.document.getElementById("volume-display");
  for (const [position, shown, volume] of [
    ["0", "0%", 0],
    ["55", "55%", 0.55],
    ["100", "100%", 1],
  ]) {
    slider.value = position;
    slider.dispatchEvent(new page.window.Event("input"));
    assert.equal(readout.textContent, shown);
    page.bridge.emit("audio-alert", null);
    assert.equal(audio.tones.at(-1).gainValue, volume);
  }
  assert.equal(page.bridge.invoked("update_settings").length, 0, "nothing is saved until the form is");
});

test("Test Sound plays the sound chosen in the form at the slider's volume, also with alerts off", async () => {
  const { page, audio } = await soundPage({ alert_sound: "beep", audio_alerts: false });
  page.document.getElementById("settings-btn").click();
  await page.settle();
  page.document.getElementById("alert-sound").value = "alert";
  const slider = page.document.getElementById("sound-volume");
  slider.value = "80";
  slider.dispatchEvent(new page.window.Event("input"));
  page.document.getElementById("test-sound-btn").click();
  page.clock.advance(250);
  assert.deepEqual(
    audio.tones.map((tone) => [tone.frequency, tone.type, tone.gainValue]),
    [
      [440, "sawtooth", 0.8],
      [440, "sawtooth", 0.8],
    ],
  );
  assert.equal(page.bridge.invoked("update_settings").length, 0, "the sound in effect changes only with a save");
  page.bridge.emit("audio-alert", null);
  assert.equal(audio.tones.length, 2, "alerts stay silent while switched off");
});

test("closing the form without saving puts back the volume in effect; saving keeps the new one", async () => {
  const { page, audio } = await soundPage({ sound_volume: 30 });
  const volumeNow = () => {
    page.bridge.emit("audio-alert", null);
    return audio.tones.at(-1).gainValue;
  };
  const slider = page.document.getElementById("sound-volume");
  const move = (position) => {
    slider.value = position;
    slider.dispatchEvent(new page.window.Event("input"));
  };
  for (const closer of ["settings-cancel", "settings-close"]) {
    page.document.getElementById("settings-btn").click();
    await page.settle();
    move("90");
    assert.equal(volumeNow(), 0.9);
    page.document.getElementById(closer).click();
    assert.equal(volumeNow(), 0.3, closer);
  }

  page.document.getElementById("settings-btn").click();
  await page.settle();
  move("70");
  page.document.querySelector('#settings-form button[type="submit"]').click();
  await page.settle();
  assert.ok(page.document.getElementById("settings-modal").classList.contains("hidden"));
  assert.equal(volumeNow(), 0.7);
});

test("the audio context sleeps a second after the last tone has ended and wakes for the next", async () => {
  const { page, audio } = await soundPage({ alert_sound: "alert" });
  // Two tones of 200 ms, the second 250 ms after the first: the last ends at 450 ms.
  page.bridge.emit("audio-alert", null);
  const [context] = audio.contexts;
  page.clock.advance(1449);
  assert.equal(context.suspendCalls, 0, "not before the last tone's end and a second");
  page.clock.advance(1);
  assert.deepEqual([context.suspendCalls, context.state], [1, "suspended"]);

  page.bridge.emit("audio-alert", null);
  assert.equal(context.resumeCalls, 1);
  assert.equal(audio.contexts.length, 1, "the same context wakes");
  assert.equal(audio.tones.at(-1).context, context);
  page.clock.advance(5000);
  assert.equal(context.suspendCalls, 2);
  assert.deepEqual(page.errors, []);
});

test("a tone asked for while the engine is still putting the context to sleep wakes it", async () => {
  const { page, audio } = await soundPage({ alert_sound: "beep" });
  page.bridge.emit("audio-alert", null);
  const [context] = audio.contexts;
  // The engine suspends later: the state reads "running" until then.
  context.suspend = () => {
    context.suspendCalls++;
    return new Promise(() => {});
  };
  page.clock.advance(1150);
  assert.deepEqual([context.suspendCalls, context.state], [1, "running"]);
  page.bridge.emit("audio-alert", null);
  assert.equal(context.resumeCalls, 1);
  assert.equal(audio.tones.length, 2);
});
