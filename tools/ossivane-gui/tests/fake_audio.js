"use strict";
// A recording stand-in for the web view's AudioContext. Install it from loadPage's beforeMain:
//   const audio = installFakeAudio(page, { state: "running" });
// audio.contexts lists every context made; audio.tones lists every started oscillator as
// { context, startedAtMs, startAt, type, frequency, gainNode, gainValue, stopAt, routed }.
// A context's currentTime follows the page's fake clock from the moment the context was made.

function installFakeAudio(page, options = {}) {
  const clock = page.clock;
  const audio = { contexts: [], tones: [], initialState: options.state ?? "running" };

  class FakeParam {
    constructor(value) {
      this.value = value;
      this.events = [];
    }
    setValueAtTime(value, time) {
      this.events.push(["set", value, time]);
      return this;
    }
    exponentialRampToValueAtTime(value, time) {
      // As the real one: an exponential ramp to 0 or below is refused.
      if (!(value > 0)) throw new RangeError("exponential ramp target must be positive");
      this.events.push(["exp", value, time]);
      return this;
    }
    linearRampToValueAtTime(value, time) {
      this.events.push(["lin", value, time]);
      return this;
    }
  }

  class FakeNode {
    constructor(context) {
      this.context = context;
      this.outputs = [];
    }
    connect(node) {
      this.outputs.push(node);
      return node;
    }
  }

  class FakeContext {
    constructor() {
      this.bornMs = clock.mono;
      this.state = audio.initialState;
      this.resumeCalls = 0;
      this.suspendCalls = 0;
      this.destination = new FakeNode(this);
      audio.contexts.push(this);
    }
    get currentTime() {
      return (clock.mono - this.bornMs) / 1000;
    }
    resume() {
      this.resumeCalls++;
      this.state = "running";
      return Promise.resolve();
    }
    suspend() {
      this.suspendCalls++;
      this.state = "suspended";
      return Promise.resolve();
    }
    close() {
      this.state = "closed";
      return Promise.resolve();
    }
    createGain() {
      const gain = new FakeNode(this);
      gain.gain = new FakeParam(1);
      return gain;
    }
    createOscillator() {
      const context = this;
      const oscillator = new FakeNode(this);
      oscillator.type = "sine";
      oscillator.frequency = new FakeParam(440);
      oscillator.start = (when) => {
        const gainNode = oscillator.outputs[0];
        const tone = {
          context,
          startedAtMs: clock.mono,
          startAt: when ?? context.currentTime,
          type: oscillator.type,
          frequency: oscillator.frequency.value,
          gainNode,
          gainValue: gainNode && gainNode.gain ? gainNode.gain.value : null,
          routed: Boolean(gainNode && gainNode.gain && gainNode.outputs.includes(context.destination)),
          stopAt: null,
        };
        oscillator.tone = tone;
        audio.tones.push(tone);
      };
      oscillator.stop = (when) => {
        if (oscillator.tone) oscillator.tone.stopAt = when;
      };
      return oscillator;
    }
  }

  page.window.AudioContext = FakeContext;
  return audio;
}

// A tone's gain automation with times relative to its start, rounded so sums of floats compare.
function gainCurve(tone) {
  const round = (x) => Math.round(x * 1e6) / 1e6;
  return tone.gainNode.gain.events.map(([op, value, time]) => [op, round(value), round(time - tone.startAt)]);
}

module.exports = { installFakeAudio, gainCurve };
