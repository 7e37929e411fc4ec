"use strict";
// The web view loads main.js as a module, the other tests as a classic script: a name declared twice
// at the top level passes there unnoticed (the later one wins) but stops the module from loading.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { MAIN_JS } = require("./harness");

test("main.js parses as a module", () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "page-module-"));
  try {
    const file = path.join(dir, "main.mjs");
    fs.writeFileSync(file, MAIN_JS);
    const result = spawnSync(process.execPath, ["--check", file], { encoding: "utf8" });
    assert.equal(result.status, 0, result.stderr);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
