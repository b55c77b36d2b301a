// The page-side half of the bridge; the shell wraps it, with Qt's own channel client before it,
// in one function, so that neither leaks globals besides window.__TARVEL_BRIDGE__.
const pending = new Map();
const waiting = [];
let bridge = null;
// The native side outlives a reload: a call's id names its document too, so that an answer
// meant for the page before a reload never settles a call of this one.
const documentId = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('');
let nextId = 1;
function connect() {
  if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 5); return; }
  new QWebChannel(qt.webChannelTransport, (channel) => {
    bridge = channel.objects.bridge;
    bridge.answer.connect((id, ok, json) => {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      const value = JSON.parse(json);
      if (ok) call.resolve(value); else call.reject(value);
    });
    waiting.splice(0).forEach((send) => send());
  });
}
function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}
// The shell opens an address outside only for a user's action; a call without one is refused
// here already, before it is sent.
const NEEDS_USER_ACTION = new Set(['plugin:shell|open']);
function invoke(cmd, args) {
  if (NEEDS_USER_ACTION.has(String(cmd)) && navigator.userActivation && !navigator.userActivation.isActive) {
    return Promise.reject(String(cmd) + " not allowed: not from a user's action");
  }
  return new Promise((resolve, reject) => {
    const id = documentId + ':' + nextId++;
    let kind = 'json';
    let payload;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      kind = 'bytes';
      payload = toBase64(new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer));
    } else {
      payload = JSON.stringify(args === undefined ? {} : args);
    }
    pending.set(id, { resolve, reject });
    const send = () => bridge.invoke(id, String(cmd), kind, payload);
    if (bridge) send(); else waiting.push(send);
  });
}
// This engine's fetch does not load custom schemes; the app's own files come through XHR.
const nativeFetch = window.fetch.bind(window);
window.fetch = function (input, init) {
  const url = new URL(input instanceof Request ? input.url : String(input), location.href);
  if (url.protocol !== 'tarvel:') return nativeFetch(input, init);
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open((init && init.method) || (input instanceof Request ? input.method : 'GET'), url.href);
    xhr.responseType = 'arraybuffer';
    xhr.onload = () => {
      const headers = new Headers();
      for (const line of xhr.getAllResponseHeaders().trim().split(/\r?\n/)) {
        const at = line.indexOf(':');
        if (at > 0) headers.append(line.slice(0, at).trim(), line.slice(at + 1).trim());
      }
      resolve(new Response(xhr.response, { status: xhr.status || 200, statusText: xhr.statusText, headers }));
    };
    xhr.onerror = () => reject(new TypeError('Failed to fetch'));
    xhr.send();
  });
};
Object.defineProperty(window, '__TARVEL_BRIDGE__', {
  value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
});
connect();
