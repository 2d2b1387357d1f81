// The page's side of the bridge to the host, put into every page at document start as a call
// of this function with two names: the global object it defines, and the message handler that
// its calls travel over as one JSON text {cmd, args}. They are answered with a JSON text
// {ok, value} or {ok: false, error}; a large value comes as {ok, fetch: token} instead, and its
// bytes are fetched once from /.answer/<token> on the page's own origin. Events come from the
// host as calls of deliver(handler, message), with the message as a JSON text.
(runtimeGlobal, messageHandler) => {
  if (window[runtimeGlobal]) return;

  const channel = window.webkit.messageHandlers[messageHandler];
  const callbacks = new Map();
  // Numbers start at a random point, so that an event still on its way to a page that has
  // just been replaced cannot land on a callback of the new page.
  let nextCallbackId = 1 + Math.floor(Math.random() * 2 ** 30);

  const errorText = (error) => (error instanceof Error ? error.message : String(error));

  const fetchAnswer = (token) =>
    fetch(`/.answer/${token}`, { cache: "no-store" }).then(
      (response) => {
        if (!response.ok) throw `the answer could not be fetched (status ${response.status})`;
        return response.json();
      },
      (error) => {
        throw `the answer could not be fetched: ${errorText(error)}`;
      },
    );

  const invoke = (cmd, args = {}) => {
    let message;
    try {
      message = JSON.stringify({ cmd, args });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return channel.postMessage(message).then(
      (text) => {
        const reply = JSON.parse(text);
        if (!reply.ok) throw reply.error;
        return reply.fetch === undefined ? reply.value : fetchAnswer(reply.fetch);
      },
      (error) => {
        throw errorText(error);
      },
    );
  };

  const transformCallback = (fn, once = false) => {
    const id = nextCallbackId++;
    callbacks.set(id, { fn, once });
    return id;
  };

  const unregisterCallback = (id) => {
    callbacks.delete(id);
  };

  const deliver = (handler, message) => {
    const callback = callbacks.get(handler);
    if (!callback) return;
    if (callback.once) callbacks.delete(handler);
    try {
      callback.fn(JSON.parse(message));
    } catch (error) {
      console.error("event handler failed:", error);
    }
  };

  Object.defineProperty(window, runtimeGlobal, {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
