// WebKitWebDriver attached to the program's remote inspector, and a selenium-webdriver
// session on it that reaches the page in the program's own webview.

import { Builder } from "selenium-webdriver";

import { ChildProcess, freePort, waitFor } from "./harness.mjs";

// The name under which the automation-enabled program announces itself to WebDriver: its
// product name.
export const browserName = "snipfold";

// The global object under which the shell puts its page runtime into every page.
const pageRuntime = "__SHELL_IPC__";

export class PageSession {
  static async attach(app) {
    const port = await freePort();
    const driverProcess = new ChildProcess(
      "WebKitWebDriver",
      [`--target=127.0.0.1:${app.inspectorPort}`, `--port=${port}`, "--host=local"],
      { name: "WebKitWebDriver" },
    );
    const server = `http://127.0.0.1:${port}`;
    try {
      await waitFor(async () => (await fetch(`${server}/status`)).ok, { what: "WebKitWebDriver" });
      const driver = await new Builder()
        .usingServer(server)
        .withCapabilities({ browserName })
        .build();
      await driver.manage().setTimeouts({ script: 15000 });
      const session = new PageSession(driver, driverProcess);
      await waitFor(
        () =>
          driver.executeScript(
            'return document.readyState === "complete" && !!window[arguments[0]]',
            pageRuntime,
          ),
        { what: "the page to load" },
      );
      return session;
    } catch (error) {
      await driverProcess.stop();
      throw new Error(`${error.message}\nWebKitWebDriver: ${driverProcess.stderr}`);
    }
  }

  constructor(driver, driverProcess) {
    this.driver = driver;
    this.driverProcess = driverProcess;
  }

  // Calls a host command from the page as the page's bridge does; answers
  // { ok: true, value } or { ok: false, error } with the rejection's text.
  invoke(cmd, args = {}) {
    return this.driver.executeAsyncScript(
      `const [runtime, cmd, args, done] = arguments;
       window[runtime].invoke(cmd, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: String(error) }));`,
      pageRuntime,
      cmd,
      args,
    );
  }

  // Several calls made at once from the page, answered in the order given.
  invokeAll(calls) {
    return this.driver.executeAsyncScript(
      `const [runtime, calls, done] = arguments;
       Promise.all(calls.map(([cmd, args]) => window[runtime].invoke(cmd, args).then(
         (value) => ({ ok: true, value }),
         (error) => ({ ok: false, error: String(error) })))).then(done);`,
      pageRuntime,
      calls,
    );
  }

  async close() {
    try {
      await this.driver.quit();
    } catch {
      // The program may already have gone; the driver process is ended below either way.
    }
    await this.driverProcess.stop();
  }
}
