// Checks of the settings form and the sounds that only the engine can answer: the form locked and
// its status shown until its own read answers, its form validation stopping a save, its number
// field readings, a choice set to an unknown value, its audio nodes taking every tone's
// automation, the audio context sleeping between sounds, and the dialog as the window shows it.
// Prints "ok name" or "FAIL name: detail" per check.
(function () {
  const check = window.pageEngineCheck;
  const frame = window.pageEngineFrame;
  const saves = () => window.pageEngineCalls.filter((call) => call.name === "update_settings");

  // Answers a check holds back: the call is made and recorded at once, its answer waits until the
  // check lets it go (or fails it with the text given).
  const holds = new Map();
  const bridgeInvoke = window.ossivaneBridge.invoke;
  window.ossivaneBridge.invoke = function (name, args) {
    const answer = bridgeInvoke.call(this, name, args);
    return holds.has(name) ? holds.get(name).then(() => answer) : answer;
  };
  const hold = (name) => {
    let settle;
    holds.set(name, new Promise((resolve, reject) => (settle = (error) => (error ? reject(error) : resolve()))));
    return (error) => {
      holds.delete(name);
      settle(error);
    };
  };

  const byId = (id) => document.getElementById(id);
  const openSettings = async () => {
    byId("settings-btn").click();
    await frame();
    await frame();
  };
  const closeSettings = () => byId("settings-cancel").click();
  const input = (id, value) => {
    byId(id).value = value;
    byId(id).dispatchEvent(new Event("input"));
  };

  // What the user sees of the dialog in a window of the given size: the status in sight while the
  // opening's read is under way or after it failed, also with the dialog scrolled to its foot; each
  // opening at its top; a save answered after its dialog was closed and opened again.
  async function checkDialogInSight([width, height]) {
    check("window size", [innerWidth, innerHeight], [width, height]);
    const modal = byId("settings-modal");
    const content = modal.querySelector(".modal-content");
    const form = byId("settings-form");
    const status = byId("settings-status");
    const submitButton = form.querySelector('button[type="submit"]');
    const loading = "Loading settings…";
    const failed = "Settings could not be read. Close the dialog and open it again to retry.";
    const box = (el) => {
      const { left, top, right, bottom } = el.getBoundingClientRect();
      return { left, top, right, bottom };
    };
    const inside = (rect, outer) =>
      rect.right > rect.left &&
      rect.bottom > rect.top &&
      rect.left >= outer.left &&
      rect.right <= outer.right &&
      rect.top >= outer.top &&
      rect.bottom <= outer.bottom;
    // Inside the window, uncut by the dialog and the form around it, and on top at its middle.
    const sight = (el, onTop = true) => {
      const rect = box(el);
      const screen = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
      const clips = [content, form].filter((outer) => outer !== el && outer.contains(el));
      if (!inside(rect, screen) || clips.some((outer) => !inside(rect, box(outer)))) {
        return { rect, dialog: box(content), form: box(form) };
      }
      const top = document.elementFromPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
      return !onTop || el.contains(top) ? "in sight" : { coveredBy: top && (top.id || top.className) };
    };
    // Each box of the dialog that scrolls, as far down as it goes.
    const scrolls = () => [content.scrollTop, form.scrollTop];
    const scrollToFoot = async () => {
      for (const outer of [content, form]) outer.scrollTop = outer.scrollHeight;
      await frame();
    };
    const reads = () => window.pageEngineCalls.filter((call) => call.name === "get_settings").length;
    const until = (condition) => window.pageEngineUntil(condition);
    const wait = window.pageEngineWait;

    for (const [name, text, answer] of [
      ["while its read is under way", loading, null],
      ["after its read failed", failed, "no settings"],
    ]) {
      const before = reads();
      const release = hold("get_settings");
      byId("settings-btn").click();
      await wait(
        `read asked ${name}`,
        () => reads() > before,
        () => `${reads()} reads asked, ${before} before`,
      );
      if (answer !== null) release(answer);
      const shown = await until(() => status.textContent === text);
      check(`status ${name}`, shown ? text : status.textContent, text);
      check(`status in sight ${name}`, sight(status), "in sight");
      await scrollToFoot();
      check(
        `the dialog scrolls ${name}`,
        scrolls().some((top) => top > 0),
        true,
      );
      check(`status in sight ${name}, the dialog at its foot`, sight(status), "in sight");
      if (answer === null) release();
      closeSettings();
    }

    // Left scrolled to its foot, with its read answered.
    byId("settings-btn").click();
    await wait(
      "unlocked by its read",
      () => status.textContent === "",
      () => `the status reads ${JSON.stringify(status.textContent)}`,
    );
    await scrollToFoot();
    check("Save reached at the dialog's foot", sight(submitButton, false), "in sight");
    const scrolled = scrolls();
    closeSettings();
    byId("settings-btn").click();
    check("reopened at its top", [scrolled.some((top) => top > 0), scrolls()], [true, [0, 0]]);
    await until(() => status.textContent === "");
    await frame();
    check("still at its top once filled", scrolls(), [0, 0]);

    // A save still under way when its dialog is closed and opened again: its answer leaves the new
    // opening open, and that opening is filled by its own read.
    byId("alert-sound").value = "chime";
    const before = saves().length;
    const releaseSave = hold("update_settings");
    submitButton.click();
    await wait(
      "the save sent",
      () => saves().length > before,
      () => `${saves().length} saves sent, ${before} before`,
    );
    closeSettings();
    byId("settings-btn").click();
    check("the new opening waits for its read", status.textContent, loading);
    releaseSave();
    await until(() => status.textContent === "" || modal.classList.contains("hidden"));
    check(
      "a save answered after close and reopen leaves the new opening open and filled",
      [modal.classList.contains("hidden"), status.textContent],
      [false, ""],
    );
    closeSettings();
  }

  window.pageEngineRun = async function (size) {
    await window.pageEngineStarted();
    const submitButton = byId("settings-form").querySelector('button[type="submit"]');
    const status = byId("settings-status");
    const lockedLook = () => [
      getComputedStyle(status).display !== "none",
      status.textContent,
      submitButton.disabled,
      byId("api-key").disabled,
      byId("settings-cancel").disabled,
    ];

    // The opening's read is answered only after the click's handler has run: until then the form
    // shows its status and a click on Save submits nothing.
    byId("settings-btn").click();
    check("locked while its read is under way", lockedLook(), [true, "Loading settings…", true, true, false]);
    submitButton.click();
    await frame();
    await frame();
    check("unlocked once its read answered", lockedLook(), [false, "", false, false, false]);
    check("Save pressed while locked sent nothing", saves().length, 0);
    closeSettings();

    // A read that fails leaves the form locked, saying so.
    const storedSettings = window.pageEngineAnswers.get_settings;
    Object.defineProperty(window.pageEngineAnswers, "get_settings", {
      configurable: true,
      get() {
        throw new Error("no settings");
      },
    });
    await openSettings();
    submitButton.click();
    await frame();
    const failed = "Settings could not be read. Close the dialog and open it again to retry.";
    check("locked after a failed read", lockedLook(), [true, failed, true, true, false]);
    check("Save pressed after a failed read sent nothing", saves().length, 0);
    closeSettings();
    delete window.pageEngineAnswers.get_settings;
    window.pageEngineAnswers.get_settings = storedSettings;

    // [field, entry, sent]
    const entries = [
      ["max-alerts", "150", false],
      ["max-alerts", "5100", false],
      ["max-alerts", "1000", true],
      ["startup-alerts-limit", "15", false],
      ["startup-news-limit", "210", false],
      ["startup-news-limit", "", true],
    ];
    for (const [id, entry, sent] of entries) {
      await openSettings();
      byId(id).value = entry;
      const before = saves().length;
      submitButton.click();
      await frame();
      await frame();
      check(`${id} ${JSON.stringify(entry)} sent`, saves().length - before, sent ? 1 : 0);
      closeSettings();
    }

    await openSettings();
    byId("max-alerts").value = "1e3";
    byId("startup-alerts-limit").value = "0";
    submitButton.click();
    await frame();
    await frame();
    const record = saves().at(-1).args.settings;
    check("number entries as the field reads them", [record.max_alerts, record.startup_alerts_limit], [1000, 0]);

    window.pageEngineAnswers.get_settings = { ...record, protocol: "carrier-pigeon" };
    await openSettings();
    check("unknown protocol leaves the choice empty", byId("protocol").value, "");
    closeSettings();

    // Every tone of every sound at three volumes, through Test Sound; the page swallows a refused
    // tone, so the engine's own calls report what they refuse.
    const refused = [];
    let tones = 0;
    for (const [owner, names] of [
      [AudioParam.prototype, ["setValueAtTime", "exponentialRampToValueAtTime"]],
      [AudioScheduledSourceNode.prototype, ["start", "stop"]],
    ]) {
      for (const name of names) {
        const original = owner[name];
        owner[name] = function (...args) {
          try {
            return original.apply(this, args);
          } catch (error) {
            refused.push(`${name}(${args.join(", ")}): ${error}`);
            throw error;
          }
        };
      }
    }
    const createOscillator = AudioContext.prototype.createOscillator;
    let context = null;
    AudioContext.prototype.createOscillator = function () {
      tones++;
      context = this;
      return createOscillator.call(this);
    };
    const sounds = Array.from(byId("alert-sound").options, (option) => option.value);
    for (const volume of ["0", "30", "100"]) {
      input("sound-volume", volume);
      for (const sound of sounds) {
        byId("alert-sound").value = sound;
        byId("test-sound-btn").click();
        await new Promise((resolve) => setTimeout(resolve, 300));
      }
    }
    check("every tone's automation is taken", refused, []);
    check("every sound played", tones, 3 * (sounds.length + 1));

    // A running context keeps the engine's audio threads busy: it sleeps after the last tone
    // and wakes for the next one.
    const contextState = () => `the context is ${context.state}`;
    await window.pageEngineWait(
      "the audio context sleeps after the last tone",
      () => context.state === "suspended",
      contextState,
    );
    byId("alert-sound").value = "beep";
    byId("test-sound-btn").click();
    const woke = await window.pageEngineWait("the next tone wakes it", () => context.state === "running", contextState);
    check("the next tone wakes it, on the same context", [woke, tones], [true, 3 * (sounds.length + 1) + 1]);

    await checkDialogInSight(size);
    return window.pageEngineReport(`settings engine checks`);
  };
})();
