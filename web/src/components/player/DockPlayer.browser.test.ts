import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { page, userEvent } from 'vitest/browser'
import type { VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { apiClient, clearTokens, setTokens } from '@/api'
import AssetTable from '@/components/assets/AssetTable.vue'
import { freshHarness, mountWith, sample, settle, type Harness } from '@/components/assets/test-harness'
import { getAudioPlayer } from '@/player/audio-player'
import { installNavigationHooks } from '@/router/hooks'
import { activatePage, toneUrl } from '@/player/test-sound'
import { MUTED_KEY, VOLUME_KEY, useDockPlayerStore } from '@/stores/dock-player'
import { useSampleStore } from '@/stores/sample'
import { useSessionStore, type ProfileRecord } from '@/stores/session'
import type { SampleRecord } from '@/types/records'
import DockPlayer from './DockPlayer.vue'

vi.mock('@/api', async (original) => ({
  ...(await original<object>()),
  apiClient: { GET: vi.fn(), POST: vi.fn(async () => ({ data: {} })), DELETE: vi.fn(async () => ({ data: {} })) },
}))

const urls = [toneUrl(3), toneUrl(3)]
const records = (): SampleRecord[] => [
  sample('a', { stream_url: urls[0]!, title: 'First', bpm: 128, key: 'Cm' }),
  sample('b', { stream_url: urls[1]!, title: 'Second', bpm: null, key: null, sample_pack: null }),
]

// The page around the bar: a list of rows and the bar below it.
const Page = defineComponent({
  props: { assets: { type: Array as () => SampleRecord[], required: true }, show: { type: Object, default: undefined } },
  setup: (props) => () => h('div', [h(AssetTable, { assets: props.assets, show: props.show }), h(DockPlayer)]),
})

let harness: Harness
let wrapper: VueWrapper | undefined
const dock = () => useDockPlayerStore()
const bar = () => document.querySelector<HTMLElement>('[data-testid="dock-player"]')
const part = (id: string) => bar()!.querySelector<HTMLElement>(`[data-testid="${id}"]`)!
const press = (value: string, target: EventTarget = document.body) => {
  const event = new KeyboardEvent('keydown', { key: value, bubbles: true, cancelable: true })
  target.dispatchEvent(event)
  return event.defaultPrevented
}
const thumbValue = (slider: string) => Number(part(slider).querySelector('[role="slider"]')!.getAttribute('aria-valuenow'))

function mountPage() {
  wrapper = mountWith(Page, { assets: records() }, harness) as VueWrapper
  return wrapper
}

async function current(id: string) {
  await vi.waitFor(() => expect(bar()?.getAttribute('data-testid') && dock().currentSample?.id).toBe(id))
}

async function signIn(): Promise<void> {
  await setTokens('access', 'refresh')
  useSessionStore().user = { username: 'u', email: 'u@example.test', role: 'user' } as ProfileRecord
}

beforeAll(activatePage)

beforeEach(async () => {
  await page.viewport(1200, 700)
  localStorage.clear()
  await clearTokens()
  harness = freshHarness()
  vi.mocked(apiClient.POST).mockClear()
})

afterEach(() => {
  vi.useRealTimers()
  wrapper?.unmount()
  wrapper = undefined
  getAudioPlayer().destroy()
  ;(document.activeElement as HTMLElement | null)?.blur()
})

describe('the bar', () => {
  it('is hidden without a current sample and shows the sample a row plays', async () => {
    mountPage()
    expect(bar()).toBeNull()
    const announced = document.querySelector<HTMLElement>('[data-testid="now-playing"]')!
    expect([announced.getAttribute('role'), announced.textContent]).toEqual(['status', ''])
    document.querySelector<HTMLElement>('[data-asset-item="a"]')!.click()
    await current('a')
    expect(part('bar-title').textContent).toBe('First')
    expect(announced.textContent).toBe('First — Pack One')
    expect(bar()!.textContent).toContain('Pack One')
    expect(bar()!.textContent).toContain('· 128 bpm')
    expect(bar()!.textContent).toContain('· Cm')
    await vi.waitFor(() => expect(dock().isPlaying).toBe(true), { timeout: 5000 })
    expect(part('bar-play').getAttribute('aria-label')).toBe('Пауза')
    expect(bar()!.querySelector('[data-testid="equaliser"]')).not.toBeNull()
    await vi.waitFor(() => expect(part('bar-position').textContent?.trim()).not.toBe('0:00'), { timeout: 5000 })
    expect(part('bar-duration').textContent?.trim()).toBe('0:03')
  })

  it('steps with ArrowRight to the next sample paused at 0:00, and Space starts it', async () => {
    mountPage()
    await dock().switchToSample(records()[0]!)
    await current('a')
    expect(press('ArrowRight')).toBe(true)
    await current('b')
    expect(dock().isPlaying).toBe(false)
    expect(part('bar-position').textContent?.trim()).toBe('0:00')
    expect(press(' ')).toBe(true)
    await vi.waitFor(() => expect(dock().isPlaying).toBe(true), { timeout: 5000 })
    expect(getAudioPlayer().currentSampleId).toBe('b')
    press('ArrowRight')
    expect(dock().currentSample?.id).toBe('b')
  })

  it('toggles once for two clicks within 100 ms', async () => {
    // The throttle reads the clock; a clock of the test's own makes "within 100 ms" exact.
    vi.useFakeTimers({ toFake: ['Date'] })
    mountPage()
    await dock().switchToSample(records()[0]!)
    await current('a')
    const toggle = vi.spyOn(dock().getCurrentPlayer()!, 'toggle')
    part('bar-play').click()
    part('bar-play').click()
    expect(toggle).toHaveBeenCalledTimes(1)
    // The button is disabled while the sound loads, so the next click waits for the load to end.
    await vi.waitFor(() => expect(dock().isPlaying).toBe(true), { timeout: 5000 })
    vi.advanceTimersByTime(101)
    part('bar-play').click()
    expect(toggle).toHaveBeenCalledTimes(2)
  })

  it('leaves keys alone in text fields, on focused rows and without a current sample', async () => {
    mountPage()
    expect(press(' ')).toBe(false)
    await dock().switchToSample(records()[0]!)
    await current('a')
    const field = document.createElement('textarea')
    document.body.appendChild(field)
    field.focus()
    expect(press(' ', field)).toBe(false)
    expect(press('ArrowLeft', field)).toBe(false)
    field.remove()

    const rowButton = document.querySelector<HTMLElement>('[data-asset-item="b"] [data-testid="favorite"]')!
    rowButton.focus()
    expect(press('ArrowRight', rowButton)).toBe(false)
    expect(dock().currentSample?.id).toBe('a')
  })

  it('shows 0 and the crossed speaker while muted, and unmutes when the volume slider moves up', async () => {
    localStorage.setItem(VOLUME_KEY, '0.3')
    localStorage.setItem(MUTED_KEY, 'true')
    mountPage()
    await dock().switchToSample(records()[0]!)
    await current('a')
    expect(thumbValue('bar-volume')).toBe(0)
    expect(part('bar-mute').querySelector('[data-icon]')!.getAttribute('data-icon')).toBe('muted')
    await dock().togglePlay()
    expect(getAudioPlayer().element.volume).toBe(0)

    const thumb = part('bar-volume').querySelector<HTMLElement>('[role="slider"]')!
    thumb.focus()
    await userEvent.keyboard('{PageUp}{PageUp}')
    await vi.waitFor(() => expect(localStorage.getItem(VOLUME_KEY)).toBe('0.2'))
    expect(dock().isMuted).toBe(false)
    expect(localStorage.getItem(MUTED_KEY)).toBe('false')
    expect(getAudioPlayer().element.volume).toBeCloseTo(0.2)
    expect(part('bar-mute').querySelector('[data-icon]')!.getAttribute('data-icon')).toBe('quiet')
  })

  it('keeps the held seek thumb where it is and seeks once, on release, to its value', async () => {
    mountPage()
    await dock().switchToSample(records()[0]!)
    await current('a')
    dock().duration = 10
    const seek = vi.spyOn(dock(), 'seek')
    const slider = part('bar-seek')
    slider.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1, button: 0 }))
    dock().currentTime = 5
    await settle()
    expect(thumbValue('bar-seek')).toBe(0)

    const thumb = slider.querySelector<HTMLElement>('[role="slider"]')!
    thumb.focus()
    await userEvent.keyboard('{ArrowRight}')
    // The slider's own key: the bar does not step to the next sample.
    expect(dock().currentSample?.id).toBe('a')
    dock().currentTime = 6
    await settle()
    expect(thumbValue('bar-seek')).toBeCloseTo(0.1)
    expect(seek).not.toHaveBeenCalled()
    slider.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1, button: 0 }))
    expect(seek).toHaveBeenCalledTimes(1)
    expect(seek.mock.calls[0]![0]).toBeCloseTo(0.1)

    // Without a press, the thumb follows the position again.
    dock().currentTime = 7
    await settle()
    expect(thumbValue('bar-seek')).toBe(7)
  })

  it('clears the spinner of a preview that cannot be loaded and shows the sample paused', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const broken = sample('c', { stream_url: URL.createObjectURL(new Blob(['no sound here'])), title: 'Broken' })
    // Without covers the row has its own play control.
    wrapper = mountWith(Page, { assets: [broken], show: { cover: false } }, harness) as VueWrapper
    const rowPlay = document.querySelector<HTMLButtonElement>('[data-asset-item="c"] [data-testid="row-play"]')!
    rowPlay.click()
    await current('c')
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('[AudioPlayer] load error:', expect.anything()), { timeout: 5000 })
    await vi.waitFor(() => expect(dock().isLoading).toBe(false))
    const play = part('bar-play') as HTMLButtonElement
    await vi.waitFor(() => expect(play.querySelector('.animate-spin')).toBeNull())
    expect(play.disabled).toBe(false)
    expect(play.getAttribute('aria-label')).toBe('Играть')
    expect(rowPlay.getAttribute('aria-label')).toBe('Играть')
    expect(dock().isPlaying).toBe(false)
    warn.mockRestore()
  })

  it('ranges the seek slider 0..100 and reads 0:00 while the length is unknown', async () => {
    mountPage()
    await dock().switchToSample(records()[1]!)
    dock().duration = 0
    await current('b')
    expect(part('bar-seek').querySelector('[role="slider"]')!.getAttribute('aria-valuemax')).toBe('100')
    expect(part('bar-duration').textContent?.trim()).toBe('0:00')
  })

  it('reads a length under a second as 0:01, never as an empty file', async () => {
    mountPage()
    await dock().switchToSample(records()[1]!)
    dock().duration = 0.5
    await current('b')
    await vi.waitFor(() => expect(part('bar-duration').textContent?.trim()).toBe('0:01'))
  })
})

describe('keys of the controls', () => {
  const thumb = (slider: string) => part(slider).querySelector<HTMLElement>('[role="slider"]')!
  async function rowMenu(): Promise<HTMLElement> {
    await userEvent.click(document.querySelector<HTMLElement>('[data-asset-item="a"] [data-testid="asset-menu"]')!)
    return vi.waitFor(() => {
      const menu = document.querySelector<HTMLElement>('[role="menu"]')
      expect(menu).not.toBeNull()
      return menu!
    })
  }
  const controls = {
    'the volume slider': async () => thumb('bar-volume'),
    'the seek slider': async () => thumb('bar-seek'),
    'a row menu': rowMenu,
  }
  // From this sample each key would otherwise step to the other one.
  const keys = [
    { key: 'ArrowDown', from: 0 },
    { key: 'ArrowRight', from: 0 },
    { key: 'ArrowUp', from: 1 },
    { key: 'ArrowLeft', from: 1 },
  ]
  const cases = Object.keys(controls).flatMap((control) => keys.map((key) => ({ control: control as keyof typeof controls, ...key })))

  it.each(cases)('$key in $control stays there: no other row plays', async ({ control, key, from }) => {
    mountPage()
    const start = records()[from]!
    await dock().switchToSample(start)
    await current(start.id)
    const target = await controls[control]()
    target.focus()
    await userEvent.keyboard(`{${key}}`)
    expect(dock().currentSample?.id).toBe(start.id)
    expect(dock().isPlaying).toBe(false)
    expect(document.activeElement === target || target.contains(document.activeElement)).toBe(true)
  })

  it('Space on a focused bar button presses that button instead of playing', async () => {
    mountPage()
    await dock().switchToSample(records()[0]!)
    await current('a')
    part('bar-mute').focus()
    await userEvent.keyboard(' ')
    await vi.waitFor(() => expect(dock().isMuted).toBe(true))
    expect(dock().isPlaying).toBe(false)
    expect(dock().isLoading).toBe(false)
  })
})

describe('favourite and download in the bar', () => {
  it('send a signed-out visitor to sign in', async () => {
    mountPage()
    await dock().switchToSample(records()[0]!)
    await current('a')
    part('bar-favorite').click()
    await vi.waitFor(() => expect(harness.router.currentRoute.value.name).toBe('Auth'))
    await harness.router.push('/')
    await dock().switchToSample(records()[0]!)
    await current('a')
    part('bar-download').click()
    await vi.waitFor(() => expect(harness.router.currentRoute.value.name).toBe('Auth'))
    expect(apiClient.POST).not.toHaveBeenCalled()
  })

  it('turn the heart at once with one own request, and download through the page download', async () => {
    await signIn()
    mountPage()
    const requestDownload = vi.spyOn(useSampleStore(), 'requestDownload').mockImplementation(() => {})
    await dock().switchToSample(records()[1]!)
    await current('b')
    const heart = part('bar-favorite')
    heart.click()
    await vi.waitFor(() => expect(heart.getAttribute('aria-pressed')).toBe('true'))
    await vi.waitFor(() => expect(apiClient.POST).toHaveBeenCalledTimes(1))
    part('bar-download').click()
    await vi.waitFor(() => expect(requestDownload).toHaveBeenCalledWith('b', 'Second'))

    await dock().switchToSample(records()[0]!)
    await vi.waitFor(() => expect(part('bar-favorite').getAttribute('aria-pressed')).toBe('false'))
  })
})

describe('navigation', () => {
  it('hides the bar and stops the sound after any navigation, even to the same place', async () => {
    installNavigationHooks(harness.router, { counterId: '', campaignTag: '', goal: '' })
    await harness.router.push('/')
    mountPage()
    document.querySelector<HTMLElement>('[data-asset-item="a"]')!.click()
    await vi.waitFor(() => expect(dock().isPlaying).toBe(true), { timeout: 5000 })
    await harness.router.push('/')
    await vi.waitFor(() => expect(bar()).toBeNull())
    expect(getAudioPlayer().getIsPlaying()).toBe(false)
  })
})
