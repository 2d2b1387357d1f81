// The shipped program has no way to be driven: only its test build lets WebDriver in.

import assert from "node:assert/strict";
import { after, test } from "node:test";

import { App } from "./lib/app.mjs";
import { PageSession } from "./lib/driver.mjs";

const shipped = process.env.SNIPFOLD_E2E_SHIPPED;
let app;

after(() => app?.stop());

test("the shipped program refuses a WebDriver session", { skip: !shipped && "no shipped build named" }, async () => {
  app = await App.start({ executable: shipped });
  // The test build is accepted under the same name, so only the missing automation refuses.
  await assert.rejects(PageSession.attach(app), /Failed to match capabilities/);
  assert.ok(app.process.running);
});
