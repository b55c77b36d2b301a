// What the drawing comparison reads from a page: whether it has settled, and the boxes of the
// elements a person looks at. The same expressions run in the desktop program's engine and in
// Chromium, so both are plain JavaScript text.
import type { DesktopApp } from './desktop.ts';

/** Counts the app's own requests in flight; runs before any page script. */
export const REQUEST_COUNTER = `(() => {
  window.__requestsInFlight = 0;
  const track = (promise) => {
    window.__requestsInFlight++;
    const done = () => { window.__requestsInFlight--; };
    promise.then(done, done);
    return promise;
  };
  const fetch = window.fetch.bind(window);
  window.fetch = (...args) => track(fetch(...args));
  // An answer counts until its body is read too: the app reads it in the same turn as the answer
  // comes, and acts on it in the turn the read ends, so once nothing counts the page has acted.
  for (const read of ['json', 'text', 'arrayBuffer', 'blob', 'formData']) {
    const original = Response.prototype[read];
    Response.prototype[read] = function (...args) { return track(original.apply(this, args)); };
  }
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (...args) {
    track(new Promise((resolve) => this.addEventListener('loadend', resolve, { once: true })));
    return send.apply(this, args);
  };
})()`;

/**
 * Empty once the page is still, else what it waits for: fonts loading, a request of the app in
 * flight, an image in view not yet loaded or decoded (one below the fold, loaded lazily, is left
 * alone), a finite animation or transition running (one the scroll position drives never ends), the content's scroll bars not yet set up.
 */
export const UNSETTLED = `(async () => {
  if (document.readyState !== 'complete') return 'the document is loading';
  if (document.fonts.status !== 'loaded') return 'fonts are loading';
  if (window.__requestsInFlight !== 0) return window.__requestsInFlight + ' requests are in flight';
  const inView = (element) => { const rect = element.getBoundingClientRect(); return rect.bottom > 0 && rect.right > 0 && rect.top < innerHeight && rect.left < innerWidth; };
  const images = [...document.images].filter((image) => image.loading !== 'lazy' || inView(image));
  const loading = images.find((image) => !image.complete);
  if (loading) return 'image ' + loading.src + ' is loading';
  await Promise.all(images.filter((image) => image.naturalWidth > 0).map((image) => image.decode().catch(() => {})));
  // What the last answers changed starts its transitions at the next drawing of the page.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  if (window.__requestsInFlight !== 0) return window.__requestsInFlight + ' requests are in flight';
  const running = document.getAnimations().filter((animation) => animation.playState === 'running' && animation.timeline === document.timeline && animation.effect?.getComputedTiming().iterations !== Infinity);
  if (running.length > 0) return 'animations are running: ' + running.map((animation) => (animation.animationName || animation.transitionProperty || animation.id) + ' on ' + (animation.effect?.target?.className?.baseVal ?? animation.effect?.target?.className)).join(', ');
  const content = document.querySelector('[data-content-viewport]');
  if (content && !content.closest('[data-overlayscrollbars]')) return 'the scroll bars are not set up';
  return '';
})()`;

export interface Measured {
  /** Tag and test id, in document order. */
  key: string;
  box: [number, number, number, number];
  text: string;
  /** Sticks out of its parent where no ancestor cuts it off. */
  overflows: boolean;
}

export interface PageLayout {
  elements: Measured[];
  /** Descriptions of the page's scrollers that scroll sideways. */
  sideways: string[];
}

/** The elements that matter, with their boxes rounded to whole pixels, from the top of the content. */
export const MEASURE = `(() => {
  const SELECTOR = 'h1, h2, h3, h4, p, span, label, button, a, input, textarea, select, img, canvas, table, tr, [role=tab], [data-testid]';
  // The search fields' placeholders take turns on a timer: left out, and out of their parents' texts.
  const CHANGING = '[data-placeholder]';
  const content = document.querySelector('[data-content-viewport]');
  if (content) content.scrollTop = 0;
  const describe = (element) => element.tagName.toLowerCase() + (element.dataset?.testid ? '[' + element.dataset.testid + ']' : '') + (typeof element.className === 'string' && element.className ? '.' + element.className.trim().split(/\\s+/).slice(0, 4).join('.') : '');
  const elements = [];
  for (const element of document.querySelector('#app').querySelectorAll(SELECTOR)) {
    const rect = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    if (rect.width === 0 || rect.height === 0 || style.visibility === 'hidden' || element.closest(CHANGING)) continue;
    // What sticks out of the parent counts only where no ancestor cuts it off.
    const parent = element.parentElement;
    const parentRect = parent.getBoundingClientRect();
    let left = rect.left;
    let right = rect.right;
    for (let clip = parent; clip && clip !== document.body; clip = clip.parentElement) {
      if (getComputedStyle(clip).overflowX === 'visible') continue;
      const bounds = clip.getBoundingClientRect();
      left = Math.max(left, bounds.left);
      right = Math.min(right, bounds.right);
    }
    const inFlow = style.position === 'static' || style.position === 'relative';
    const overflows = inFlow && getComputedStyle(parent).display !== 'contents'
      && right > left && (right > parentRect.right + 2 || left < parentRect.left - 2);
    elements.push({
      key: describe(element),
      box: [rect.x, rect.y, rect.width, rect.height].map(Math.round),
      text: element.querySelector(CHANGING) ? '' : (element.innerText ?? '').trim().replace(/\\s+/g, ' ').slice(0, 60),
      overflows,
    });
  }
  const sideways = [document.scrollingElement, content]
    .filter((scroller) => scroller && scroller.scrollWidth > scroller.clientWidth + 1)
    .map((scroller) => describe(scroller) + ' ' + scroller.scrollWidth + ' > ' + scroller.clientWidth);
  return { elements, sideways };
})()`;

/** How far two boxes may differ on any side, in pixels, before the drawings count as different. */
export const TOLERANCE = 3;

/** Every way the desktop program's page differs from Chromium's, in words; empty when none. */
export function compareLayouts(desktop: PageLayout, chromium: PageLayout): string[] {
  const faults: string[] = [];
  for (const scroller of desktop.sideways) faults.push(`the desktop page scrolls sideways: ${scroller}`);
  for (const scroller of chromium.sideways) faults.push(`the Chromium page scrolls sideways: ${scroller}`);
  const count = Math.max(desktop.elements.length, chromium.elements.length);
  for (let index = 0; index < count; index++) {
    const ours = desktop.elements[index];
    const theirs = chromium.elements[index];
    if (!ours || !theirs || ours.key !== theirs.key) {
      faults.push(`element ${index} is ${ours?.key ?? 'missing'} in the desktop program and ${theirs?.key ?? 'missing'} in Chromium`);
      break;
    }
    const name = `${ours.key} "${ours.text}"`;
    if (ours.text !== theirs.text) faults.push(`${name}: its text is "${theirs.text}" in Chromium`);
    if (ours.box.some((value, side) => Math.abs(value - theirs.box[side]!) > TOLERANCE))
      faults.push(`${name}: box ${ours.box.join(',')} in the desktop program, ${theirs.box.join(',')} in Chromium`);
    // Overflow that both draw alike is the page's own layout, not the engine's.
    if (ours.overflows !== theirs.overflows) faults.push(`${name}: overflows its parent only in ${ours.overflows ? 'the desktop program' : 'Chromium'}`);
  }
  return faults;
}

/**
 * What a sample list must be at any window width, in words of what breaks it; empty when nothing
 * does. In the rows in view, no part of a row overlaps another (each part as far as it shows, cut
 * by what clips it), and each title and pack name shows whole or at least its first 20
 * characters before the ellipsis. With `wholeRows`, at least that many rows show whole between
 * the filter bar and the bottom of the view (or the cookie notice over it).
 */
export const listRules = (wholeRows: number) => `(() => {
  const READABLE = 20;
  const faults = [];
  const content = document.querySelector('[data-content-viewport]');
  if (content) content.scrollTop = 0;
  const rows = [...document.querySelectorAll('[data-testid=asset-table] [data-asset-item]')];
  if (rows.length === 0) return ['the page shows no sample rows'];
  const shown = (element) => {
    const rect = element.getBoundingClientRect();
    const box = { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    for (let clip = element.parentElement; clip && clip !== document.documentElement; clip = clip.parentElement) {
      const style = getComputedStyle(clip);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const bounds = clip.getBoundingClientRect();
      box.left = Math.max(box.left, bounds.left);
      box.right = Math.min(box.right, bounds.right);
      box.top = Math.max(box.top, bounds.top);
      box.bottom = Math.min(box.bottom, bounds.bottom);
    }
    return box.right - box.left > 1 && box.bottom - box.top > 1 ? box : null;
  };
  const ownText = (element) => [...element.childNodes].some((node) => node.nodeType === 3 && node.textContent.trim() !== '');
  const name = (element) => element.tagName.toLowerCase() + (element.dataset.testid ? '[' + element.dataset.testid + ']' : '') + ' "' + (element.textContent ?? '').trim().slice(0, 24) + '"';
  const canvas = document.createElement('canvas').getContext('2d');
  const readable = (link) => {
    const box = shown(link);
    if (!box) return 'does not show';
    const node = [...link.childNodes].find((child) => child.nodeType === 3 && child.textContent.trim() !== '');
    if (!node) return 'holds no text';
    const text = node.textContent;
    const start = text.length - text.trimStart().length;
    const end = Math.min(text.trimEnd().length, start + READABLE);
    const range = document.createRange();
    range.setStart(node, start);
    range.setEnd(node, end);
    const glyphs = range.getBoundingClientRect();
    const style = getComputedStyle(link);
    canvas.font = style.font;
    const cut = link.scrollWidth > link.clientWidth + 1;
    const room = box.right - (cut ? canvas.measureText('\\u2026').width : 0);
    if (cut && end - start < READABLE) return 'is cut short: "' + text.trim() + '" shows only in part';
    if (glyphs.right > room + 0.5) return 'shows fewer than its first ' + READABLE + ' characters';
    return '';
  };
  const visibleRows = rows.filter((row) => shown(row));
  for (const row of visibleRows) {
    const label = 'row "' + (row.querySelector('a')?.textContent ?? '').trim() + '"';
    const parts = [...row.querySelectorAll('*')]
      .filter((element) => element.matches('img, canvas, svg, input, [data-testid=waveform]') || ownText(element))
      .filter((element, _, all) => !all.some((other) => other !== element && other.contains(element)))
      .map((element) => ({ element, box: shown(element) }))
      .filter((part) => part.box);
    for (let i = 0; i < parts.length; i++) {
      for (let j = i + 1; j < parts.length; j++) {
        const a = parts[i].box;
        const b = parts[j].box;
        const width = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const height = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (width > 1 && height > 1) faults.push(label + ': ' + name(parts[i].element) + ' overlaps ' + name(parts[j].element));
      }
    }
    // The names of a row that the view cuts off at its edge are read once scrolled to.
    const rect = row.getBoundingClientRect();
    const box = shown(row);
    if (box.top > rect.top + 1 || box.bottom < rect.bottom - 1) continue;
    for (const link of row.querySelectorAll('a[href*="/sample/"], a[href*="/sample-pack/"]')) {
      const fault = readable(link);
      if (fault) faults.push(label + ': ' + name(link) + ' ' + fault);
    }
  }
  if (${wholeRows} > 0) {
    const bar = document.querySelector('[data-filters]')?.getBoundingClientRect();
    const notice = document.querySelector('[data-testid=cookie-banner]')?.getBoundingClientRect();
    let bottom = content ? content.getBoundingClientRect().bottom : innerHeight;
    if (notice && notice.height > 0) bottom = Math.min(bottom, notice.top);
    const top = bar ? bar.bottom : 0;
    const whole = rows.filter((row) => { const rect = row.getBoundingClientRect(); return rect.top >= top - 0.5 && rect.bottom <= bottom + 0.5; }).length;
    if (whole < ${wholeRows}) faults.push(whole + ' whole rows show below the filter bar, fewer than ${wholeRows}');
  }
  return faults;
})()`;

/** Puts the request counter into the desktop program's page: it must run before the page's own
 *  scripts, so the page is loaded again with it. */
export async function countDesktopRequests(app: DesktopApp): Promise<void> {
  const client = await app.page();
  await client.Page.addScriptToEvaluateOnNewDocument({ source: REQUEST_COUNTER });
  await app.navigate();
  await app.loaded('/');
}
