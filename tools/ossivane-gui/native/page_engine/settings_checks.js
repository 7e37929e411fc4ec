// Checks of the settings form and the sounds that only the engine can answer: its form validation
// stopping a save, its number field readings, a choice set to an unknown value, and its audio
// nodes taking every tone's automation. Prints "ok name" or "FAIL name: detail" per check.
(function () {
  const results = [];
  function check(name, actual, expected) {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    results.push(a === e ? `ok ${name}` : `FAIL ${name}: got ${a}, expected ${e}`);
  }
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const saves = () => window.pageEngineCalls.filter((call) => call.name === "update_settings");

  window.pageEngineRun = async function () {
    await window.pageEngineStarted();
    const submitButton = settingsForm.querySelector('button[type="submit"]');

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
      document.getElementById(id).value = entry;
      const before = saves().length;
      submitButton.click();
      await frame();
      await frame();
      check(`${id} ${JSON.stringify(entry)} sent`, saves().length - before, sent ? 1 : 0);
      closeSettings();
    }

    await openSettings();
    maxAlertsInput.value = "1e3";
    startupAlertsLimitInput.value = "0";
    submitButton.click();
    await frame();
    await frame();
    const record = saves().at(-1).args.settings;
    check("number entries as the field reads them", [record.max_alerts, record.startup_alerts_limit], [1000, 0]);

    populateSettingsForm({ protocol: "carrier-pigeon" });
    check("unknown protocol leaves the choice empty", protocolSelect.value, "");
    closeSettings();

    const played = [];
    const ctx = new AudioContext();
    for (const volume of [0, 0.3, 1]) {
      soundVolume = volume;
      for (const [name, sound] of Object.entries(soundDefinitions)) {
        try {
          playTone(ctx, sound);
          played.push(`${name} ${volume}`);
        } catch (error) {
          played.push(`${name} ${volume}: ${error}`);
        }
      }
    }
    check("every tone's automation is taken", played.filter((line) => line.includes(":")), []);
    ctx.close();

    const passed = results.filter((line) => line.startsWith("ok")).length;
    results.push(`settings engine checks: ${passed} passed, ${results.length - passed} failed`);
    return results.join("\n");
  };
})();
