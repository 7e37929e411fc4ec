// Checks that an idle page sleeps in the real engine: once arrivals, their marks and sounds are
// over, the page runs no timer, asks for no frame, animates nothing and its audio context is
// suspended, and the next arrival still draws. Prints "ok name" or "FAIL name: detail" per check, then a summary.
(function () {
  const check = window.pageEngineCheck;
  const wait = window.pageEngineWait;
  const alertRow = window.pageEngineAlertRow;

  // Runs before the page's modules, so every timer and frame the page asks for is counted when it
  // fires; the checks' own waits use the engine's functions as they were.
  const originalTimeout = window.setTimeout.bind(window);
  const fired = [];
  const counted =
    (schedule) =>
    (callback, ...rest) =>
      schedule(
        (...args) => {
          fired.push(callback.name || String(callback).slice(0, 80));
          return callback(...args);
        },
        ...rest,
      );
  window.setTimeout = counted(window.setTimeout.bind(window));
  window.setInterval = counted(window.setInterval.bind(window));
  window.requestAnimationFrame = counted(window.requestAnimationFrame.bind(window));
  const pause = (ms) => new Promise((resolve) => originalTimeout(resolve, ms));
  window.pageEngineAnswers.get_settings.audio_alerts = true;
  let audio = null;
  const createOscillator = AudioContext.prototype.createOscillator;
  AudioContext.prototype.createOscillator = function () {
    audio = this;
    return createOscillator.call(this);
  };

  const rowOf = (symbol) => document.querySelector(`#alert-tbody tr.alert-row-1[data-symbol="${symbol}"]`);
  const arrive = (symbol) => window.pageEngineHandlers["new-alert"](alertRow(symbol, Date.now() - 1000));
  const running = () =>
    document
      .getAnimations()
      .filter((animation) => animation.playState === "running")
      .map((animation) => animation.animationName || animation.constructor.name);

  // Windows longer than the page's slowest periodic report (10 s) until one passes with nothing
  // fired, at most `limitMs` or until the run's time is up; answers what fired in the last window.
  async function quietWindow(limitMs) {
    const end = Math.min(performance.now() + limitMs, window.pageEngineEnd ?? Infinity);
    for (;;) {
      fired.length = 0;
      await pause(11000);
      if (fired.length === 0 || performance.now() > end) return [...new Set(fired)];
    }
  }

  window.pageEngineRun = async function () {
    await window.pageEngineStarted();
    for (const symbol of ["IDLA", "IDLB", "IDLC"]) arrive(symbol);
    window.pageEngineHandlers["audio-alert"](null);
    const drawnSymbols = () =>
      `rows drawn for ${JSON.stringify(Array.from(document.querySelectorAll("#alert-tbody tr.alert-row-1"), (row) => row.dataset.symbol))}`;
    await wait("the arrivals are drawn", () => rowOf("IDLC") !== null, drawnSymbols);

    // The page's own reports sleep within 20 s of the last work; the bound leaves room for a loaded
    // machine.
    check("an idle page runs no timer and asks for no frame", await quietWindow(90000), []);
    check("nothing animates or plays", [running(), audio && audio.state], [[], "suspended"]);

    arrive("IDLD");
    await wait("the next arrival wakes it and is drawn", () => rowOf("IDLD") !== null, drawnSymbols);
    return window.pageEngineReport("idle engine checks");
  };
})();
