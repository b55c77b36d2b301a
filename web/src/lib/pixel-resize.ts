// A resize observer that reports a change only once an observed box has grown or shrunk by a
// whole pixel since it was last reported. A table with collapsed borders changes height by
// fractions of a pixel as rows come and go; such a change moves no scroll bar and no row, and
// reacting to it cost a measuring of the page in every frame of a scroll.

export interface PixelResizeObserver {
  observe(element: Element): void
  /** Stops observing every element; sizes reported so far are remembered. */
  disconnect(): void
}

export function observePixelResizes(changed: () => void): PixelResizeObserver {
  const reported = new WeakMap<Element, { width: number; height: number }>()
  const observer = new ResizeObserver((entries) => {
    let moved = false
    for (const { target, contentRect } of entries) {
      const last = reported.get(target)
      if (last && Math.abs(contentRect.width - last.width) < 1 && Math.abs(contentRect.height - last.height) < 1) continue
      reported.set(target, { width: contentRect.width, height: contentRect.height })
      moved = true
    }
    if (moved) changed()
  })
  return { observe: (element) => observer.observe(element), disconnect: () => observer.disconnect() }
}
