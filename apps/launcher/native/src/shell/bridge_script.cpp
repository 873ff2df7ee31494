/*
 * Builds the script each page runs at document start, with the window label filled in. The page's
 * invoke posts {id, command, args} as JSON text to the corvane message handler and parks the
 * promise under that id until the native side calls __corvaneAnswer with the id and a JSON text
 * holding either ok or error. A Channel registers a callback under a numeric id and serialises as
 * "__CHANNEL__:id", the form parse_channel_text reads back; its payloads later come in through
 * __corvaneDeliver and are reordered by index. A left press on a drag region invokes
 * start_dragging for this label.
 */
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace corvane::shell {

namespace {

// Channel payloads are {index, message} and a final {index, end}; they are
// handed to onmessage strictly in index order, and the callback is released
// once the end marker has come and everything before it was handed over.
constexpr std::string_view script_template = R"js(
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.corvane;
  const label = __LABEL__;
  const callbacks = new Map();
  let nextCallback = 1;

  // Call ids start again on every page load; the load's own random token in
  // each id keeps an answer meant for the page before from settling a call
  // of this one.
  const token = Array.from(crypto.getRandomValues(new Uint32Array(2)), (word) => word.toString(36)).join("");
  const calls = new Map();
  let nextCall = 1;

  function invoke(command, args = {}) {
    return new Promise((resolve, reject) => {
      const id = `${token}:${nextCall++}`;
      calls.set(id, { resolve, reject });
      try {
        handler.postMessage(JSON.stringify({ id, command, args }));
      } catch (error) {
        calls.delete(id);
        reject(error);
      }
    });
  }

  function settle(id, text) {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    const reply = JSON.parse(text);
    if ("error" in reply) call.reject(reply.error);
    else call.resolve(reply.ok);
  }

  class Channel {
    #id;
    #next = 0;
    #end = null;
    #early = new Map();
    onmessage = () => {};

    constructor(onmessage) {
      if (onmessage) this.onmessage = onmessage;
      this.#id = nextCallback++;
      callbacks.set(this.#id, (payload) => this.#receive(payload));
    }

    get id() { return this.#id; }

    #receive(payload) {
      if (payload.end === true) this.#end = payload.index;
      else this.#early.set(payload.index, payload.message);
      while (this.#early.has(this.#next)) {
        const message = this.#early.get(this.#next);
        this.#early.delete(this.#next);
        this.#next += 1;
        try {
          this.onmessage(message);
        } catch (error) {
          setTimeout(() => { throw error; });
        }
      }
      if (this.#end !== null && this.#next >= this.#end) callbacks.delete(this.#id);
    }

    toJSON() { return `__CHANNEL__:${this.#id}`; }
  }

  Object.defineProperty(window, "__corvaneDeliver", {
    value: (id, payload) => { callbacks.get(id)?.(payload); },
  });
  Object.defineProperty(window, "__corvaneAnswer", { value: settle });
  Object.defineProperty(window, "__CORVANE__", {
    value: Object.freeze({ inShell: true, label, invoke, Channel }),
  });

  // A press on an element marked data-drag-region moves the window.
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest("[data-drag-region]");
    if (region && !event.target.closest("button, a, input, [data-no-drag]")) {
      invoke("plugin:window|start_dragging", { label }).catch(() => {});
    }
  }, true);
})();
)js";

}  // namespace

// Only the first __LABEL__ in the template is replaced, and the template holds just that one; the
// __CHANNEL__ text is left as it is.
std::string bridge_script(std::string_view label) {
  std::string script(script_template);
  constexpr std::string_view placeholder = "__LABEL__";
  // The label goes in as a JSON string literal, which JavaScript reads as a string, so quotes or
  // backslashes in it cannot end the literal: label main becomes "main", giving const label =
  // "main";.
  script.replace(script.find(placeholder), placeholder.size(), nlohmann::json(label).dump());
  return script;
}

}  // namespace corvane::shell
