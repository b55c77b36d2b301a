// Which rows of a long list to build (a short one is built whole): those in and near the view of the element that scrolls the
// list (the page's content area, else the window), plus one pinned row wherever it lies. The rows
// left out are stood in for by spacers of their measured (or estimated) height, so the scroll
// height, the end-of-list element and scrolling into view work as with every row built.
import { computed, onBeforeUnmount, onMounted, shallowRef, watch, type ComponentPublicInstance, type Ref } from 'vue'
import {
  defaultRangeExtractor,
  elementScroll,
  observeElementOffset,
  observeElementRect,
  observeWindowOffset,
  observeWindowRect,
  useVirtualizer,
  windowScroll,
  type Range,
  type Virtualizer,
} from '@tanstack/vue-virtual'
import { CONTENT_VIEWPORT_ATTRIBUTE } from '@/components/scroll-viewport'
import { observePixelResizes, type PixelResizeObserver } from '@/lib/pixel-resize'

/** Rows built beyond each edge of the view, so fast scrolling and arrow keys find them ready. */
const OVERSCAN = 8
/** A list up to this long is built whole: it costs little, and every row stays in the document. */
const WHOLE_LIST_ROWS = 100

export interface WindowedRowsOptions {
  /** The list's own element; where it sits in the scrolled content is measured from it. */
  root: Readonly<Ref<HTMLElement | null>>
  count: () => number
  /** The height a row is taken to have until one is measured. */
  rowHeight: () => number
  /** Row indexes that stay built wherever the view is (-1 stands for none). */
  pinned: () => number[]
  /** Rows built beyond each edge of the view; tall rows need fewer. */
  overscan?: number
  /** A list up to this many rows is built whole. */
  wholeListRows?: number
}

export interface RowSlot {
  index: number
  /** Height of the spacer before this row: rows left out between it and the previous one. */
  gapBefore: number
}

export function useWindowedRows(options: WindowedRowsOptions) {
  const overscan = options.overscan ?? OVERSCAN
  const wholeListRows = options.wholeListRows ?? WHOLE_LIST_ROWS
  const scroller = shallowRef<HTMLElement | Window | null>(null)
  // Where the list starts within the scrolled content: the filters and headings above it.
  const offset = shallowRef(0)
  // Rows of a list are alike: one not yet measured is taken to be as tall as the first one
  // measured, so building rows while scrolling leaves the list's height as it was (a height
  // that changed at each row resized the content, and the scroll bars with it, every frame).
  // It is learned anew when the given height or the list's width changes, as they do with the
  // layout, and again when the row it was learned from settles at another height (in the frames
  // after a resize a row is first measured in its half-changed layout). A change of it renews the
  // options, which places every row not measured again.
  const learned = shallowRef<{ given: number; width: number; height: number; index: number } | null>(null)
  // The width each measured row was laid out at, and the width the list was last laid out at. A
  // row measured at another width than the list's now holds a height of that other layout, which
  // stays with it while it is not built: those below the built rows are forgotten when the width
  // changes, so they take the height learned at the new width (those above stay, so the rows in
  // view stay where they were, and are measured again on the way back up).
  const measuredWidths = new Map<number, number>()
  let layoutWidth: number | null = null

  // The window has observers of its own. They are chosen by the element being observed, not with
  // the options: the virtualizer takes up a new element before it takes the options made with it.
  const onWindow = (instance: { scrollElement: unknown }) => instance.scrollElement === window
  const observeRect: typeof observeElementRect = (instance, changed) =>
    onWindow(instance) ? observeWindowRect(instance as never, changed) : observeElementRect(instance, changed)
  const observeOffset: typeof observeElementOffset = (instance, changed) =>
    onWindow(instance) ? observeWindowOffset(instance as never, changed) : observeElementOffset(instance, changed)
  const scrollTo: typeof elementScroll = (offset, scrolling, instance) =>
    onWindow(instance) ? windowScroll(offset, scrolling, instance as never) : elementScroll(offset, scrolling, instance)

  const virtualizer = useVirtualizer<HTMLElement, HTMLElement>(
    computed(() => {
      // One row can be pinned for two reasons (playing and focused): it is built once.
      const pinned = [...new Set(options.pinned().filter((index) => index >= 0))]
      const given = options.rowHeight()
      const estimate = learned.value?.given === given ? learned.value.height : given
      return {
        count: options.count(),
        // A short list is built whole without it; so it observes nothing, and reads no layout
        // while the list's rows are being built.
        enabled: options.count() > wholeListRows,
        estimateSize: () => estimate,
        overscan,
        scrollMargin: offset.value,
        getScrollElement: () => scroller.value as HTMLElement | null,
        getItemKey: (index: number) => index,
        // Sizes measured while the browser delivers them are applied in the next frame, so the
        // rows they build are not measured within the same delivery.
        useAnimationFrameWithResizeObserver: true,
        // A row's size comes from the resize observer; a new row takes its last or estimated
        // size until then, so building rows forces no layout of the list. Only a measured size is
        // kept: an estimate kept as the row's size would outlive the layout it was made for
        // (a row built and left out again between a resize's steps kept the estimate of a
        // layout half changed).
        useCachedMeasurements: true,
        measureElement: (element: HTMLElement, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLElement, HTMLElement>) => {
          const index = instance.indexFromElement(element)
          const box = entry?.borderBoxSize?.[0]
          const width = box ? Math.round(box.inlineSize) : 0
          // A row not laid out (the list hidden) tells nothing of its height.
          if (!box || width === 0) return instance.itemSizeCache.get(index) ?? estimate
          if (width !== layoutWidth) {
            for (const [row, at] of measuredWidths)
              if (row > index && at !== width) {
                instance.itemSizeCache.delete(row)
                measuredWidths.delete(row)
              }
            layoutWidth = width
          }
          measuredWidths.set(index, width)
          const height = Math.round(box.blockSize)
          // A first size equal to the estimate the row was placed with moves nothing, so the
          // virtualizer would not keep it; it is kept here, as the row's own.
          if (height === estimate && !instance.itemSizeCache.has(index)) instance.itemSizeCache.set(index, height)
          const teacher = learned.value
          const relearn = teacher?.given !== given || teacher.width !== width || (teacher.index === index && teacher.height !== height)
          if (relearn && height > 0) learned.value = { given, width, height, index }
          return height
        },
        rangeExtractor: (range: Range) => {
          const indexes = defaultRangeExtractor(range)
          const extra = pinned.filter((index) => index < range.count && !indexes.includes(index))
          return extra.length === 0 ? indexes : [...indexes, ...extra].sort((a, b) => a - b)
        },
        observeElementRect: observeRect,
        observeElementOffset: observeOffset,
        scrollToFn: scrollTo,
      }
    }),
  )

  // Until the list is in the document its view is unknown: the first screenful is built at
  // once, so the first rows paint in the list's first frame.
  const initialCount = () => {
    const count = options.count()
    return count <= wholeListRows ? count : Math.min(count, Math.ceil(window.innerHeight / options.rowHeight()) + overscan)
  }

  // A short list, or one not yet in the document, is laid out without the virtualizer.
  const unwindowed = () => !scroller.value || options.count() <= wholeListRows

  const slots = computed<RowSlot[]>(() => {
    if (unwindowed()) return Array.from({ length: initialCount() }, (_, index) => ({ index, gapBefore: 0 }))
    const items = virtualizer.value.getVirtualItems()
    let end = offset.value
    return items.map((item) => {
      const slot = { index: item.index, gapBefore: Math.max(0, item.start - end) }
      end = item.end
      return slot
    })
  })

  const gapAfter = computed(() => {
    if (unwindowed()) return (options.count() - initialCount()) * options.rowHeight()
    const items = virtualizer.value.getVirtualItems()
    const last = items[items.length - 1]
    const total = virtualizer.value.getTotalSize()
    return last ? Math.max(0, total + offset.value - last.end) : total
  })

  // Only a windowed list needs to know where it starts; a short one is spared the layout read.
  function measureOffset(): void {
    const root = options.root.value
    const element = scroller.value
    if (!root || !element || options.count() <= wholeListRows) return
    const top =
      element === window
        ? root.getBoundingClientRect().top + window.scrollY
        : root.getBoundingClientRect().top - (element as HTMLElement).getBoundingClientRect().top + (element as HTMLElement).scrollTop
    if (Math.abs(top - offset.value) >= 1) offset.value = Math.round(top)
  }

  // Whatever above the list changes height moves it; the content's resizing tells of that.
  let resizes: PixelResizeObserver | undefined
  onMounted(() => {
    const root = options.root.value
    const viewport = root?.closest<HTMLElement>(`[${CONTENT_VIEWPORT_ATTRIBUTE}]`) ?? null
    scroller.value = viewport ?? window
    measureOffset()
    // In the next frame: a change made while sizes are being delivered would be seen only then.
    resizes = observePixelResizes(() => requestAnimationFrame(measureOffset))
    resizes.observe((viewport?.firstElementChild as HTMLElement | null) ?? document.body)
  })
  onBeforeUnmount(() => resizes?.disconnect())
  watch(
    () => options.count() > wholeListRows,
    (windowing) => {
      if (windowing) measureOffset()
    },
  )

  /** Hands a built row's element to the measuring; used as the row's template ref. */
  function measure(target: Element | ComponentPublicInstance | null): void {
    // A list built whole is left to the browser: measuring would let the virtualizer move the scroll.
    if (options.count() <= wholeListRows) return
    const element = target && '$el' in target ? (target.$el as Element) : target
    if (element instanceof HTMLElement) virtualizer.value.measureElement(element)
  }

  /** The built element of a row (its `data-asset-item` element), if the row is built. */
  function rowElement(index: number): HTMLElement | null {
    const holder = options.root.value?.querySelector<HTMLElement>(`[data-index="${index}"]`) ?? null
    return holder?.matches('[data-asset-item]') ? holder : (holder?.querySelector<HTMLElement>('[data-asset-item]') ?? null)
  }

  /**
   * Scrolls a row into view with the nearest alignment: a built row smoothly, one far from the
   * view at once, so the rows built and measured on the way cannot cut the scroll short.
   */
  function scrollToRow(index: number): void {
    const row = rowElement(index)
    if (row) row.scrollIntoView({ block: 'nearest', behavior: 'smooth' })
    else virtualizer.value.scrollToIndex(index, { align: 'auto' })
  }

  return { slots, gapAfter, measure, rowElement, scrollToRow }
}
