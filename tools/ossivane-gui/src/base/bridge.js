// The host's bridge is the page's only road to the native side:
// invoke(command, args) -> Promise of the JSON result (rejects with the error text),
// listen(event, handler) -> Promise once subscribed; the handler receives the event's JSON payload.
export const invoke = window.ossivaneBridge.invoke.bind(window.ossivaneBridge);
export const listen = window.ossivaneBridge.listen.bind(window.ossivaneBridge);
