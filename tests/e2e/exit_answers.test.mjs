// A program that ends while clips arrive: every connection it took gets an HTTP answer, none is
// reset or closed without one.

import assert from "node:assert/strict";
import net from "node:net";
import { after, describe, test } from "node:test";

import { App, stopLine } from "./lib/app.mjs";
import { removeDatabase } from "./lib/page.mjs";

const kSenders = 64;
const clip = JSON.stringify({ text: "sent while the program ends", url: "https://example.test/exit" });
const request =
  "POST /add HTTP/1.1\r\nHost: 127.0.0.1:1234\r\nContent-Type: application/json\r\n" +
  `Content-Length: ${Buffer.byteLength(clip)}\r\nConnection: close\r\n\r\n${clip}`;

// One request on a connection of its own: "refused" when no connection was made, the status
// when an answer came, "unanswered" when the connection ended without one.
function send() {
  return new Promise((resolve) => {
    let connected = false;
    let received = "";
    const socket = net.connect({ port: 1234, host: "127.0.0.1" });
    socket.setEncoding("latin1");
    socket.once("connect", () => {
      connected = true;
      socket.write(request);
    });
    socket.on("data", (chunk) => (received += chunk));
    // A write after the program has answered and closed may fail; what it sent still counts.
    socket.on("error", () => {});
    socket.once("close", () => {
      const status = /^HTTP\/1\.1 (\d{3}) /.exec(received);
      if (status) resolve(Number(status[1]));
      else resolve(connected ? "unanswered" : "refused");
    });
  });
}

describe("a program ended during a burst of eager senders", () => {
  let app;
  after(() => app?.stop());

  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    test(`by ${signal} answers every connection it took`, async () => {
      removeDatabase();
      app = await App.start();
      const answers = [];
      let signalled = false;
      const sender = async () => {
        for (;;) {
          const answer = await send();
          if (answer === "refused") return; // the listener is closed
          answers.push(answer);
          if (!signalled && answers.length >= 2 * kSenders) {
            signalled = true;
            app.signal(signal);
          }
        }
      };
      await Promise.all(Array.from({ length: kSenders }, sender));
      assert.deepEqual(await app.waitForExit(15000), { code: 0, signal: null });
      assert.ok(!app.stdout.includes(stopLine), "no stop line");

      assert.ok(answers.length >= 2 * kSenders);
      assert.equal(answers.filter((answer) => answer === "unanswered").length, 0, "connections without an answer");
      for (const answer of answers) assert.ok(answer === 200 || answer === 503, String(answer));
    });
  }
});
