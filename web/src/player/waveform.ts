// Draws a sample's waveform from the peaks the service computed; no audio is fetched or decoded.
// The played part (left of the position) is drawn in its own colour. The container's size comes
// from a resize observer, never from reading layout, so building many views in a long list does
// not force a layout of the whole list each time.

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

export class WaveformView {
  readonly canvas: HTMLCanvasElement
  private peaks: number[] = []
  private duration = 0
  private time = 0
  private readonly resizeObserver: ResizeObserver
  private readyCallbacks: (() => void)[] = []
  /** The container's size as last observed; null until the first observation. */
  private width: number | null = null
  private height: number
  private loaded = false

  constructor(private readonly options: WaveformOptions) {
    const canvas = document.createElement('canvas')
    canvas.style.display = 'block'
    canvas.style.width = '100%'
    this.height = options.height ?? 0
    if (options.height !== undefined) canvas.style.height = `${options.height}px`
    options.container.appendChild(canvas)
    this.canvas = canvas
    this.resizeObserver = new ResizeObserver(([entry]) => this.resized(entry!.contentRect))
    this.resizeObserver.observe(options.container)
  }

  onReady(callback: () => void): void {
    this.readyCallbacks.push(callback)
  }

  /** One channel of peaks with the sample's length; reports ready once drawn. */
  load(peaks: number[], duration: number): void {
    this.peaks = peaks
    this.duration = duration
    this.loaded = true
    // Before the first observation of the size the drawing waits for it.
    if (this.width !== null) this.drawReady()
  }

  /** Moves the played part to that position. */
  setTime(seconds: number): void {
    this.time = seconds
    this.draw()
  }

  /** The played share of the width, 0..1; nothing is played without a known length. */
  get progress(): number {
    return this.duration > 0 ? Math.min(1, Math.max(0, this.time / this.duration)) : 0
  }

  destroy(): void {
    this.resizeObserver.disconnect()
    this.canvas.remove()
    this.readyCallbacks = []
  }

  private resized(size: DOMRectReadOnly): void {
    const first = this.width === null
    this.width = size.width
    if (first && this.options.height === undefined) {
      this.height = size.height || 24
      this.canvas.style.height = `${this.height}px`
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
    const height = this.height
    const width = this.width ?? 0
    const ratio = window.devicePixelRatio || 1
    const pixelWidth = Math.max(1, Math.round(width * ratio))
    const pixelHeight = Math.max(1, Math.round(height * ratio))
    // Resizing clears the canvas; only a change of size pays for a new bitmap.
    if (this.canvas.width !== pixelWidth) this.canvas.width = pixelWidth
    if (this.canvas.height !== pixelHeight) this.canvas.height = pixelHeight
    const context = this.canvas.getContext('2d')
    if (!context || width === 0 || this.peaks.length === 0) return
    context.setTransform(ratio, 0, 0, ratio, 0, 0)
    context.clearRect(0, 0, width, height)

    const bars = barLevels(this.peaks, Math.max(1, Math.floor(width / (barWidth + barGap))))
    const paint = (colour: string) => {
      context.fillStyle = colour
      context.beginPath()
      bars.forEach((level, index) => {
        const barHeight = Math.max(1, level * height)
        const x = index * (barWidth + barGap)
        const y = (height - barHeight) / 2
        if (typeof context.roundRect === 'function') context.roundRect(x, y, barWidth, barHeight, barRadius)
        else context.rect(x, y, barWidth, barHeight)
      })
      context.fill()
    }

    paint(this.options.waveColor)
    const played = this.progress * width
    if (played <= 0) return
    context.save()
    context.beginPath()
    context.rect(0, 0, played, height)
    context.clip()
    context.clearRect(0, 0, played, height)
    paint(this.options.progressColor)
    context.restore()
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
