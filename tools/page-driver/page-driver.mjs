// Drives the launcher's real page through WebKitGTK's remote inspector, so a
// test can read and operate the interface as built without a test page.
// Start the launcher with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT first.
//
//   node --experimental-websocket page-driver.mjs PORT EXPRESSION   -> prints the value as JSON
//
// The expression may return a promise; its settled value is printed as JSON.
// A thrown error or a rejected promise exits 1 with its text on stderr.

const [port, expression] = process.argv.slice(2);
if (!port || expression === undefined) {
  console.error("usage: page-driver.mjs PORT EXPRESSION");
  process.exit(2);
}

async function findPageSocket() {
  for (let attempt = 0; attempt < 100; attempt += 1) {
    try {
      const listing = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      // The page, not the launcher's own script context, which is listed too.
      const match = /ws=' \+ window\.location\.host \+ '([^']+\/WebPage)'/.exec(listing);
      if (match) return `ws://127.0.0.1:${port}${match[1]}`;
    } catch {
      // the inspector server is not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("no inspectable page");
}

// WebKit's Runtime.evaluate does not wait for promises: the value is wrapped in
// one and settled with Runtime.awaitPromise, which returns it by value.
function evaluate(socketUrl) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(socketUrl);
    let targetId;
    let outerId = 1;
    const toTarget = (id, method, params) =>
      socket.send(JSON.stringify({
        id: outerId++,
        method: "Target.sendMessageToTarget",
        params: { targetId, message: JSON.stringify({ id, method, params }) },
      }));
    const settle = (reply) => {
      socket.close();
      if (reply.error) return reject(new Error(reply.error.message));
      const { result, wasThrown } = reply.result;
      if (wasThrown) return reject(new Error(result.description ?? String(result.value)));
      resolve(result.value);
    };
    socket.onerror = () => reject(new Error("inspector connection failed"));
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.method === "Target.targetCreated" && targetId === undefined) {
        targetId = message.params.targetInfo.targetId;
        const wrapped = `Promise.resolve().then(() => (${expression}))`;
        toTarget(1, "Runtime.evaluate", { expression: wrapped, objectGroup: "driver" });
      } else if (message.method === "Target.dispatchMessageFromTarget") {
        const reply = JSON.parse(message.params.message);
        if (reply.id === 1) {
          if (reply.error || reply.result.wasThrown) return settle(reply);
          toTarget(2, "Runtime.awaitPromise", { promiseObjectId: reply.result.result.objectId, returnByValue: true });
        } else if (reply.id === 2) {
          settle(reply);
        }
      }
    };
  });
}

try {
  const value = await evaluate(await findPageSocket());
  process.stdout.write(`${JSON.stringify(value ?? null)}\n`);
} catch (error) {
  process.stderr.write(`${error.message}\n`);
  process.exit(1);
}
