/*
 * Supplies the script that gives the page its bridge to the host. The script keeps pending calls
 * in a map keyed by ids made of a random per-page mark and a counter. It posts each call to the
 * host's message handler and settles the matching promise when the host calls the answer function.
 * Events arrive in batches through the deliver function and go to handlers kept in the page.
 */
#include "bridge_script.hpp"

namespace ossivane_gui {

// Calls travel as {cmd, args, id} with the arguments as JSON text; answers come back as JSON text
// ({"ok":true,"value":...} or {"ok":false,"error":"..."}) through a call of `__ossivaneAnswer`
// with the call's id, and a rejection is always a string.
std::string_view bridge_script() {
    // The script returns early if the bridge already exists, and it captures postMessage and the
    // JSON functions once, so later changes to those globals do not affect it. Null or undefined
    // arguments are sent as {}, and arguments that cannot be stringified reject without posting.
    // answer removes the waiter before parsing, so a repeated or unknown id does nothing and bad
    // JSON rejects with the parse error. deliver iterates a copy of each handler list, so
    // unsubscribing during delivery skips no handler, and handler errors are only logged. The
    // three globals are non-writable and non-configurable.
    return R"js((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "ossivaneBridge")) {
    return;
  }
  const channel = window.webkit.messageHandlers.ossivaneInvoke;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const handlers = new Map();
  let nextId = 1;

  const errorText = (e) =>
    typeof e === "string" ? e : (e && typeof e.message === "string" ? e.message : String(e));

  // Calls of this page wait here for their answers, which the host hands to `answer` under the
  // call's id, however late. The ids carry a mark of their own page, so an answer to a call of a
  // page since replaced settles nothing here.
  const waiting = new Map();
  const pageMark = Array.from(crypto.getRandomValues(new Uint32Array(2))).join(".");
  let nextCall = 1;

  const call = (name, args) => {
    let argsJson;
    try {
      argsJson = stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    const id = `${pageMark}.${nextCall++}`;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      // The message itself is only refused when the host cannot take it.
      post({ cmd: String(name), args: argsJson, id }).catch((e) => {
        if (waiting.delete(id)) {
          reject(errorText(e));
        }
      });
    });
  };

  const answer = (id, envelope) => {
    const waiter = waiting.get(id);
    if (waiter === undefined) {
      return;
    }
    waiting.delete(id);
    let reply;
    try {
      reply = parse(envelope);
    } catch (e) {
      waiter.reject(errorText(e));
      return;
    }
    if (reply.ok) {
      waiter.resolve(reply.value);
    } else {
      waiter.reject(reply.error);
    }
  };

  const invoke = (name, args) => call(name, args);

  // Handlers live here: every event reaches the page, so subscribing costs no call.
  const listen = (event, handler) => {
    const name = String(event);
    const id = nextId++;
    if (!handlers.has(name)) {
      handlers.set(name, []);
    }
    handlers.get(name).push({ id, handler });
    return Promise.resolve(() => {
      const list = handlers.get(name) || [];
      handlers.set(name, list.filter((entry) => entry.id !== id));
      return Promise.resolve();
    });
  };

  const deliver = (batch) => {
    for (const [name, payload] of parse(batch)) {
      for (const entry of (handlers.get(name) || []).slice()) {
        try {
          entry.handler(payload);
        } catch (e) {
          console.error(e);
        }
      }
    }
  };

  Object.defineProperty(window, "ossivaneBridge", {
    value: Object.freeze({ invoke, listen }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "__ossivaneDeliver", {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "__ossivaneAnswer", {
    value: answer, writable: false, configurable: false, enumerable: false,
  });
})();
)js";
}

} // namespace ossivane_gui
