// What the drawing comparison reads from a page: whether it has settled, and the boxes of the
// elements a person looks at. The same expressions run in the desktop program's engine and in
// Chromium, so both are plain JavaScript text.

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
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (...args) {
    track(new Promise((resolve) => this.addEventListener('loadend', resolve, { once: true })));
    return send.apply(this, args);
  };
})()`;

/**
 * True once the page is still: fonts loaded, no request of the app in flight, every image loaded
 * and decoded, no finite animation or transition running, and the content's scroll bars set up.
 */
export const SETTLED = `(async () => {
  if (document.readyState !== 'complete' || document.fonts.status !== 'loaded') return false;
  if (window.__requestsInFlight !== 0) return false;
  const images = [...document.images];
  if (images.some((image) => !image.complete)) return false;
  await Promise.all(images.filter((image) => image.naturalWidth > 0).map((image) => image.decode().catch(() => {})));
  const running = document.getAnimations().filter((animation) => animation.playState === 'running' && animation.effect?.getComputedTiming().iterations !== Infinity);
  if (running.length > 0) return false;
  const content = document.querySelector('[data-content-viewport]');
  if (content && !content.closest('[data-overlayscrollbars]')) return false;
  return true;
})()`;

export interface Measured {
  /** Tag and test id, in document order. */
  key: string;
  box: [number, number, number, number];
  text: string;
  /** Sticks out of a parent that neither clips nor scrolls. */
  overflows: boolean;
}

export interface PageLayout {
  elements: Measured[];
  /** Descriptions of the page's scrollers that scroll sideways. */
  sideways: string[];
}

/** The elements that matter, with their boxes rounded to whole pixels, from the top of the content. */
export const MEASURE = `(() => {
  const SELECTOR = 'h1, h2, h3, h4, p, label, button, a, input, textarea, select, img, canvas, table, tr, [role=tab], [data-testid]';
  const content = document.querySelector('[data-content-viewport]');
  if (content) content.scrollTop = 0;
  const describe = (element) => element.tagName.toLowerCase() + (element.dataset?.testid ? '[' + element.dataset.testid + ']' : '') + (typeof element.className === 'string' && element.className ? '.' + element.className.trim().split(/\\s+/).slice(0, 4).join('.') : '');
  const elements = [];
  for (const element of document.querySelector('#app').querySelectorAll(SELECTOR)) {
    const rect = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    if (rect.width === 0 || rect.height === 0 || style.visibility === 'hidden') continue;
    const parent = element.parentElement;
    const parentRect = parent.getBoundingClientRect();
    const parentStyle = getComputedStyle(parent);
    const inFlow = style.position === 'static' || style.position === 'relative';
    const overflows = inFlow && parentStyle.overflowX === 'visible' && parentStyle.display !== 'contents'
      && (rect.right > parentRect.right + 2 || rect.left < parentRect.left - 2);
    elements.push({
      key: describe(element),
      box: [rect.x, rect.y, rect.width, rect.height].map(Math.round),
      text: (element.innerText ?? '').trim().replace(/\\s+/g, ' ').slice(0, 60),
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
    if (ours.overflows) faults.push(`${name}: overflows its parent in the desktop program`);
    if (theirs.overflows) faults.push(`${name}: overflows its parent in Chromium`);
  }
  return faults;
}
