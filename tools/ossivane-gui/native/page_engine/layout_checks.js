// Checks of the page at the window's minimum size (900 x 400) that only a real layout can answer:
// every control of the header and the pane headers on screen, and a table that still shows a few
// alert rows. Prints "ok name" or "FAIL name: detail" per check, then a summary.
(function () {
  const results = [];
  function check(name, actual, expected) {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    results.push(a === e ? `ok ${name}` : `FAIL ${name}: got ${a}, expected ${e}`);
  }
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const inside = (rect, box) =>
    rect.left >= box.left - 0.5 &&
    rect.top >= box.top - 0.5 &&
    rect.right <= box.right + 0.5 &&
    rect.bottom <= box.bottom + 0.5;

  window.pageEngineRun = async function () {
    await window.pageEngineStarted();
    const now = Date.now();
    for (let i = 0; i < 40; i++) {
      window.pageEngineHandlers["new-alert"]({
        timestamp: new Date(now - i * 1000).toISOString(),
        symbol: `S${i}`,
        alert_type: "hod_break",
        alert_type_code: "H",
        price: 10,
        move_percent: 1,
        volume: 1000,
        volume_display: "1K",
        volume_ratio: 1,
        tier_display: "A",
        details: "",
        country: "US",
        float_display: "5.0M",
        float_shares: 5000000,
        company_name: "Company",
        data_source: "live",
        has_breaking_news: false,
      });
    }
    await frame();
    await frame();
    check("window size", [innerWidth, innerHeight], [900, 400]);
    const screen = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };

    // Reachable: on screen once every scrolled box around it has scrolled to it.
    const controls = document.querySelectorAll(
      ".header button, .header input, .header label, .symbol-sidebar button, .symbol-sidebar input, " +
        ".symbol-sidebar label, .pane-header button, .pane-header input, .pane-header label",
    );
    const unreachable = Array.from(controls)
      .filter((el) => {
        if (el.getClientRects().length === 0) return false;
        el.scrollIntoView({ block: "nearest", inline: "nearest" });
        return !inside(el.getBoundingClientRect(), screen);
      })
      .map((el) => el.id || el.textContent.trim() || el.className);
    check("every control reachable", unreachable, []);
    for (const box of document.querySelectorAll(".symbol-sidebar, .table-container")) box.scrollTop = 0;
    check(
      "Settings button on screen",
      inside(document.getElementById("settings-btn").getBoundingClientRect(), screen),
      true,
    );

    const table = document.querySelector(".table-container").getBoundingClientRect();
    const visible = {
      left: table.left,
      top: table.top,
      right: table.right,
      bottom: Math.min(table.bottom, innerHeight),
    };
    const shown = Array.from(document.querySelectorAll("#alert-tbody tr.alert-row-1")).filter((row) =>
      inside(row.getBoundingClientRect(), visible),
    ).length;
    check("at least three alerts fully in view", shown >= 3 ? "yes" : `${shown} in ${JSON.stringify(visible)}`, "yes");
    const panes = document.getElementById("bottom-panes").getBoundingClientRect();
    check("bottom panes on screen", inside(panes, screen), true);

    const passed = results.filter((line) => line.startsWith("ok")).length;
    results.push(`layout checks: ${passed} passed, ${results.length - passed} failed`);
    return results.join("\n");
  };
})();
