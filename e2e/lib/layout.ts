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
