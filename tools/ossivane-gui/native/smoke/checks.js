// Body of an async function run inside the page by the smoke test; `phase` is its argument,
// `msLeft` the time left of the whole run. Returns one line per check: "ok NAME" or
// "FAIL NAME: detail", and "step NAME" where a phase only marks how far it got.
const lines = [];
const check = (name, ok, detail) => lines.push(ok ? `ok ${name}` : `FAIL ${name}: ${detail}`);
const step = (name) => lines.push(`step ${name}`);
// Bounds are generous: on a loaded machine the web process may lag by tens of seconds. A wait
// also ends with the run's time, so its check still comes back to say what it saw.
const runEnd = performance.now() + msLeft;
const waitFor = async (test, ms = 60000) => {
    const end = Math.min(performance.now() + ms, runEnd);
    while (!test() && performance.now() < end) {
        await new Promise((resolve) => setTimeout(resolve, 10));
    }
    return test();
};
const rejection = async (promise) => {
    try {
        return { resolved: await promise };
    } catch (e) {
        return { rejected: e };
    }
};
const loadImage = (src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 ? "loaded" : "empty");
    img.onerror = () => resolve("error");
    img.src = src;
});
const bridge = window.ossivaneBridge;
const badge = document.getElementById("version-badge");

if (phase === "main") {
    check("bridge object", bridge && typeof bridge.invoke === "function" && typeof bridge.listen === "function",
          typeof bridge);
    check("bridge cannot be replaced", (() => { try { window.ossivaneBridge = null; } catch (e) { /* strict */ }
                                                return window.ossivaneBridge === bridge; })(), "replaced");
    await waitFor(() => badge.textContent !== "");
    check("hashed inline script ran", badge.textContent === "vsmoke 1.0", JSON.stringify(badge.textContent));
    await waitFor(() => window.smokePage !== undefined);
    check("module script ran", window.smokePage && window.smokePage.moduleRan === true,
          `no marker, document ${document.readyState}, ` +
          performance.getEntriesByType("resource").map((e) => e.name).join(" "));
    check("charting library loaded", typeof LightweightCharts === "object", typeof LightweightCharts);
    check("preferred language", navigator.language === "en-US", navigator.language);
    check("secure context", window.isSecureContext === true, String(window.isSecureContext));

    const errors = [];
    window.addEventListener("error", (e) => errors.push(String(e.message)));
    try {
        const chart = LightweightCharts.createChart(document.getElementById("chart"), {
            layout: { background: { color: "#1e222d" }, textColor: "#d1d4dc" },
            grid: { vertLines: { color: "#2a2e39" }, horzLines: { color: "#2a2e39" } },
        });
        const series = chart.addCandlestickSeries();
        const bars = [];
        let price = 10;
        for (let i = 0; i < 40; i++) {
            const open = price;
            price = Math.max(1, price + Math.sin(i / 3) * 0.8 + (i % 5 === 0 ? -0.6 : 0.3));
            bars.push({ time: 1700000000 + i * 60, open, high: Math.max(open, price) + 0.4,
                        low: Math.min(open, price) - 0.4, close: price });
        }
        series.setData(bars);
        chart.timeScale().fitContent();
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        check("chart draws", document.querySelectorAll("#chart canvas").length > 0 && errors.length === 0,
              errors.join("; "));
    } catch (e) {
        check("chart draws", false, String(e));
    }

    check("flag image loads", (await loadImage("flags/us.svg")) === "loaded", "us.svg");
    check("missing flag is a broken image", (await loadImage("flags/qq.svg")) === "error", "qq.svg");
    check("data: image loads", (await loadImage(
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII="
    )) === "loaded", "data:");
    check("foreign image refused", (await loadImage("https://example.invalid/x.png")) === "error", "loaded");

    let evaluated = false;
    try {
        evaluated = eval("true");
    } catch (e) {
        evaluated = false;
    }
    check("eval refused", evaluated !== true, "eval ran");
    const div = document.createElement("div");
    div.setAttribute("onclick", "window.__inlineHandlerRan = true");
    document.body.append(div);
    div.click();
    div.remove();
    check("inline event handler refused", window.__inlineHandlerRan !== true, "handler ran");

    const echoed = await rejection(bridge.invoke("echo", { a: [1, "x", { b: null }], s: "\"</script>\u20ac\n" }));
    check("invoke resolves with JSON", JSON.stringify(echoed.resolved) ===
          JSON.stringify({ a: [1, "x", { b: null }], s: "\"</script>\u20ac\n" }), JSON.stringify(echoed));
    const noArgs = await rejection(bridge.invoke("echo"));
    check("invoke without arguments sends {}", JSON.stringify(noArgs.resolved) === "{}", JSON.stringify(noArgs));
    const nullResult = await rejection(bridge.invoke("nothing"));
    check("null result", "resolved" in nullResult && nullResult.resolved === null, JSON.stringify(nullResult));
    const unknown = await rejection(bridge.invoke("foo"));
    check("unknown command rejects with a string", unknown.rejected === "Command foo not found",
          JSON.stringify(unknown));
    const failed = await rejection(bridge.invoke("fail", {}));
    check("command error rejects with its text", failed.rejected === "it failed: \"quoted\"\n",
          JSON.stringify(failed));
    const dropped = await rejection(bridge.invoke("drop"));
    check("dropped command still settles", dropped.rejected === "command ended without a reply",
          JSON.stringify(dropped));
    // Text that is not UTF-8 comes through with U+FFFD in place of the byte, the rest as it was.
    const notUtf8 = await rejection(bridge.invoke("not_utf8"));
    check("answer with a byte that is not UTF-8", JSON.stringify(notUtf8.resolved) ===
          JSON.stringify({ before: 1, text: "caf\ufffd au lait", after: 2 }), JSON.stringify(notUtf8));
    const notUtf8Error = await rejection(bridge.invoke("not_utf8_error"));
    check("error with a byte that is not UTF-8", notUtf8Error.rejected === "cannot open /home/caf\ufffd/settings.json",
          JSON.stringify(notUtf8Error));
    const notJson = await rejection(bridge.invoke("not_json"));
    check("answer that is not JSON rejects with a string", typeof notJson.rejected === "string" &&
          notJson.rejected !== "", JSON.stringify(notJson));
    const post = window.webkit.messageHandlers.ossivaneInvoke.postMessage.bind(window.webkit.messageHandlers.ossivaneInvoke);
    for (const [what, message] of [
        ["no arguments, no id", { cmd: "echo" }],
        ["no id", { cmd: "echo", args: "{}" }],
        ["id not text", { cmd: "echo", args: "{}", id: 7 }],
        ["not an object", "echo"],
    ]) {
        const malformed = await rejection(post(message));
        check(`malformed call refused at once: ${what}`, malformed.rejected !== undefined &&
              String(malformed.rejected.message || malformed.rejected) === "malformed page call",
              JSON.stringify(malformed));
    }
    const refused = await rejection(bridge.invoke("host:window.minimize"));
    check("refused host operation", refused.rejected === "Command host:window.minimize not allowed by ACL",
          JSON.stringify(refused));
    const refusedCreate = await rejection(bridge.invoke("host:webview.create", { label: "x" }));
    check("refused web view creation", refusedCreate.rejected === "Command host:webview.create not allowed by ACL",
          JSON.stringify(refusedCreate));

    const got = [];
    const count = document.getElementById("event-count");
    const stop = await bridge.listen("new-alert", (p) => { got.push(`new-alert ${p.seq}`); count.textContent = got.length; });
    check("listen resolves with an unsubscribe function", typeof stop === "function", typeof stop);
    await bridge.listen("audio-alert", (p) => { got.push(`audio-alert ${JSON.stringify(p)}`); count.textContent = got.length; });
    const emitted = await rejection(bridge.invoke("emit_burst"));
    check("burst command resolves", "resolved" in emitted, JSON.stringify(emitted));
    const alertsSeen = () => got.filter((g) => g.startsWith("new-alert"));
    await waitFor(() => alertsSeen().length >= 100);
    const alerts = alertsSeen();
    check("100 alerts in emission order", alerts.length === 100 && alerts.every((g, i) => g === `new-alert ${i}`),
          `${alerts.length} alerts: ${alerts.slice(0, 6).join(", ")}`);
    // Tones waiting together would sound at once: they arrive merged, the first in its place.
    const tones = got.length - alerts.length;
    check("waiting tones merged, the first in its place",
          got[0] === "new-alert 0" && got[1] === "audio-alert null" && tones >= 1 && tones <= 100 &&
          got.every((g) => g.startsWith("new-alert") || g === "audio-alert null"),
          `${tones} tones: ${got.slice(0, 4).join(", ")}`);
    await stop();
    const before = got.length;
    await bridge.invoke("emit_burst");
    await bridge.invoke("echo");
    await waitFor(() => got.length > before);
    check("unsubscribed handler gets nothing", got.length > before &&
          got.slice(before).every((g) => g === "audio-alert null"), `${got.length - before} events`);

    const utf8 = [];
    const stopUtf8 = await bridge.listen("new-alert", (p) => { if ("utf8" in p) utf8.push(p); });
    await bridge.invoke("not_utf8_events");
    await waitFor(() => utf8.length >= 5);
    await stopUtf8();
    const expectedUtf8 = [0, 1, 2, 3, 4].map((i) => ({ utf8: i, text: i === 2 ? "caf\ufffd" : "ok" }));
    check("event batch with a byte that is not UTF-8 arrives whole", JSON.stringify(utf8) ===
          JSON.stringify(expectedUtf8), JSON.stringify(utf8));

    const audio = new AudioContext();
    await waitFor(() => audio.state === "running");
    check("audio plays without a click", audio.state === "running", audio.state);
    audio.close();

    // The calls above, answered at once, from another thread, with an error, dropped, refused by
    // the host, and one held until later, as the call watcher put in before the bridge saw them.
    const watched = window.__smokeCalls;
    const heldBy = (id) => watched.bridgeMaps.filter((map) => map.has(id)).length;
    const parkedAt = watched.sent.length;
    const parked = rejection(bridge.invoke("park", { label: "settle" }));
    const parkedCall = watched.sent[parkedAt];
    check("waiting call held in the bridge", parkedCall !== undefined && heldBy(parkedCall.id) === 1,
          parkedCall === undefined ? "call not seen" : `held by ${heldBy(parkedCall.id)} of ${watched.bridgeMaps.length} maps`);
    await bridge.invoke("release", { label: "settle" });
    await parked;
    // Answers reach the page in the order the host gives them: once this one is in, every answer
    // given before it is in too.
    await bridge.invoke("echo");
    const answersTo = (id) => watched.answers.get(id) || 0;
    const held = watched.sent.filter(({ id }) => heldBy(id) > 0);
    check("settled calls leave nothing in the bridge", watched.sent.length > 0 && held.length === 0,
          `${held.length} of ${watched.sent.length} calls still held: ${held.map(({ cmd }) => cmd).join(", ")}`);
    const notOnce = watched.sent.filter(({ id }) => answersTo(id) !== 1);
    const strays = [...watched.answers.keys()].filter((id) => !watched.sent.some((call) => call.id === id));
    check("each call answered exactly once", watched.sent.length > 0 && notOnce.length === 0 && strays.length === 0,
          `${notOnce.length} of ${watched.sent.length} calls not answered once: ` +
          `${notOnce.map(({ cmd, id }) => `${cmd} ${answersTo(id)} times`).join(", ")}; ` +
          `${strays.length} answers to ids never sent`);
} else if (phase === "real") {
    await waitFor(() => badge.textContent !== "");
    check("version badge", badge.textContent === "vreal-page 1.0", JSON.stringify(badge.textContent));
    check("charting library loaded", typeof LightweightCharts === "object", typeof LightweightCharts);
    check("no policy violations or errors", window.__smokeProblems.length === 0, window.__smokeProblems.join("; "));
} else if (phase === "real-events") {
    const table = document.getElementById("alert-tbody");
    const symbols = ["KLTO", "MXRA", "QBNT", "ABCD"];
    await waitFor(() => symbols.every((symbol) => table.textContent.includes(symbol)));
    check("pushed alerts reach the table", symbols.every((symbol) => table.textContent.includes(symbol)),
          table.textContent.slice(0, 200));
    const text = table.textContent;
    check("newest alert on top", text.indexOf("ABCD") >= 0 && text.indexOf("ABCD") < text.indexOf("KLTO"),
          text.slice(0, 200));
    check("no errors while handling events", window.__smokeProblems.length === 0, window.__smokeProblems.join("; "));
} else if (phase === "real-audio") {
    const made = window.__smokeAudio;
    await waitFor(() => made.length > 0 && made[0].state === "running");
    check("alert sound gets a running audio context", made.length > 0 && made[0].state === "running",
          made.length > 0 ? made[0].state : "no context");
    const start = made.length > 0 ? made[0].currentTime : 0;
    await waitFor(() => made.length > 0 && made[0].currentTime > start);
    check("alert sound's audio clock advances", made.length > 0 && made[0].currentTime > start, String(start));
    await waitFor(() => window.__smokeTones >= 2);
    check("one audio context for both alerts", window.__smokeTones === 2 && made.length === 1,
          `${window.__smokeTones} tones, ${made.length} contexts`);
    check("no errors while sounding", window.__smokeProblems.length === 0, window.__smokeProblems.join("; "));
} else if (phase === "real-reader") {
    const list = document.getElementById("news-list");
    // The pane draws in an animation frame, which a loaded machine's compositor can hold back for seconds.
    await waitFor(() => list.querySelector(".news-item") !== null);
    const item = list.querySelector(".news-item");
    check("pushed news reaches the pane", item !== null, list.textContent.slice(0, 200));
    const content = document.getElementById("news-modal-content");
    if (item) item.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await waitFor(() => content.textContent !== "Loading...");
    check("double click opens the reader", !document.getElementById("news-modal").classList.contains("hidden"),
          "still hidden");
    const expected = '<p>Deal <em>signed</em></p><ul><li>one</li></ul>js ' +
        '<a href="https://example.com/full" target="_blank" rel="noopener noreferrer">full</a>';
    check("article text keeps plain formatting only", content.innerHTML === expected, content.innerHTML);
    check("nothing of the article ran", window.__readerRan === undefined, String(window.__readerRan));
    check("Open Original shown for a web address",
          document.getElementById("news-modal-url").style.display === "inline-block",
          document.getElementById("news-modal-url").style.display);
    check("no errors while reading", window.__smokeProblems.length === 0, window.__smokeProblems.join("; "));
} else if (phase === "real-dossier") {
    const problems = window.__smokeProblems.length;
    const row = document.querySelector('#alert-tbody tr[data-symbol="ABCD"]');
    const status = document.getElementById("dossier-chart-status");
    const canvases = () => document.querySelectorAll("#dossier-chart canvas").length;
    // Canvases of the container painted with more than one colour, after the library's next frame.
    const painted = async (selector) => {
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return Array.from(document.querySelectorAll(`${selector} canvas`)).filter((canvas) => {
            const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
            for (let i = 4; i < data.length; i += 4) {
                if (data[i] !== data[0] || data[i + 1] !== data[1] || data[i + 2] !== data[2]) return true;
            }
            return false;
        }).length;
    };
    check("alert row to open a dossier from", row !== null, "no ABCD row");
    if (row) {
        row.cells[0].click();
        await waitFor(() => /bars/.test(status.textContent));
        check("dossier chart loads", status.textContent === "30 bars \u00b7 5s", JSON.stringify(status.textContent));
        const drawn = await painted("#dossier-chart");
        check("dossier chart draws", drawn > 0, `${drawn} of ${canvases()} canvases painted`);
        check("dossier profile shown", document.querySelectorAll("#dossier-profile .dossier-profile-item").length === 14,
              document.getElementById("dossier-loading").textContent);
        document.querySelector('.chart-tf-btn[data-tf="D"]').click();
        await waitFor(() => status.textContent.endsWith(" D"));
        check("timeframe change draws a new chart", status.textContent === "30 bars \u00b7 D" && canvases() > 0,
              JSON.stringify(status.textContent));

        const other = document.querySelector('#alert-tbody tr[data-symbol="KLTO"]');
        const box = document.getElementById("chart-preview");
        other.cells[1].dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
        await waitFor(() => box.querySelector("canvas") !== null);
        const previewDrawn = await painted("#chart-preview");
        check("hover preview draws", box.style.display === "block" && previewDrawn > 0,
              `${box.style.display}, ${previewDrawn} canvases painted`);
        const r = box.getBoundingClientRect();
        check("hover preview inside the window", r.left >= 0 && r.top >= 0 && r.right <= innerWidth &&
              r.bottom <= innerHeight, `${r.left},${r.top},${r.right},${r.bottom} in ${innerWidth}x${innerHeight}`);
        document.body.click();
        check("click ends the preview", box.style.display === "none", box.style.display);
        document.getElementById("dossier-close").click();
        check("dossier closes", document.getElementById("dossier-panel").classList.contains("hidden"), "still open");
    }
    check("no errors in the dossier", window.__smokeProblems.length === problems,
          window.__smokeProblems.slice(problems).join("; "));
} else if (phase === "late-start") {
    // Four calls the host answers 0, 5, 15 and 30 s late; meanwhile it clicks and types, and a
    // click on the call button makes a call of its own.
    const late = (window.__late = { held: {}, echoed: [], buttonClicks: 0, clicks: 0, keys: 0 });
    for (const label of ["0", "5", "15", "30"]) {
        rejection(bridge.invoke("hold", { label })).then((outcome) => { late.held[label] = outcome; });
    }
    const button = document.createElement("button");
    button.textContent = "call";
    button.style.cssText = "position: fixed; left: 0; top: 0; width: 120px; height: 40px; z-index: 10";
    document.body.append(button);
    button.addEventListener("click", () => {
        const sent = { click: ++late.buttonClicks };
        rejection(bridge.invoke("echo", sent)).then((outcome) =>
            late.echoed.push(JSON.stringify(outcome.resolved) === JSON.stringify(sent) ? "ok" : JSON.stringify(outcome)));
    });
    document.addEventListener("click", () => late.clicks++, true);
    document.addEventListener("keydown", () => late.keys++, true);
    step("late calls sent");
} else if (phase === "late-result") {
    // `argument`: the host's input ticks; a key press each, a click on every second.
    const late = window.__late;
    const labels = ["0", "5", "15", "30"];
    await waitFor(() => labels.every((label) => label in late.held));
    for (const label of labels) {
        const outcome = late.held[label];
        const value = outcome !== undefined ? outcome.resolved : undefined;
        check(`call answered ${label} s late`, value !== undefined && value.label === `late ${label}` &&
              value.padding.length === 1 << 20, JSON.stringify(outcome).slice(0, 200));
    }
    await waitFor(() => late.buttonClicks === 4 && late.echoed.length === 4);
    check("calls made meanwhile answered", late.buttonClicks === 4 && late.echoed.every((e) => e === "ok"),
          `${late.buttonClicks} clicks on the call button, answers: ${late.echoed.join(", ")}`);
    const ticks = Number(argument);
    const clicks = Math.floor(ticks / 2) + 4;
    await waitFor(() => late.keys >= ticks && late.clicks >= clicks);
    check("every click and key press reached the page", late.keys === ticks && late.clicks === clicks,
          `${late.keys} of ${ticks} keys, ${late.clicks} of ${clicks} clicks`);
} else if (phase === "late-again") {
    const echoed = await rejection(bridge.invoke("echo", { again: true }));
    check("calls answered after the late ones", echoed.resolved !== undefined && echoed.resolved.again === true,
          JSON.stringify(echoed));
    const dropped = await rejection(bridge.invoke("drop"));
    check("dropped call still settles after the late ones", dropped.rejected === "command ended without a reply",
          JSON.stringify(dropped));
} else if (phase === "reload-old") {
    // A call held by the host while the page is loaded again; the calls before it are the page's
    // own start-up calls, the same on every load.
    window.__parked = rejection(bridge.invoke("park", { label: "old" }));
    step("old page parked a call");
} else if (phase === "reload-new") {
    // The new page's calls count from 1 again: some number among these is the old call's.
    const labels = Array.from({ length: 8 }, (_, i) => `new ${i + 1}`);
    const outcomes = labels.map((label) => rejection(bridge.invoke("park", { label })));
    const oldReleased = await rejection(bridge.invoke("release", { label: "old" }));
    check("old page's call was held until now", oldReleased.resolved === true, JSON.stringify(oldReleased));
    const got = [];
    for (const [i, label] of labels.entries()) {
        await bridge.invoke("release", { label });
        got.push(await outcomes[i]);
    }
    check("new page gets its own answers only", got.every((outcome, i) =>
          outcome.resolved !== undefined && outcome.resolved.label === labels[i]), JSON.stringify(got));
} else if (phase === "tampered") {
    await bridge.invoke("echo");
    check("changed inline script blocked", badge.textContent === "", JSON.stringify(badge.textContent));
    await waitFor(() => window.smokePage !== undefined);
    check("module script still loads", window.smokePage && window.smokePage.moduleRan === true, "no marker");
    check("charting library still loads", typeof LightweightCharts === "object", typeof LightweightCharts);
} else if (phase === "devtools") {
    const toggled = await rejection(bridge.invoke("host:webview.toggle_devtools"));
    check("granted host operation", "resolved" in toggled && toggled.resolved === null, JSON.stringify(toggled));
} else if (phase === "focus-input") {
    // The page's own handler sees the key only if the host lets it through: count what it sees.
    const input = document.createElement("input");
    document.body.append(input);
    input.focus();
    window.__smokeKeys = 0;
    input.addEventListener("keydown", () => window.__smokeKeys++);
    check("an input has the focus", document.activeElement === input, String(document.activeElement));
} else if (phase === "keys-seen") {
    check("the page saw no Ctrl+Shift+I", window.__smokeKeys === 0, String(window.__smokeKeys));
} else if (phase === "navigate") {
    location.href = "https://example.invalid/away";
    step("navigation requested");
} else if (phase === "link") {
    const a = document.createElement("a");
    a.href = argument;
    a.target = "_blank";
    document.body.append(a);
    a.click();
    a.remove();
    step("link clicked");
}
return lines.join("\n");
