// Stand-in bridge for the page in the engine runs: answers the start-up calls, records every call
// (window.pageEngineCalls) and keeps the event handlers (window.pageEngineHandlers);
// window.pageEngineStarted() resolves once start-up has made its last call and settled.
(function () {
  const handlers = (window.pageEngineHandlers = {});
  const calls = (window.pageEngineCalls = []);
  const answers = {
    get_version: "engine",
    get_alerts: [],
    get_connection_status: { connected: true, protocol: "WebSocket" },
    get_pattern_connection_status: true,
    get_news_connection_status: true,
    get_settings: { max_alerts: 1000, float_color_scheme: "green-cyan-red", volume_color_scheme: "orange-magenta" },
    fetch_recent_alerts: [],
    fetch_recent_news: [],
    update_settings: null,
  };
  window.pageEngineAnswers = answers;
  window.ossivaneBridge = {
    invoke(name, args) {
      calls.push({ name, args });
      return Promise.resolve(name in answers ? JSON.parse(JSON.stringify(answers[name])) : null);
    },
    listen(name, handler) {
      handlers[name] = handler;
      return Promise.resolve(() => {});
    },
  };
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  window.pageEngineStarted = async () => {
    while (!calls.some((call) => call.name === "fetch_recent_news")) await frame();
    await frame();
  };
})();
