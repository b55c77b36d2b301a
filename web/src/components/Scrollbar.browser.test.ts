// The page's scroll bars follow the content's size, without measuring the page at every change
// inside it (a long list changes it at every row it builds while scrolling).
import { afterEach, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import 'overlayscrollbars/overlayscrollbars.css'
import Scrollbar from './Scrollbar.vue'

const pageHeight = ref(400)
const pageName = ref('first')
let wrapper: VueWrapper | undefined

const Shell = defineComponent(() => () =>
  h('div', { style: 'height: 200px; display: flex; flex-direction: column' }, [
    h(Scrollbar, null, () => h('div', { key: pageName.value, 'data-page': pageName.value, style: `height: ${pageHeight.value}px` })),
  ]),
)

async function mountShell(): Promise<void> {
  pageHeight.value = 400
  pageName.value = 'first'
  wrapper = mount(Shell, { attachTo: document.body })
  // The bars are set up when the browser is idle.
  await vi.waitFor(() => expect(document.querySelector('[data-overlayscrollbars-viewport]')).not.toBeNull())
}

/** The share of the content the vertical bar's handle stands for. */
function shownShare(): number {
  const bar = document.querySelector<HTMLElement>('.os-scrollbar-vertical')!
  return Number(getComputedStyle(bar).getPropertyValue('--os-viewport-percent'))
}

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve))

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.restoreAllMocks()
})

it('follows the size of the content, on the same page and on the next one', async () => {
  await mountShell()
  await vi.waitFor(() => expect(shownShare()).toBeCloseTo(0.5, 2))
  pageHeight.value = 800
  await vi.waitFor(() => expect(shownShare()).toBeCloseTo(0.25, 2))
  // A new page is a new element; it is followed as the first one was.
  pageName.value = 'second'
  pageHeight.value = 400
  await vi.waitFor(() => expect(shownShare()).toBeCloseTo(0.5, 2))
  pageHeight.value = 1000
  await vi.waitFor(() => expect(shownShare()).toBeCloseTo(0.2, 2))
})

it('reads no layout for changes inside the content that leave its size alone', async () => {
  await mountShell()
  await vi.waitFor(() => expect(shownShare()).toBeCloseTo(0.5, 2))
  await nextFrame()
  const reads = [
    vi.spyOn(Element.prototype, 'scrollHeight', 'get'),
    vi.spyOn(Element.prototype, 'clientHeight', 'get'),
    vi.spyOn(Element.prototype, 'getBoundingClientRect'),
  ]
  const page = document.querySelector<HTMLElement>('[data-page]')!
  for (let row = 0; row < 20; row++) {
    const item = document.createElement('div')
    item.innerHTML = `<img alt="" width="10" height="10"><span>row ${row}</span>`
    page.append(item)
    item.className = 'changed'
    await nextTick()
  }
  // Changes are reported before the next frame; by then a watcher of them has measured.
  await nextFrame()
  await nextFrame()
  for (const read of reads) expect(read).not.toHaveBeenCalled()
})

// A table with collapsed borders changes height by fractions of a pixel as rows come and go.
it('measures the page again only for changes of a whole pixel', async () => {
  await mountShell()
  await vi.waitFor(() => expect(shownShare()).toBeCloseTo(0.5, 2))
  const settled = async () => {
    await nextFrame()
    await nextFrame()
    await new Promise((resolve) => setTimeout(resolve))
  }
  await settled()
  const styleReads = vi.spyOn(window, 'getComputedStyle')
  for (const height of [400.25, 400.5, 400.125, 400.75]) {
    pageHeight.value = height
    await settled()
  }
  expect(styleReads).not.toHaveBeenCalled()
  pageHeight.value = 500
  await vi.waitFor(() => expect(shownShare()).toBeCloseTo(0.4, 2))
})

// The bars change their viewport's marker and overflow as they measure and as a scroll starts and
// ends: a rule reaching from the marker to any element inside, or an overflow property the elements
// inside inherit, would restyle the whole page at each change.
it('restyles none of the content when the viewport marker or overflow changes', async () => {
  await mountShell()
  const selectors = [...document.styleSheets]
    .flatMap((sheet) => [...sheet.cssRules])
    .flatMap((rule) => (rule instanceof CSSStyleRule ? rule.selectorText.split(',') : []))
  expect(selectors.some((selector) => selector.includes('[data-overlayscrollbars-viewport'))).toBe(true)
  const reachingInside = selectors.filter((selector) => /\[data-overlayscrollbars-viewport[^\]]*\][^\s>~+]*\s*[>~+ ]\s*(?:\*|:(?!:))/.test(selector))
  expect(reachingInside).toEqual([])
  // The overflow the bars set on the viewport stays with the viewport.
  const viewport = document.querySelector<HTMLElement>('[data-overlayscrollbars-viewport]')!
  const page = document.querySelector<HTMLElement>('[data-page]')!
  expect(getComputedStyle(viewport).getPropertyValue('--os-viewport-overflow-y').trim()).not.toBe('')
  expect(getComputedStyle(page).getPropertyValue('--os-viewport-overflow-y').trim()).toBe('')
})
