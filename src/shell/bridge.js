// The shell's side of the page: defined before any script of the page runs.
(() => {
  if (window.__TRELVIK_SHELL__) return;

  const IPC_URL = "ipc://localhost/";
  const listeners = new Map(); // handler id -> { event, handler }
  let nextHandlerId = 1;

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  // The program's page extension, when the web process loaded it, defines this claim before any
  // script of the document runs: a file reply is then handed over whole instead of streamed,
  // the ipc: reply naming only the token to claim. Without it (no module beside the program)
  // every raw reply is streamed.
  const HANDOVER_TYPE = "application/x-trelvik-handover";
  const claimFile = typeof window.__TRELVIK_HANDOVER__ === "function"
    ? window.__TRELVIK_HANDOVER__ : null;

  // A raw reply read piece by piece and joined once. response.arrayBuffer() costs time that
  // grows with the square of the number of pieces the body arrived in (a 50 MiB recording read
  // at a quarter of the speed); collecting the pieces here stays linear.
  async function readBytes(response) {
    if (!response.body) return new ArrayBuffer(0);
    const reader = response.body.getReader();
    const pieces = [];
    let total = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pieces.push(value);
      total += value.byteLength;
    }
    const joined = new Uint8Array(total);
    let offset = 0;
    for (const piece of pieces) {
      joined.set(piece, offset);
      offset += piece.byteLength;
    }
    return joined.buffer;
  }

  // A file reply names what its call answers when its bytes do not arrive whole after the
  // command answered (a failed claim, a body cut off); without it the failure's own text stays.
  const FAILURE_HEADER = "Trelvik-Failure-Text";
  function deliveryFailure(response, error) {
    const text = response.headers.get(FAILURE_HEADER);
    return text === null ? error : decodeURIComponent(text);
  }

  // Every call is one POST on the ipc: scheme; the name travels in the path so the body can be
  // raw bytes. A raw reply arrives as an ArrayBuffer (handed over or streamed), any other reply
  // as parsed JSON. A failed call rejects with what the native side sent (normally the error
  // text as a plain string); a raw reply whose bytes then fail to arrive with its failure text.
  async function invoke(command, args = {}) {
    const raw = isBytes(args);
    const headers = { "Content-Type": raw ? "application/octet-stream" : "application/json" };
    if (claimFile) headers["Trelvik-Handover"] = "1";
    const response = await fetch(IPC_URL + encodeURIComponent(command), {
      method: "POST",
      headers,
      body: raw ? args : JSON.stringify(args ?? {}),
    });
    const type = response.headers.get("Content-Type") || "";
    let body;
    if (claimFile && response.ok && type.startsWith(HANDOVER_TYPE)) {
      const token = await response.text();
      body = await claimFile(token).catch((error) => { throw deliveryFailure(response, error); });
    } else if (type.startsWith("application/octet-stream")) {
      body = await readBytes(response).catch((error) => { throw deliveryFailure(response, error); });
    } else {
      body = JSON.parse(await response.text());
    }
    if (!response.ok) throw body;
    return body;
  }

  // handler receives { event, id, payload }. Resolves to a function that ends the subscription.
  async function listen(event, handler) {
    const id = nextHandlerId++;
    listeners.set(id, { event, handler });
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return () => {
      if (!listeners.delete(id)) return Promise.resolve();
      return invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
    };
  }

  const emit = (event, payload) => invoke("plugin:event|emit", { event, payload });
  const emitTo = (target, event, payload) =>
    invoke("plugin:event|emit_to", { target, event, payload });

  // Called by the native side for every event this page listens to.
  function dispatch(event, payload) {
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, "__TRELVIK_SHELL__", {
    value: Object.freeze({ invoke, listen, emit, emitTo, __dispatch: dispatch }),
    writable: false,
    configurable: false,
  });

  // Drag regions: a press asks the shell to move the window (the capability refuses it; the
  // stylesheet's app-region rule and the title bar do the moving), a double click toggles
  // maximize.
  const NO_DRAG = "button, input, select, textarea, a, [role='button'], .no-drag";
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-trelvik-drag-region]");
    if (!region || e.target.closest(NO_DRAG)) return;
    const command = e.detail === 2 ? "plugin:window|internal_toggle_maximize"
                                   : "plugin:window|start_dragging";
    invoke(command, {}).catch(() => {});
  });
})();
