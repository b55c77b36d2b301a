import { afterEach, describe, expect, it, vi } from 'vitest'
import { waveformAlphaAt } from './test-waveform'
import { barLevels, ROW_WAVEFORM, WaveformView } from './waveform'

let container: HTMLDivElement
let view: WaveformView | undefined

function mount(width: number): HTMLDivElement {
  container = document.createElement('div')
  container.style.width = `${width}px`
  container.style.height = '36px'
  document.body.appendChild(container)
  return container
}

/** Alpha of the pixel in the middle of the height at x (CSS pixels). */
const alphaAt = (x: number) => waveformAlphaAt(view!.svg, x)

/** A view of `width` px with the bars of these peaks, once it reports ready. */
async function readyView(width: number, peaks: number[], duration: number): Promise<WaveformView> {
  view = new WaveformView({ container: mount(width), height: 36, ...ROW_WAVEFORM })
  const ready = vi.fn()
  view.onReady(ready)
  view.load(peaks, duration)
  await vi.waitFor(() => expect(ready).toHaveBeenCalledOnce())
  return view
}

afterEach(() => {
  view?.destroy()
  view = undefined
  container.remove()
})

describe('waveform view', () => {
  it('draws the played part in its own colour and moves it with the position', async () => {
    const shown = await readyView(300, Array(600).fill(0.5), 10)
    // Bars start every 3 px (2 px bar, 1 px gap); x = 3k is inside a bar.
    expect(await alphaAt(30)).toBeCloseTo(0.3, 1)
    expect(await alphaAt(270)).toBeCloseTo(0.3, 1)
    expect(await alphaAt(32.5)).toBe(0)

    shown.setTime(5)
    expect(shown.progress).toBe(0.5)
    expect(await alphaAt(30)).toBeCloseTo(0.8, 1)
    expect(await alphaAt(147)).toBeCloseTo(0.8, 1)
    expect(await alphaAt(153)).toBeCloseTo(0.3, 1)

    shown.setTime(0)
    expect(await alphaAt(30)).toBeCloseTo(0.3, 1)
  })

  it('shows no progress for a sample of unknown length', async () => {
    view = new WaveformView({ container: mount(120), height: 36, ...ROW_WAVEFORM })
    const ready = vi.fn()
    view.onReady(ready)
    view.load([1, 1, 1, 1], 0)
    await vi.waitFor(() => expect(ready).toHaveBeenCalledOnce())
    view.setTime(3)
    expect(view.progress).toBe(0)
    expect(await alphaAt(3)).toBeCloseTo(0.3, 1)
  })

  it('follows the width of its container', async () => {
    view = new WaveformView({ container: mount(120), height: 36, ...ROW_WAVEFORM })
    const ready = vi.fn()
    view.onReady(ready)
    view.load(Array(50).fill(1), 4)
    await vi.waitFor(() => expect(ready).toHaveBeenCalledOnce())
    expect(await alphaAt(237)).toBe(0)
    container.style.width = '240px'
    await vi.waitFor(async () => expect(await alphaAt(237)).toBeCloseTo(0.3, 1))
    expect(view.svg.getBoundingClientRect().width).toBe(240)
  })

  it('takes its size from the resize observer, never from reading layout, and reports ready once drawn', async () => {
    // Many views are built in a long list; a layout read each would lay out the whole list each time.
    const reads = [
      vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get'),
      vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get'),
      vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get'),
      vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get'),
      vi.spyOn(Element.prototype, 'getBoundingClientRect'),
    ]
    view = new WaveformView({ container: mount(150), ...ROW_WAVEFORM })
    const ready = vi.fn()
    view.onReady(ready)
    view.load(Array(300).fill(0.5), 10)
    await vi.waitFor(() => expect(ready).toHaveBeenCalledOnce())
    view.setTime(5)
    for (const read of reads) {
      expect(read).not.toHaveBeenCalled()
      read.mockRestore()
    }
    // The height is the container's (36 px), as observed.
    expect(view.svg.style.height).toBe('36px')
    expect(await alphaAt(30)).toBeCloseTo(0.8, 1)
    expect(await alphaAt(120)).toBeCloseTo(0.3, 1)
  })

  it('keeps its bars while its container is hidden, and draws none anew when shown at the same width', async () => {
    const shown = await readyView(150, Array(300).fill(0.5), 10)
    const bars = shown.svg.querySelector('path')!
    const drawn = bars.getAttribute('d')
    const drawing = vi.spyOn(bars, 'setAttribute')
    // The view's observer hears of a change before one made after it.
    const sizes: number[] = []
    new ResizeObserver((entries) => sizes.push(entries[0]!.contentRect.width)).observe(container)
    container.style.display = 'none'
    await vi.waitFor(() => expect(sizes).toContain(0))
    expect(bars.getAttribute('d')).toBe(drawn)
    container.style.display = ''
    await vi.waitFor(() => expect(sizes.at(-1)).toBe(150))
    expect(drawing).not.toHaveBeenCalled()
    expect(await alphaAt(30)).toBeCloseTo(0.3, 1)
  })

  it('removes its drawing on destroy', () => {
    view = new WaveformView({ container: mount(100), height: 24, ...ROW_WAVEFORM })
    view.destroy()
    expect(container.querySelector('svg')).toBeNull()
  })
})

describe('bar levels', () => {
  it.each([
    { peaks: [0.1, -0.4, 0.2, 0.2], count: 2, levels: [1, 0.5] },
    { peaks: [0, 0, 0], count: 3, levels: [0, 0, 0] },
    { peaks: [0.5, 1], count: 4, levels: [0.5, 0.5, 1, 1] },
  ])('$peaks in $count bars', ({ peaks, count, levels }) => {
    expect(barLevels(peaks, count)).toEqual(levels)
  })
})
