"use strict";
// The article reader: filling from the item, the fetched text and its fallbacks, late answers,
// closing, and the reduction of server markup to plain formatting.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, loadModule, newsArticle } = require("./harness");

const el = (page, id) => page.document.getElementById(id);

// Opens the article's reader as the user does: it arrives in the news pane and is double-clicked.
function openArticle(page, article) {
  page.bridge.emit("new-news", article);
  page.clock.frame();
  const item = page.document.querySelector("#news-list .news-item");
  item.dispatchEvent(new page.window.MouseEvent("dblclick", { bubbles: true }));
}

function reader(page) {
  const link = el(page, "news-modal-url");
  return {
    shown: !el(page, "news-modal").classList.contains("hidden"),
    headline: el(page, "news-modal-headline").textContent,
    source: [el(page, "news-modal-source").getAttribute("class"), el(page, "news-modal-source").textContent],
    symbols: el(page, "news-modal-symbols").textContent,
    time: el(page, "news-modal-time").textContent,
    content: el(page, "news-modal-content").innerHTML,
    link: [link.getAttribute("href"), link.style.display],
  };
}

test("the reader fills from the item at once, all as text, and shows Open Original only for web addresses", async () => {
  const page = await loadPage();
  page.bridge.defer("fetch_article_content");
  openArticle(
    page,
    newsArticle({
      article_id: "n7",
      source: "Dow Jones",
      headline: "<b>Q1</b> & more",
      symbols: ["A", "B", "C", "D", "<E>"],
      timestamp: "",
      created_at: "2026-03-10T13:00:00Z",
      url: "https://news.example/a?x=1&y=2",
    }),
  );
  assert.deepEqual(reader(page), {
    shown: true,
    headline: "<b>Q1</b> & more",
    source: ["news-source-badge dj", "DJ"],
    symbols: "A, B, C, D, <E>",
    time: "2026-03-10 09:00:00",
    content: "Loading...",
    link: ["https://news.example/a?x=1&y=2", "inline-block"],
  });
  assert.deepEqual(page.bridge.invoked("fetch_article_content")[0].args, { articleId: "n7" });

  const links = [
    // [url, shown]
    [null, false],
    ["", false],
    ["javascript:alert(1)", false],
    ["ftp://files.example/a", false],
    ["/relative/path", false],
    ["ossivane://localhost/index.html", false],
    ["data:text/html,<b>x</b>", false],
    ["http://plain.example/", true],
    ["HTTPS://UPPER.EXAMPLE/Path", true],
  ];
  for (const [url, visible] of links) {
    openArticle(page, newsArticle({ url, headline: "", source: "" }));
    const state = reader(page);
    assert.equal(state.link[1], visible ? "inline-block" : "none", String(url));
    if (!visible) assert.equal(state.link[0], "#", String(url));
    assert.equal(state.headline, "News Article");
    assert.deepEqual(state.source, ["news-source-badge", "UNK"]);
  }
  openArticle(page, { article_id: "bare" });
  assert.deepEqual(reader(page), {
    shown: true,
    headline: "News Article",
    source: ["news-source-badge", "UNK"],
    symbols: "",
    time: "",
    content: "Loading...",
    link: ["#", "none"],
  });
});

test("the fetched text: content, else summary, else a fixed text; a failure shows the item's summary or the error", async () => {
  const cases = [
    // [answer or rejection text, item summary, shown content]
    [{ content: "<p>Full</p>", summary: "<p>Short</p>" }, null, "<p>Full</p>"],
    [{ content: "", summary: "<p>Short</p>" }, null, "<p>Short</p>"],
    [{ content: "", summary: "" }, "<p>Item</p>", "No content available."],
    [null, null, "No content available."],
    [{ reject: "API returned status 404 Not Found" }, "<em>Item summary</em>", "<em>Item summary</em>"],
    [{ reject: "HTTP request failed: timed out" }, null, "Failed to load content: HTTP request failed: timed out"],
    [{ reject: "<b>x</b>" }, "", "Failed to load content: &lt;b&gt;x&lt;/b&gt;"],
  ];
  for (const [answer, summary, content] of cases) {
    const page = await loadPage();
    if (answer && answer.reject) page.bridge.reject("fetch_article_content", answer.reject);
    else page.bridge.answer("fetch_article_content", answer);
    openArticle(page, newsArticle({ summary }));
    await page.settle();
    assert.equal(reader(page).content, content, JSON.stringify(answer));
    if (answer && answer.reject) {
      assert.deepEqual(page.lines("error"), [`Failed to fetch article content: ${answer.reject}`]);
    }
  }
});

test("an answer for an earlier opening, or after closing, is dropped", async () => {
  const page = await loadPage();
  const first = page.bridge.defer("fetch_article_content");
  openArticle(page, newsArticle({ article_id: "one", headline: "One" }));
  const second = page.bridge.defer("fetch_article_content");
  openArticle(page, newsArticle({ article_id: "two", headline: "Two" }));
  first.resolve({ content: "<p>text of one</p>", summary: "" });
  await page.settle();
  assert.equal(reader(page).content, "Loading...");
  second.resolve({ content: "<p>text of two</p>", summary: "" });
  await page.settle();
  assert.deepEqual([reader(page).headline, reader(page).content], ["Two", "<p>text of two</p>"]);

  const third = page.bridge.defer("fetch_article_content");
  openArticle(page, newsArticle({ article_id: "three", summary: "kept?" }));
  el(page, "news-modal-close").click();
  third.reject("late failure");
  await page.settle();
  assert.equal(reader(page).shown, false);
  assert.equal(reader(page).content, "Loading...");
  assert.deepEqual(page.lines("error"), ["Failed to fetch article content: late failure"], "still logged");
});

test("the close button and the backdrop hide the reader and leave its content", async () => {
  const page = await loadPage({ answers: { fetch_article_content: { content: "<p>Body</p>", summary: "" } } });
  for (const closer of [el(page, "news-modal-close"), page.document.querySelector("#news-modal .modal-backdrop")]) {
    openArticle(page, newsArticle({ headline: "Kept" }));
    await page.settle();
    closer.click();
    const state = reader(page);
    assert.equal(state.shown, false);
    assert.deepEqual([state.headline, state.content], ["Kept", "<p>Body</p>"]);
  }
});

test("article markup keeps plain formatting and web links only; nothing of it runs", async () => {
  const page = await loadPage();
  const LINK = 'target="_blank" rel="noopener noreferrer"';
  const cases = [
    [
      "<p>Hello <em>big</em> <strong>news</strong> <i>i</i> <b>b</b> <u>u</u></p>",
      "<p>Hello <em>big</em> <strong>news</strong> <i>i</i> <b>b</b> <u>u</u></p>",
    ],
    ["<ul><li>one</li><li>two</li></ul><ol><li>3</li></ol>", "<ul><li>one</li><li>two</li></ul><ol><li>3</li></ol>"],
    ["<h1>a</h1><h6>f</h6><hr><br>x", "<h1>a</h1><h6>f</h6><hr><br>x"],
    [
      "<blockquote><pre><code>x &amp;&amp; y</code></pre></blockquote>",
      "<blockquote><pre><code>x &amp;&amp; y</code></pre></blockquote>",
    ],
    ["<script>window.__ran = 1</script><p>after</p>", "<p>after</p>"],
    ["<style>p { color: red }</style>styled", "styled"],
    ['<p onclick="window.__ran = 2" class="c" style="color:red" id="x">attrs</p>', "<p>attrs</p>"],
    ['<img src="x" onerror="window.__ran = 3">caption', "caption"],
    ['<a href="javascript:window.__ran = 4">click</a>', "click"],
    ['<a href="data:text/html,hi">data</a> <a href="/relative">rel</a> <a>bare</a>', "data rel bare"],
    [
      '<a href="https://ex.example/a?b=1&amp;c=2" onclick="x" title="t">web</a>',
      `<a href="https://ex.example/a?b=1&amp;c=2" ${LINK}>web</a>`,
    ],
    ['<a href="HTTP://Ex.EXAMPLE">up</a>', `<a href="http://ex.example/" ${LINK}>up</a>`],
    ['<iframe src="https://evil.example/"></iframe><frameset></frameset>kept', "kept"],
    [
      '<form action="https://evil.example/"><input value="v"><button>Go</button><textarea>t</textarea>in form</form>tail',
      "tail",
    ],
    [
      '<object data="x">o</object><embed src="y"><video><source src="z">v</video><audio>a</audio><canvas>c</canvas>end',
      "end",
    ],
    ['<svg><a href="https://x.example/"><text>s</text></a></svg><math><mi>m</mi></math>ok', "ok"],
    [
      '<div><span>inner</span> <font color="red">text</font> <table><tr><td>cell</td></tr></table></div>',
      "inner text cell",
    ],
    [
      '<title>T</title><meta http-equiv="refresh" content="0;url=https://x.example/"><base href="https://evil.example/"><link rel="stylesheet" href="x">p',
      "Tp",
    ],
    ["<!-- a comment --><p>c</p>", "<p>c</p>"],
    ["&lt;b&gt;not bold&lt;/b&gt; Tom &amp;amp; Jerry", "&lt;b&gt;not bold&lt;/b&gt; Tom &amp;amp; Jerry"],
    [
      '<p><a href="https://x.example/"><img src="y">pic <em>link</em></a></p>',
      `<p><a href="https://x.example/" ${LINK}>pic <em>link</em></a></p>`,
    ],
    ["plain text only", "plain text only"],
  ];
  const content = el(page, "news-modal-content");
  for (const [html, expected] of cases) {
    page.bridge.answer("fetch_article_content", { content: html, summary: "" });
    openArticle(page, newsArticle());
    await page.settle();
    assert.equal(content.innerHTML, expected, html);
    for (const element of content.querySelectorAll("*")) {
      const names = element.getAttributeNames();
      assert.deepEqual(names, element.localName === "a" ? ["href", "target", "rel"] : [], html);
    }
  }
  assert.equal(page.window.__ran, undefined, "no script or handler of the article ran");
  const { sanitizeArticleHtml } = await loadModule("pure/sanitize.js");
  const text = sanitizeArticleHtml("&lt;b&gt;x&lt;/b&gt;", page.document);
  assert.equal(text.childNodes.length, 1);
  assert.equal(text.firstChild.nodeType, page.window.Node.TEXT_NODE, "decoded once, and then only text");
  assert.equal(text.firstChild.data, "<b>x</b>");
});
