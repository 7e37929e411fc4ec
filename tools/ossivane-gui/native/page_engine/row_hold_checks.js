// Checks that a context menu and a chart preview stay on their row in the real engine: while one
// is open, arrivals go in above the row and the row keeps its place on screen; once it closes the
// table shows the newest alerts again. Run with the charting library (--charts). Prints "ok name"
// or "FAIL name: detail" per check, then a summary.
(function () {
  const check = window.pageEngineCheck;
  const frame = window.pageEngineFrame;
  const until = window.pageEngineUntil;
  const alertRow = window.pageEngineAlertRow;

  let serial = 0;
  function arrive() {
    serial++;
    window.pageEngineHandlers["new-alert"](alertRow(`N${serial}`, Date.now() - 1000, { sector: "Technology" }));
    return `N${serial}`;
  }
  const rowOf = (symbol) => document.querySelector(`#alert-tbody tr.alert-row-1[data-symbol="${symbol}"]`);
  const topOf = (symbol) => Math.round(rowOf(symbol).getBoundingClientRect().top);
  const firstSymbol = () => document.querySelector("#alert-tbody tr.alert-row-1").dataset.symbol;
  const container = document.querySelector(".table-container");

  // Twenty arrivals, one frame apart as a slow stream brings them; true once the last is drawn
  // (above the held row, so only in the model while the view stays on that row).
  async function twentyArrivals() {
    let last = null;
    for (let i = 0; i < 20; i++) {
      last = arrive();
      await frame();
    }
    await frame();
    return last;
  }

  async function holds(name, open, close) {
    for (let i = 0; i < 8; i++) arrive();
    const held = `N${serial - 3}`;
    check(`${name}: rows drawn`, await until(() => rowOf(held) !== null, 30000), true);
    const before = topOf(held);
    check(`${name}: opened`, await open(rowOf(held)), true);
    const newest = await twentyArrivals();
    check(`${name}: the row keeps its place`, rowOf(held) ? topOf(held) - before : "gone", 0);
    check(`${name}: the arrivals are above it`, container.scrollTop > 0, true);
    await close(rowOf(held));
    check(`${name}: closed, the newest shows`, await until(() => container.scrollTop === 0, 30000), true);
    check(`${name}: the newest on top`, firstSymbol(), newest);
    const after = arrive();
    check(`${name}: and the next arrival on top`, await until(() => firstSymbol() === after, 30000), true);
  }

  window.pageEngineRun = async function () {
    await window.pageEngineStarted();
    const menu = document.getElementById("context-menu");
    await holds(
      "menu",
      async (row) => {
        const rect = row.getBoundingClientRect();
        const at = { bubbles: true, cancelable: true, clientX: rect.left + 40, clientY: rect.top + 5 };
        row.dispatchEvent(new MouseEvent("contextmenu", at));
        return !menu.classList.contains("hidden");
      },
      async () => document.body.click(),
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
    await holds(
      "preview",
      async (row) => {
        row.cells[2].dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
        return until(() => preview.style.display === "block", 30000);
      },
      // A row pushed out of the drawn window ends the preview as leaving it would.
      async (row) =>
        row
          ? row.cells[2].dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body }))
          : document.body.click(),
    );

    return window.pageEngineReport(`row hold checks`);
  };
})();
