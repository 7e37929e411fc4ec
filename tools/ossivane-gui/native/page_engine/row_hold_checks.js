// Checks that a context menu and a chart preview stay on their row in the real engine: while one
// is open, arrivals go in above the row and the row keeps its place on screen; a full redraw
// meanwhile (grouping or a filter toggled) never hands the row to another alert; once it closes
// the table shows the newest alerts again. Run with the charting library (--charts). Prints
// "ok name" or "FAIL name: detail" per check, then a summary.
(function () {
  const check = window.pageEngineCheck;
  const frame = window.pageEngineFrame;
  const until = window.pageEngineUntil;
  const wait = window.pageEngineWait;
  const alertRow = window.pageEngineAlertRow;

  let serial = 0;
  // Each alert with a price of its own, so a row filled with another alert shows it in its data too.
  function arrive(more = {}) {
    serial++;
    const alert = alertRow(`N${serial}`, Date.now() - 1000, {
      sector: "Technology",
      price: (1000 + serial) / 100,
      ...more,
    });
    window.pageEngineHandlers["new-alert"](alert);
    return `N${serial}`;
  }
  const rowOf = (symbol) => document.querySelector(`#alert-tbody tr.alert-row-1[data-symbol="${symbol}"]`);
  const topOf = (symbol) => Math.round(rowOf(symbol).getBoundingClientRect().top);
  const firstSymbol = () => document.querySelector("#alert-tbody tr.alert-row-1").dataset.symbol;
  const container = document.querySelector(".table-container");
  // What the table showed when a wait gave up.
  const drawnRows = () =>
    `the first rows drawn: ${JSON.stringify(
      Array.from(document.querySelectorAll("#alert-tbody tr.alert-row-1"), (row) => row.dataset.symbol).slice(0, 12),
    )}, scrolled ${container.scrollTop} px`;

  // Twenty arrivals, one frame apart as a slow stream brings them; true once the last is drawn
  // (above the held row, so only in the model while the view stays on that row).
  async function twentyArrivals(more = {}) {
    let last = null;
    for (let i = 0; i < 20; i++) {
      last = arrive(more);
      await frame();
    }
    await frame();
    return last;
  }

  async function holds(name, open, close) {
    for (let i = 0; i < 8; i++) arrive();
    const held = `N${serial - 3}`;
    await wait(
      `${name}: rows drawn`,
      () => rowOf(held) !== null,
      () => `no ${held}; ${drawnRows()}`,
    );
    const before = topOf(held);
    check(`${name}: opened`, await open(rowOf(held)), true);
    const newest = await twentyArrivals();
    check(`${name}: the row keeps its place`, rowOf(held) ? topOf(held) - before : "gone", 0);
    check(`${name}: the arrivals are above it`, container.scrollTop > 0, true);
    await close(rowOf(held));
    await wait(`${name}: closed, the newest shows`, () => container.scrollTop === 0, drawnRows);
    check(`${name}: the newest on top`, firstSymbol(), newest);
    const after = arrive();
    await wait(
      `${name}: and the next arrival on top`,
      () => firstSymbol() === after,
      () => `no ${after}; ${drawnRows()}`,
    );
  }

  // A row as the eye and the menu read it: its alert's symbol, time and price, and its cells.
  const content = (row) => ({
    symbol: row.dataset.symbol,
    time: row.dataset.alertTimestamp,
    price: row.dataset.alertPrice,
    text: row.textContent,
  });
  const press = (key) => document.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  // Changed without a click, so no page-wide click closes the menu or the preview first.
  const hodFilter = document.getElementById("filter-hod");
  const setHodFilter = (on) => {
    hodFilter.checked = on;
    hodFilter.dispatchEvent(new Event("change"));
  };
  // Each draws the table in full twice, the first time handing its rows back to the pool; the
  // arrivals in between are drawn (grouped ones each in full), so the pool is drawn from.
  const redraws = [
    { name: "grouping", toggle: () => press("g"), back: () => press("g"), meanwhile: {} },
    {
      name: "a filter",
      toggle: () => setHodFilter(false),
      back: () => setHodFilter(true),
      meanwhile: { alert_type: "lod_break", alert_type_code: "L" },
    },
  ];

  // While the menu or preview is open its row is redrawn away and back with arrivals in between:
  // the row it holds still shows its own alert, and the menu or preview is still its alert's.
  async function heldThroughRedraws(name, open, refersTo, close) {
    for (const redraw of redraws) {
      const label = `${name}, ${redraw.name} toggled`;
      for (let i = 0; i < 8; i++) arrive();
      const held = `N${serial - 3}`;
      await wait(
        `${label}: rows drawn`,
        () => rowOf(held) !== null,
        () => `no ${held}; ${drawnRows()}`,
      );
      const row = rowOf(held);
      const shown = content(row);
      check(`${label}: opened`, await open(row), true);
      redraw.toggle();
      await twentyArrivals(redraw.meanwhile);
      check(`${label}: the held row still shows its alert`, content(row), shown);
      check(`${label}: and is still the one referred to`, refersTo(held), true);
      redraw.back();
      const newest = await twentyArrivals();
      check(`${label} back: the held row still shows its alert`, content(row), shown);
      check(`${label} back: and is still the one referred to`, refersTo(held), true);
      check(`${label}: closed, its alert's`, await close(held), true);
      await wait(
        `${label}: the newest on top`,
        () => firstSymbol() === newest,
        () => `no ${newest}; ${drawnRows()}`,
      );
    }
  }

  window.pageEngineRun = async function () {
    await window.pageEngineStarted();
    const menu = document.getElementById("context-menu");
    async function openMenu(row) {
      const rect = row.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, clientX: rect.left + 40, clientY: rect.top + 5 };
      row.dispatchEvent(new MouseEvent("contextmenu", at));
      return !menu.classList.contains("hidden");
    }
    await holds("menu", openMenu, async () => document.body.click());
    const title = document.getElementById("dossier-symbol-title");
    await heldThroughRedraws(
      "menu",
      openMenu,
      () => !menu.classList.contains("hidden"),
      // Its Symbol Details opens the held alert's dossier.
      async (held) => {
        document.getElementById("ctx-symbol-details").click();
        const opened = title.textContent === held;
        document.getElementById("dossier-close").click();
        return opened && menu.classList.contains("hidden");
      },
    );

    window.pageEngineAnswers.fetch_candles = Array.from({ length: 30 }, (_, i) => ({
      ts: new Date(Date.now() - i * 60000).toISOString(),
      open: 10,
      high: 10.5,
      low: 9.5,
      close: 10.2,
      volume: 100,
    }));
    const preview = document.getElementById("chart-preview");
    async function openPreview(row) {
      row.cells[2].dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
      const shown = await until(() => preview.style.display === "block");
      return shown || `the preview's display is ${JSON.stringify(preview.style.display)}`;
    }
    await holds(
      "preview",
      openPreview,
      // A row pushed out of the drawn window ends the preview as leaving it would.
      async (row) =>
        row
          ? row.cells[2].dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body }))
          : document.body.click(),
    );
    await heldThroughRedraws(
      "preview",
      openPreview,
      (held) => preview.style.display === "block" && preview.textContent.startsWith(`${held} (1m)`),
      async () => {
        document.body.click();
        return preview.style.display === "none";
      },
    );

    return window.pageEngineReport(`row hold checks`);
  };
})();
