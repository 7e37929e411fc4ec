// Checks of the settings form and the sounds that only the engine can answer: the form locked and
// its status shown until its own read answers, its form validation stopping a save, its number
// field readings, a choice set to an unknown value, its audio nodes taking every tone's
// automation, and the audio context sleeping between sounds. Prints "ok name" or "FAIL name: detail" per check.
(function () {
  const check = window.pageEngineCheck;
  const frame = window.pageEngineFrame;
  const saves = () => window.pageEngineCalls.filter((call) => call.name === "update_settings");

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

  window.pageEngineRun = async function () {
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
    const slept = await window.pageEngineUntil(() => context.state === "suspended", 10000);
    check("the audio context sleeps after the last tone", slept, true);
    byId("alert-sound").value = "beep";
    byId("test-sound-btn").click();
    const woke = await window.pageEngineUntil(() => context.state === "running", 10000);
    check("the next tone wakes it, on the same context", [woke, tones], [true, 3 * (sounds.length + 1) + 1]);

    return window.pageEngineReport(`settings engine checks`);
  };
})();
