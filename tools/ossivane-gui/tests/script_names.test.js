"use strict";
// The page script runs as a module in the web view, where a top-level name declared twice stops the
// whole script; the tests run it as a classic script, where the second declaration silently wins.

const test = require("node:test");
const assert = require("node:assert/strict");
const { MAIN_JS } = require("./harness");

test("every top-level name of the page script is declared once", () => {
  const names = [...MAIN_JS.matchAll(/^(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm)].map((m) => m[1]);
  const twice = names.filter((name, i) => names.indexOf(name) !== i);
  assert.deepEqual(twice, []);
  assert.ok(names.length > 100, "the declarations were found");
});
