// Draws a sample's waveform from the peaks the service computed; no audio is fetched or decoded.
// The bars are one SVG path, painted with the row like its text: a canvas per row was a
// compositing layer with a bitmap of its own, which every frame that built rows paid for. The
// played part (left of the position) shows the same path in its own colour. The container's size
// comes from one resize observer shared by every view, never from reading layout, so building
// many views in a long list does not force a layout of the whole list each time.

export interface WaveformOptions {
  /** The element whose width the view fills and follows. */
  container: HTMLElement
  /** Fixed height; without it the container's height (24 when that is 0). */
  height?: number
  waveColor: string
  progressColor: string
  barWidth: number
  barGap: number
  barRadius: number
}

export const ROW_WAVEFORM = {
  waveColor: 'rgba(255, 255, 255, 0.3)',
  progressColor: 'rgba(255, 255, 255, 0.8)',
  barWidth: 2,
  barGap: 1,
  barRadius: 2,
} as const

export const LARGE_WAVEFORM = { ...ROW_WAVEFORM, barWidth: 1.5, barGap: 0.01, barRadius: 1 } as const

const SVG_NS = 'http://www.w3.org/2000/svg'

function svgElement<K extends keyof SVGElementTagNameMap>(name: K, attributes: Record<string, string>): SVGElementTagNameMap[K] {
  const element = document.createElementNS(SVG_NS, name)
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value)
  return element
}

// One observer for every view: one callback a frame however many rows were built.
const observedViews = new WeakMap<Element, (size: DOMRectReadOnly) => void>()
let sizeObserver: ResizeObserver | undefined

function observeSize(element: Element, resized: (size: DOMRectReadOnly) => void): void {
  sizeObserver ??= new ResizeObserver((entries) => {
    for (const entry of entries) observedViews.get(entry.target)?.(entry.contentRect)
  })
  observedViews.set(element, resized)
  sizeObserver.observe(element)
}

function unobserveSize(element: Element): void {
  observedViews.delete(element)
  sizeObserver?.unobserve(element)
}

/** Two decimals are finer than a device pixel and keep the path short. */
const round = (value: number) => Math.round(value * 100) / 100

/** The outline of the bars, each a rectangle with rounded corners, centred on the middle line. */
export function barsPath(levels: number[], height: number, barWidth: number, barGap: number, barRadius: number): string {
  let path = ''
  levels.forEach((level, index) => {
    const barHeight = Math.max(1, level * height)
    const x = index * (barWidth + barGap)
    const y = (height - barHeight) / 2
    const r = round(Math.min(barRadius, barWidth / 2, barHeight / 2))
    const across = round(barWidth - 2 * r)
    const down = round(barHeight - 2 * r)
    const corner = (dx: number, dy: number) => (r > 0 ? `a${r} ${r} 0 0 1 ${dx * r} ${dy * r}` : '')
    path += `M${round(x + r)} ${round(y)}h${across}${corner(1, 1)}v${down}${corner(-1, 1)}h${-across}${corner(-1, -1)}v${-down}${corner(1, -1)}z`
  })
  return path
}

export class WaveformView {
  readonly svg: SVGSVGElement
  // The bars are shown twice, each cut to its side of the position: unplayed and played.
  private readonly rest: SVGSVGElement
  private readonly played: SVGSVGElement
  private readonly restBars: SVGPathElement
  private readonly playedBars: SVGPathElement
  private peaks: number[] = []
  private duration = 0
  private time = 0
  private readyCallbacks: (() => void)[] = []
  /** The container's size as last observed; null until the first observation. */
  private width: number | null = null
  private height: number
  private loaded = false

  constructor(private readonly options: WaveformOptions) {
    this.height = options.height ?? 0
    const svg = svgElement('svg', { width: '100%', 'aria-hidden': 'true' })
    svg.style.display = 'block'
    svg.style.height = options.height === undefined ? '100%' : `${options.height}px`
    this.rest = svgElement('svg', { preserveAspectRatio: 'none' })
    this.played = svgElement('svg', { preserveAspectRatio: 'none' })
    this.restBars = svgElement('path', { fill: options.waveColor })
    this.playedBars = svgElement('path', { fill: options.progressColor })
    this.rest.append(this.restBars)
    this.played.append(this.playedBars)
    svg.append(this.rest, this.played)
    options.container.appendChild(svg)
    this.svg = svg
    observeSize(options.container, (size) => this.resized(size))
  }

  onReady(callback: () => void): void {
    this.readyCallbacks.push(callback)
  }

  /** The element the view is drawn in. */
  get container(): HTMLElement {
    return this.options.container
  }

  /** One channel of peaks with the sample's length, drawn from the start; reports ready once drawn. */
  load(peaks: number[], duration: number): void {
    this.peaks = peaks
    this.duration = duration
    this.time = 0
    this.loaded = true
    // Before the first observation of the size the drawing waits for it.
    if (this.width !== null) this.drawReady()
  }

  /** Moves the played part to that position. */
  setTime(seconds: number): void {
    this.time = seconds
    this.cut()
  }

  /** The played share of the width, 0..1; nothing is played without a known length. */
  get progress(): number {
    return this.duration > 0 ? Math.min(1, Math.max(0, this.time / this.duration)) : 0
  }

  destroy(): void {
    unobserveSize(this.options.container)
    this.svg.remove()
    this.readyCallbacks = []
  }

  private resized(size: DOMRectReadOnly): void {
    // A hidden row (its list behind a loading view) keeps its bars, and one shown again at the
    // width it had draws nothing anew; the height is taken once.
    if (size.width === 0 || size.width === this.width) return
    const first = this.width === null
    this.width = size.width
    if (first && this.options.height === undefined) {
      this.height = size.height || 24
      this.svg.style.height = `${this.height}px`
    }
    if (first && this.loaded) this.drawReady()
    else this.draw()
  }

  private drawReady(): void {
    this.draw()
    for (const callback of this.readyCallbacks) callback()
  }

  private draw(): void {
    const { barWidth, barGap, barRadius } = this.options
    const width = this.width ?? 0
    const path =
      width === 0 || this.peaks.length === 0
        ? ''
        : barsPath(barLevels(this.peaks, Math.max(1, Math.floor(width / (barWidth + barGap)))), this.height, barWidth, barGap, barRadius)
    this.restBars.setAttribute('d', path)
    this.playedBars.setAttribute('d', path)
    this.cut()
  }

  // Each copy of the bars is a nested SVG viewport over its own side, which clips the path.
  private cut(): void {
    const width = this.width ?? 0
    const at = round(this.progress * width)
    const height = String(this.height)
    this.played.setAttribute('width', String(at))
    this.played.setAttribute('height', height)
    this.rest.setAttribute('x', String(at))
    this.rest.setAttribute('width', String(round(Math.max(0, width - at))))
    this.rest.setAttribute('height', height)
    this.rest.setAttribute('viewBox', `${at} 0 ${round(Math.max(0, width - at))} ${height}`)
  }
}

/** The peaks gathered into `count` bars, each the largest magnitude of its share, normalised so the largest bar is 1. */
export function barLevels(peaks: number[], count: number): number[] {
  const levels: number[] = []
  const share = peaks.length / count
  for (let bar = 0; bar < count; bar++) {
    const from = Math.floor(bar * share)
    const to = Math.max(from + 1, Math.floor((bar + 1) * share))
    let level = 0
    for (let index = from; index < to && index < peaks.length; index++) level = Math.max(level, Math.abs(peaks[index]!))
    levels.push(level)
  }
  const largest = Math.max(...levels)
  return largest > 0 ? levels.map((level) => level / largest) : levels
}
