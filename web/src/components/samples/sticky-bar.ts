// When the slim search bar shows: exactly while no part of the filter bar is visible inside the
// area that scrolls it, followed by an intersection observer rather than a scroll handler.
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { findContentViewport } from '@/components/scroll-viewport'

const LOOKUP_INTERVAL = 100
const SCROLLING_OVERFLOW = new Set(['auto', 'scroll', 'overlay'])

function scrolls(element: HTMLElement): boolean {
  return SCROLLING_OVERFLOW.has(getComputedStyle(element).overflowY) && element.scrollHeight > element.clientHeight
}

/** The nearest ancestor that scrolls, else the app's content viewport; only one that holds the target. */
export function observationRoot(target: HTMLElement, viewport: HTMLElement | null): HTMLElement | null {
  let candidate: HTMLElement | null = target.parentElement
  while (candidate && !scrolls(candidate)) candidate = candidate.parentElement
  const root = candidate ?? viewport
  return root && root.contains(target) ? root : null
}

function focusedRow(): HTMLElement | null {
  const active = document.activeElement
  return active instanceof HTMLElement && active.hasAttribute('data-asset-item') ? active : null
}

export function useStickySearchBar(filterBox: Ref<HTMLElement | null>, enabled: () => boolean) {
  const visible = ref(false)
  let viewport: HTMLElement | null = null
  let root: HTMLElement | null = null
  let observer: IntersectionObserver | null = null
  let lookupTimer: ReturnType<typeof setInterval> | undefined

  function stopObserving(): void {
    observer?.disconnect()
    observer = null
  }

  function observe(): void {
    stopObserving()
    visible.value = false
    const target = filterBox.value
    if (!enabled() || !target) return
    root = observationRoot(target, viewport)
    if (root && !root.isConnected) return
    observer = new IntersectionObserver(
      (entries) => {
        const shown = !entries.some((entry) => entry.isIntersecting)
        if (shown === visible.value) return
        // The bar's search field takes the focus when it appears; a row that had it gets it back.
        const row = focusedRow()
        visible.value = shown
        if (row) requestAnimationFrame(() => row.focus({ preventScroll: true }))
      },
      { root, threshold: 0 },
    )
    observer.observe(target)
  }

  function stopLookup(): void {
    if (lookupTimer !== undefined) clearInterval(lookupTimer)
    lookupTimer = undefined
  }

  // The content viewport may not be there yet while the page's transition runs.
  function lookUp(): boolean {
    const found = findContentViewport()
    if (!found || found === viewport) return false
    viewport = found
    stopLookup()
    observe()
    return true
  }

  /** Looks for the content viewport once, then every 100 ms until one turns up, and observes. */
  function start(): void {
    stopLookup()
    if (lookUp()) return
    observe()
    lookupTimer = setInterval(lookUp, LOOKUP_INTERVAL)
  }

  function scrollToTop(): void {
    ;(root ?? viewport ?? window).scrollTo({ top: 0, behavior: 'smooth' })
  }

  watch(enabled, observe, { flush: 'post' })

  onBeforeUnmount(() => {
    stopLookup()
    stopObserving()
  })

  return { visible, start, scrollToTop }
}
