// With the keyboard alone: Tab walks through the home page and the search page with results, and
// every stop has a name a screen reader can say and shows that it has the focus.
import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { AXE_SOURCE } from '../../lib/axe.ts'
import { openApp, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()
// More than either page has; a walk that has not come round by then is going in circles.
const MOST_STOPS = 600

/**
 * The focused element's name and how it and its two nearest ancestors look, once the transitions
 * have ended, with how the stop before it looks now that it has lost the focus. The focus shows
 * when an element looks different focused and unfocused (its outline, ring, background or border,
 * or those of the box around it).
 */
const STOP = `(async () => {
  const clear = (text) => /transparent|rgba\\([^)]*,\\s*0\\)/.test(text);
  const looks = (element) => {
    const parts = [];
    for (let at = element, level = 0; at && level < 3; at = at.parentElement, level++) {
      const style = getComputedStyle(at);
      // An outline or a shadow that is transparent or of no size draws nothing.
      const outline = style.outlineStyle === 'none' || parseFloat(style.outlineWidth) === 0 || clear(style.outlineColor) ? '' : [style.outlineStyle, style.outlineWidth, style.outlineColor].join(' ');
      const shadows = style.boxShadow === 'none' ? [] : style.boxShadow.split(/,(?![^(]*\\))/).filter((shadow) => !clear(shadow) && /[1-9]/.test(shadow.replace(/rgba?\\([^)]*\\)/g, '')));
      parts.push([outline, shadows.join(','), style.backgroundColor, style.borderColor].join(' '));
    }
    return parts.join(' / ');
  };
  // Animations the scroll position drives never end; only those on the clock are waited for.
  const finite = document.getAnimations().filter((animation) => animation.playState === 'running' && animation.timeline === document.timeline && animation.effect?.getComputedTiming().iterations !== Infinity);
  await Promise.all(finite.map((animation) => animation.finished.catch(() => {})));
  const walk = (window.__walk ??= { stops: [] });
  const element = document.activeElement;
  // A stop is seen unfocused once the focus has left the box around it too, whose ring may show it.
  for (const stop of walk.stops)
    if (stop.unfocused === undefined && !stop.element.parentElement?.contains(element))
      stop.unfocused = stop.element.isConnected ? looks(stop.element) : stop.focused + ' (gone)';
  if (!element || element === document.body) return 'page';
  if (walk.stops.some((stop) => stop.element === element)) return 'round';
  axe.setup(document);
  const name = axe.commons.text.accessibleText(element).trim();
  axe.teardown();
  const label = element.tagName.toLowerCase() + (element.getAttribute('data-testid') ? '[' + element.getAttribute('data-testid') + ']' : '') + ' "' + (element.textContent ?? '').trim().slice(0, 30) + '"';
  walk.stops.push({ element, name, label, focused: looks(element) });
  return 'stop';
})()`

const FAULTS = `window.__walk.stops.flatMap((stop) => [
  ...(stop.name ? [] : [stop.label + ' has no name']),
  ...(stop.focused !== stop.unfocused ? [] : [stop.label + ' (' + stop.name + ') shows no focus']),
])`

describe('keyboard', () => {
  for (const [page, path, ready] of [
    ['the home page', '/', '[data-testid=latest-packs] [data-pack]'],
    ['the search page', '/search?q=kick', '[data-asset-item]'],
  ] as const) {
    it(`walks through ${page} with Tab: every stop has a name and shows its focus`, async () => {
      const { context, page: tab } = await openApp(getBrowser(), path)
      await tab.locator(ready).first().waitFor()
      await tab.addScriptTag({ content: AXE_SOURCE })
      // The window has the system's focus, as a user's window has while they type.
      await tab.bringToFront()
      // From where the page put the focus, round the page (past its end the focus is on the page
      // itself, then on its first element) until the first stop comes again.
      let stops = 0
      let pages = 0
      for (let step = (await tab.evaluate(STOP)) as string; step !== 'round' && stops < MOST_STOPS && pages < 3; ) {
        if (step === 'stop') stops++
        else pages++
        await tab.keyboard.press('Tab')
        step = (await tab.evaluate(STOP)) as string
      }
      assert.ok(stops > 10 && stops < MOST_STOPS && pages < 3, `${stops} stops, ${pages} times on the page itself`)
      assert.deepEqual(await tab.evaluate(FAULTS), [])
      await context.close()
    })
  }
})
