// Drives the launcher's real page through WebKitGTK's remote inspector, so a
// test can read and operate the interface as built without a test page.
// Start the launcher with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT first.
//
//   node --experimental-websocket page-driver.mjs PORT EXPRESSION   -> prints the value as JSON
//
// As a module, `PageDriver` keeps one inspector connection for many
// evaluations: a test that polls the page attaches to it once, not once per
// look. The expression may return a promise; its settled value is the answer.
// A thrown error or a rejected promise rejects with its text.
import { pathToFileURL } from "node:url";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function findPageSocket(port) {
  for (let attempt = 0; attempt < 100; attempt += 1) {
    try {
      const listing = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      // The page, not the launcher's own script contexts, which are listed too.
      const match = /ws=' \+ window\.location\.host \+ '([^']+\/WebPage)'/.exec(listing);
      if (match) return `ws://127.0.0.1:${port}${match[1]}`;
    } catch {
      // the inspector server is not listening yet
    }
    await sleep(100);
  }
  throw new Error("no inspectable page");
}

/** One connection to the page's inspector; it reconnects after the page or the launcher went away. */
export class PageDriver {
  #port;
  #connection = null;
  #evaluations = 0;

  constructor(port) {
    this.#port = port;
  }

  /** Evaluates the expression in the page and answers its settled value. */
  async evaluate(expression, { timeoutMs = 20_000 } = {}) {
    const connection = await this.#connect();
    const wrapped = `Promise.resolve().then(() => (${expression}))`;
    // WebKit's Runtime.evaluate does not wait for promises: the value is
    // wrapped in one and settled with Runtime.awaitPromise, which returns it by value.
    // Each evaluation's objects are let go once it settles: the connection,
    // and with it the page's hold on them, lasts for many evaluations.
    const objectGroup = `driver-${this.#evaluations++}`;
    try {
      const evaluated = await connection.call("Runtime.evaluate", { expression: wrapped, objectGroup }, timeoutMs);
      if (evaluated.wasThrown) throw new Error(evaluated.result.description ?? String(evaluated.result.value));
      const settled = await connection.call("Runtime.awaitPromise", { promiseObjectId: evaluated.result.objectId, returnByValue: true }, timeoutMs);
      if (settled.wasThrown) throw new Error(settled.result.description ?? String(settled.result.value));
      return settled.result.value ?? null;
    } finally {
      connection.call("Runtime.releaseObjectGroup", { objectGroup }, timeoutMs).catch(() => {});
    }
  }

  close() {
    this.#connection?.close();
    this.#connection = null;
  }

  async #connect() {
    if (this.#connection?.open) return this.#connection;
    this.close();
    const connection = await openConnection(await findPageSocket(this.#port));
    this.#connection = connection;
    return connection;
  }
}

// Messages to the page go through its target, whose id the inspector announces
// once the socket opens.
function openConnection(socketUrl) {
  return new Promise((resolveOpen, rejectOpen) => {
    const socket = new WebSocket(socketUrl);
    const waiting = new Map();
    let targetId;
    let nextId = 1;
    const connection = {
      open: true,
      call(method, params, timeoutMs) {
        if (!connection.open) return Promise.reject(new Error("inspector connection lost"));
        const id = nextId++;
        return new Promise((resolve, reject) => {
          const timer = setTimeout(() => {
            waiting.delete(id);
            reject(new Error(`no answer to ${method} within ${timeoutMs} ms`));
          }, timeoutMs);
          waiting.set(id, { resolve, reject, timer });
          socket.send(JSON.stringify({
            id: nextId++,
            method: "Target.sendMessageToTarget",
            params: { targetId, message: JSON.stringify({ id, method, params }) },
          }));
        });
      },
      close() {
        lost(new Error("inspector connection closed"));
        socket.close();
      },
    };
    const lost = (error) => {
      clearTimeout(announced);
      connection.open = false;
      for (const { reject, timer } of waiting.values()) {
        clearTimeout(timer);
        reject(error);
      }
      waiting.clear();
      rejectOpen(error);
    };
    // Another client attached to the page keeps the announcement back.
    const announced = setTimeout(() => {
      lost(new Error("the inspector did not announce the page"));
      socket.close();
    }, 10_000);
    socket.onerror = () => lost(new Error("inspector connection failed"));
    socket.onclose = () => lost(new Error("inspector connection lost"));
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.method === "Target.targetCreated") {
        targetId = message.params.targetInfo.targetId;
        clearTimeout(announced);
        resolveOpen(connection);
      } else if (message.method === "Target.targetDestroyed" && message.params.targetId === targetId) {
        // The next evaluation looks the page up again.
        connection.close();
      } else if (message.method === "Target.dispatchMessageFromTarget") {
        const reply = JSON.parse(message.params.message);
        const caller = waiting.get(reply.id);
        if (!caller) return;
        waiting.delete(reply.id);
        clearTimeout(caller.timer);
        if (reply.error) caller.reject(new Error(reply.error.message));
        else caller.resolve(reply.result);
      }
    };
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [port, expression] = process.argv.slice(2);
  if (!port || expression === undefined) {
    console.error("usage: page-driver.mjs PORT EXPRESSION");
    process.exit(2);
  }
  const driver = new PageDriver(port);
  try {
    const value = await driver.evaluate(expression);
    process.stdout.write(`${JSON.stringify(value)}\n`);
    driver.close();
  } catch (error) {
    process.stderr.write(`${error.message}\n`);
    process.exit(1);
  }
}
