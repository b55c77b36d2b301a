import { findContentViewport } from '@/components/scroll-viewport'

// Where the target lies is measured when the scroll starts, and any write of the scroll position
// cuts a smooth scroll short. So the scroll waits until the custom scroll bars have taken over
// the content viewport (they do when the browser is idle, writing the position as they set up)
// and until the page has finished its entering transition (which shifts it a few pixels).
const SCROLLBARS_READY_ATTRIBUTE = 'data-overlayscrollbars-viewport'
const ENTERING_CLASS = /-enter-(from|to|active)$/

function whenAttributes(element: Element, filter: string[], done: () => boolean): Promise<void> {
  if (done()) return Promise.resolve()
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!done()) return
      observer.disconnect()
      resolve()
    })
    observer.observe(element, { attributes: true, attributeFilter: filter })
  })
}

function whenScrollbarsReady(): Promise<void> {
  const viewport = findContentViewport()
  if (!viewport) return Promise.resolve()
  return whenAttributes(viewport, [SCROLLBARS_READY_ATTRIBUTE], () => viewport.hasAttribute(SCROLLBARS_READY_ATTRIBUTE))
}

function whenEntered(page: Element): Promise<void> {
  return whenAttributes(page, ['class'], () => ![...page.classList].some((name) => ENTERING_CLASS.test(name)))
}

/**
 * Scrolls the element that a route hash names to the top of its scrolling area, once `page` (the
 * page's root element) stands still. A hash that names no element leaves the page where it is.
 */
export async function scrollToHash(hash: string, page: Element): Promise<void> {
  if (!hash) return
  await Promise.all([whenScrollbarsReady(), whenEntered(page)])
  document.getElementById(hash.slice(1))?.scrollIntoView({ behavior: 'smooth', block: 'start' })
}
