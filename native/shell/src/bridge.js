// The page-side half of the bridge; the shell wraps it, with Qt's own channel client before it,
// in one function, so that neither leaks globals besides window.__TARVEL_BRIDGE__.
const pending = new Map();
const waiting = [];
let bridge = null;
let storage = null;
// The native side outlives a reload: a call's id names its document too, so that an answer
// meant for the page before a reload never settles a call of this one.
const documentId = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('');
let nextId = 1;
function connect() {
  if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 5); return; }
  new QWebChannel(qt.webChannelTransport, (channel) => {
    bridge = channel.objects.bridge;
    storage = channel.objects.storage;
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

// The engine writes local storage to its disk seconds to a minute after a change, so a killed
// program came back with what the page had stored long before. Every change also goes to the
// shell at the end of its task, and the shell keeps it on disk at once. A counter stored
// beside the page's keys, raised before each batch's first change, tells at the next run's
// first page which copy is newer: the shell's, when its batch is that counter's or a later one.
(function keepLocalStorage() {
  if (location.origin !== 'tarvel://localhost') return;
  let local;
  try { local = window.localStorage; } catch (error) { return; }
  const COUNTER = '__tarvel_storage_batch';
  const TAKEN = '__tarvel_storage_taken';
  const proto = Storage.prototype;
  const getItem = proto.getItem, setItem = proto.setItem, removeItem = proto.removeItem, clear = proto.clear, keyAt = proto.key;
  const contents = () => {
    const out = new Map();
    for (let i = 0; i < local.length; i++) {
      const key = keyAt.call(local, i);
      if (key !== COUNTER) out.set(key, getItem.call(local, key));
    }
    return out;
  };
  // The shell's JSON takes no lone surrogate; a value holding one is not kept.
  const wellFormed = (text) => !/[\ud800-\udbff](?![\udc00-\udfff])|(^|[^\ud800-\udbff])[\udc00-\udfff]/.test(text);
  const send = (batch) => {
    const text = JSON.stringify(batch);
    const post = () => storage.apply(text);
    if (storage) post(); else waiting.push(post);
  };
  let batch = Number(getItem.call(local, COUNTER)) || 0;
  let first = true;
  try {
    first = sessionStorage.getItem(TAKEN) === null;
    sessionStorage.setItem(TAKEN, '1');
  } catch (error) { /* every page counts as the first */ }
  // What the shell holds, by key.
  let copy;
  if (first && keptStorage !== null && keptStorage.seq >= batch) {
    const current = contents();
    const kept = new Map(Object.entries(keptStorage.items));
    for (const key of current.keys()) if (!kept.has(key)) removeItem.call(local, key);
    for (const [key, value] of kept) if (current.get(key) !== value) setItem.call(local, key, value);
    batch = keptStorage.seq;
    setItem.call(local, COUNTER, String(batch));
    copy = kept;
  } else {
    // A later page of this run, or the engine's copy is the newer: the shell takes it whole.
    copy = new Map([...contents()].filter(([, value]) => wellFormed(value)));
    send({ seq: batch, items: Object.fromEntries(copy) });
  }
  const changed = new Set();
  let open = false;
  const note = (key) => {
    if (!open) {
      open = true;
      setItem.call(local, COUNTER, String(++batch));
      setTimeout(flush, 0);
    }
    changed.add(key);
  };
  // Only the changed part of a long value travels: the queue's text changes near its front.
  const change = (key, before, value) => {
    if (before === undefined || value.length < 512) return [key, value];
    const most = Math.min(before.length, value.length);
    let start = 0;
    while (start < most && before.charCodeAt(start) === value.charCodeAt(start)) start++;
    let end = 0;
    while (end < most - start && before.charCodeAt(before.length - 1 - end) === value.charCodeAt(value.length - 1 - end)) end++;
    // Surrogate pairs stay whole on both sides of the change.
    if (start > 0 && (value.charCodeAt(start - 1) & 0xfc00) === 0xd800) start--;
    if (end > 0 && (value.charCodeAt(value.length - end) & 0xfc00) === 0xdc00) end--;
    return [key, start, before.length - start - end, value.slice(start, value.length - end)];
  };
  function flush() {
    open = false;
    const ops = [];
    for (const key of changed) {
      const value = getItem.call(local, key);
      const before = copy.get(key);
      if (value === null || !wellFormed(value)) {
        if (copy.delete(key)) ops.push([key]);
      } else if (value !== before) {
        ops.push(change(key, before, value));
        copy.set(key, value);
      }
    }
    changed.clear();
    if (ops.length > 0) send({ seq: batch, ops });
  }
  proto.setItem = function (key, value) {
    if (this === local && String(key) !== COUNTER) note(String(key));
    return setItem.call(this, key, value);
  };
  proto.removeItem = function (key) {
    if (this === local && String(key) !== COUNTER) note(String(key));
    return removeItem.call(this, key);
  };
  proto.clear = function () {
    if (this !== local) return clear.call(this);
    for (const key of copy.keys()) note(key);
    clear.call(this);
    setItem.call(local, COUNTER, String(batch));
  };
})();
