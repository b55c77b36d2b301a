// Row playback through real rows of the list and the page's one media element.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { page } from 'vitest/browser'
import type { VueWrapper } from '@vue/test-utils'
import AssetTable from '@/components/assets/AssetTable.vue'
import { freshHarness, mountWith, sample, settle, type Harness } from '@/components/assets/test-harness'
import { useDockPlayerStore } from '@/stores/dock-player'
import type { SampleRecord } from '@/types/records'
import { AudioPlayer, getAudioPlayer } from './audio-player'
import { WAVEFORM_BUILD_DELAY_MS } from './row-player'
import { activatePage, toneUrl } from './test-sound'
import { waveformAlphaAt } from './test-waveform'

let harness: Harness
let wrapper: VueWrapper | undefined
const urls = { x: toneUrl(0.8), y: toneUrl(1.5), z: toneUrl(1) }
const peaks = Array(200).fill(0.5)

const records = (): SampleRecord[] => [
  sample('x', { stream_url: urls.x, waveform_peaks: peaks, duration_seconds: 0.8 }),
  sample('y', { stream_url: urls.y, waveform_peaks: peaks, duration_seconds: 1.5 }),
  sample('z', { stream_url: urls.z, waveform_peaks: null, duration_seconds: 1 }),
]

const row = (id: string) => document.querySelector<HTMLElement>(`[data-asset-item="${id}"]`)!
const waveformArea = (id: string) => row(id).querySelector<HTMLElement>('[data-testid="waveform"]')!.parentElement!
// Drawn once its bars have a path; the waveform's ready callbacks have run by then.
const drawn = (id: string) => !!waveformArea(id).querySelector('[data-testid="waveform"] svg path')?.getAttribute('d')
const hover = (id: string) => waveformArea(id).dispatchEvent(new PointerEvent('pointerenter'))
const player = () => getAudioPlayer()

function mountList(assets = records()) {
  wrapper = mountWith(AssetTable, { assets }, harness) as VueWrapper
  return wrapper
}

async function playing(id: string) {
  const dock = useDockPlayerStore()
  await vi.waitFor(() => {
    expect(dock.currentSample?.id).toBe(id)
    expect(dock.isPlaying).toBe(true)
    expect(player().getIsPlaying()).toBe(true)
  }, { timeout: 5000 })
}

beforeAll(activatePage)

beforeEach(async () => {
  await page.viewport(1100, 700)
  localStorage.clear()
  harness = freshHarness()
})

afterEach(() => {
  vi.useRealTimers()
  wrapper?.unmount()
  wrapper = undefined
  vi.restoreAllMocks()
  player().destroy()
})

describe('row playback', () => {
  it('plays the clicked row with the dock player showing it, pauses on a second click', async () => {
    mountList()
    const dock = useDockPlayerStore()
    row('x').click()
    await playing('x')
    expect(dock.duration).toBeCloseTo(0.8, 1)
    await vi.waitFor(() => expect(dock.currentTime).toBeGreaterThan(0))
    await settle(120)
    row('x').click()
    await vi.waitFor(() => expect(dock.isPlaying).toBe(false))
    expect(player().getIsPlaying()).toBe(false)
    expect(dock.currentSample?.id).toBe('x')
  })

  it('loads again and plays its own sound after another row was prepared by hovering', async () => {
    mountList()
    hover('x')
    await vi.waitFor(() => expect(player().currentSampleId).toBe('x'))
    hover('y')
    await vi.waitFor(() => expect(player().currentSampleId).toBe('y'))
    row('x').click()
    await playing('x')
    expect(player().element.src).toBe(urls.x)
  })

  it('starts no new load when hovering a row whose sound is loaded, nor while another sample plays', async () => {
    mountList()
    row('y').click()
    await playing('y')
    const load = vi.spyOn(player(), 'load')
    hover('y')
    hover('x')
    await settle(100)
    expect(load).not.toHaveBeenCalled()
    expect(player().getIsPlaying()).toBe(true)
  })

  it('plays a row without peaks, and ends paused at 0 with the same sample current', async () => {
    mountList()
    const dock = useDockPlayerStore()
    row('z').click()
    await playing('z')
    await vi.waitFor(() => expect(dock.isPlaying).toBe(false), { timeout: 5000 })
    expect(dock.currentTime).toBe(0)
    expect(dock.currentSample?.id).toBe('z')
  })

  it('keeps playing when a row of another sample unmounts', async () => {
    const list = mountList()
    // The leaving row has used the player, so only the check of whose sound it holds spares y's.
    hover('x')
    await vi.waitFor(() => expect(player().currentSampleId).toBe('x'))
    row('y').click()
    await playing('y')
    await list.setProps({ assets: records().filter((record) => record.id !== 'x') })
    await settle(50)
    expect(player().getIsPlaying()).toBe(true)
    expect(useDockPlayerStore().isPlaying).toBe(true)
  })

  it('draws no waveform while the page scrolls, and every waiting one once it rests', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    mountList()
    const built = () => ['x', 'y'].map((id) => waveformArea(id).querySelector('svg') !== null)
    for (let step = 0; step < 3; step++) {
      vi.advanceTimersByTime(WAVEFORM_BUILD_DELAY_MS - 1)
      // A scroll of the content area, which does not bubble: heard in the capture phase.
      document.body.dispatchEvent(new Event('scroll'))
    }
    expect(built()).toEqual([false, false])
    vi.advanceTimersByTime(WAVEFORM_BUILD_DELAY_MS)
    expect(built()).toEqual([true, true])
    await vi.waitFor(() => expect([drawn('x'), drawn('y')]).toEqual([true, true]))
  })

  it('lets the sound go and draws the new waveform when its row is handed to another sample', async () => {
    const list = mountList()
    row('y').click()
    await playing('y')
    const element = row('y')
    const other = sample('w', { stream_url: urls.x, waveform_peaks: Array(200).fill(0.9), duration_seconds: 0.8 })
    await list.setProps({ assets: [records()[0]!, other, records()[2]!] })
    await vi.waitFor(() => expect(row('w')).toBe(element))
    expect(player().currentSampleId).toBeNull()
    await vi.waitFor(() => expect(drawn('w')).toBe(true))
    // The row plays the sample it shows now.
    row('w').click()
    await playing('w')
  })

  it('releases its own sound when it unmounts', async () => {
    const list = mountList()
    row('y').click()
    await playing('y')
    await list.setProps({ assets: records().filter((record) => record.id !== 'y') })
    expect(player().currentSampleId).toBeNull()
  })

  it('starts muted at volume 0 and gets the volume back when unmuted', async () => {
    mountList()
    const dock = useDockPlayerStore()
    dock.setVolume(0.6)
    dock.toggleMute()
    row('y').click()
    await playing('y')
    expect(player().element.volume).toBe(0)
    dock.toggleMute()
    expect(player().element.volume).toBeCloseTo(0.6)
  })

  it('seeks while paused: the sound, the dock position and the waveform progress move at once', async () => {
    mountList()
    const dock = useDockPlayerStore()
    row('y').click()
    await playing('y')
    await settle(120)
    await dock.togglePlay()
    dock.seek(0.75)
    expect(player().element.currentTime).toBeCloseTo(0.75, 1)
    expect(dock.currentTime).toBe(0.75)
    expect(dock.isPlaying).toBe(false)
    // The waveform's played part now covers half of its width.
    const drawing = waveformArea('y').querySelector<SVGSVGElement>('[data-testid="waveform"] svg')!
    // Bars start every 3 px; one pixel in is inside a bar.
    const alpha = (share: number) => waveformAlphaAt(drawing, Math.floor((drawing.clientWidth * share) / 3) * 3 + 1)
    const [left, right] = (await Promise.all([alpha(0.2), alpha(0.8)])).map((value) => Math.round(value * 10) / 10)
    expect([left, right]).toEqual([0.8, 0.3])
  })

  it('shows progress on the current sample alone: the row left behind goes back to the start', async () => {
    mountList()
    const dock = useDockPlayerStore()
    row('y').click()
    await playing('y')
    await vi.waitFor(() => expect(dock.currentTime).toBeGreaterThan(0.3), { timeout: 5000 })
    const drawing = (id: string) => waveformArea(id).querySelector<SVGSVGElement>('[data-testid="waveform"] svg')!
    const playedAtStart = async (id: string) => Math.round((await waveformAlphaAt(drawing(id), 1)) * 10) / 10
    expect(await playedAtStart('y')).toBe(0.8)

    // As ArrowDown does: the next sample becomes current and plays.
    dock.nextSample(-1)
    await dock.togglePlay()
    await playing('x')
    expect(await playedAtStart('y')).toBe(0.3)
  })

  it('lets only the current sample\'s waveform set the dock length', async () => {
    const dock = useDockPlayerStore()
    await dock.switchToSample(records()[0]!)
    // y's waveform is drawn only once its peaks arrive, after the current sample's.
    const list = mountList(records().map((record) => (record.id === 'y' ? { ...record, waveform_peaks: [] } : record)))
    await vi.waitFor(() => expect(drawn('x')).toBe(true))
    expect(dock.duration).toBe(0.8)
    await list.setProps({ assets: records() })
    await vi.waitFor(() => expect(drawn('y')).toBe(true))
    expect(dock.duration).toBe(0.8)
  })
})

describe('preparing on hover', () => {
  it('leaves the player to the clicked sample while it loads', async () => {
    mountList()
    // The pointer crosses y's waveform just after x's load has begun.
    vi.spyOn(player(), 'load').mockImplementation(function (this: AudioPlayer, url, id) {
      AudioPlayer.prototype.load.call(this, url, id)
      if (id === 'x') queueMicrotask(() => hover('y'))
    })
    row('x').click()
    await playing('x')
    expect(player().element.src).toBe(urls.x)
    expect(useDockPlayerStore().isLoading).toBe(false)
  })

  it('keeps a paused sample\'s sound and position, and it goes on from there', async () => {
    mountList()
    const dock = useDockPlayerStore()
    row('y').click()
    await playing('y')
    await vi.waitFor(() => expect(dock.currentTime).toBeGreaterThan(0.2))
    await dock.togglePlay()
    expect(dock.isPlaying).toBe(false)
    const position = player().getCurrentTime()
    hover('x')
    expect(player().currentSampleId).toBe('y')
    expect(player().getCurrentTime()).toBe(position)
    await dock.togglePlay()
    await playing('y')
    expect(player().getCurrentTime()).toBeGreaterThanOrEqual(position)
  })
})
