import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import { defineComponent, nextTick, toRaw } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { installNavigationHooks } from '@/router/hooks'
import type { RowPlayer } from './dock-player'
import type { SampleRecord } from '@/types/records'
import { MUTED_KEY, VOLUME_KEY, useDockPlayerStore } from './dock-player'

const sample = (id: string) => ({ id, title: id }) as SampleRecord
const list = ['a', 'b', 'c'].map(sample)

function fakePlayer(): { [K in keyof RowPlayer]: Mock<RowPlayer[K]> } {
  return {
    play: vi.fn(async () => {}),
    pause: vi.fn<() => void>(),
    toggle: vi.fn(async () => {}),
    seek: vi.fn<(seconds: number) => void>(),
    setVolume: vi.fn<(level: number) => void>(),
    destroy: vi.fn<() => void>(),
    isPlaying: vi.fn(() => false),
  }
}

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

describe('switching samples', () => {
  it('pauses every player, shows the new sample paused at 0 and readies its player without playing', async () => {
    const store = useDockPlayerStore()
    const [first, second] = [fakePlayer(), fakePlayer()]
    first.pause.mockImplementation(() => {
      throw new Error('broken')
    })
    store.registerPlayer('a', first)
    store.registerPlayer('b', second)
    store.isPlaying = true
    store.currentTime = 12
    store.duration = 30

    await store.switchToSample(list[1]!)
    expect(second.pause).toHaveBeenCalled()
    expect(store).toMatchObject({ isPlaying: false, currentTime: 0, duration: 30 })
    expect(store.currentSample?.id).toBe('b')
    expect(second.seek).toHaveBeenCalledWith(0)
    expect(second.setVolume).toHaveBeenCalledWith(1)
    expect(second.play).not.toHaveBeenCalled()
    expect(second.toggle).not.toHaveBeenCalled()
  })

  it('changes nothing when the sample is current already, keeping the first record object', async () => {
    const store = useDockPlayerStore()
    const player = fakePlayer()
    store.registerPlayer('a', player)
    const firstRecord = sample('a')
    await store.switchToSample(firstRecord)
    player.seek.mockClear()
    store.isPlaying = true

    await store.switchToSample(sample('a'))
    expect(player.pause).toHaveBeenCalledTimes(1)
    expect(player.seek).not.toHaveBeenCalled()
    expect(store.isPlaying).toBe(true)
    expect(toRaw(store.currentSample)).toBe(firstRecord)
  })

  it('plays a sample by switching to it and toggling its player', async () => {
    const store = useDockPlayerStore()
    const player = fakePlayer()
    store.registerPlayer('c', player)
    await store.playSample(list[2]!)
    expect(store.currentSample?.id).toBe('c')
    expect(player.toggle).toHaveBeenCalledTimes(1)
  })

  it('lets the later of two registrations under one id win, and either unregistering removes it', async () => {
    const store = useDockPlayerStore()
    const [early, late] = [fakePlayer(), fakePlayer()]
    store.registerPlayer('a', early)
    store.registerPlayer('a', late)
    await store.switchToSample(list[0]!)
    expect(store.getCurrentPlayer()).toBe(late)
    store.unregisterPlayer('a')
    expect(store.getCurrentPlayer()).toBeNull()
    await store.togglePlay()
    store.seek(3)
    expect(late.toggle).not.toHaveBeenCalled()
  })

  it('plays a sample whose row is built only in the render after it became current', async () => {
    const store = useDockPlayerStore()
    const player = fakePlayer()
    // A long list builds the row of a far-off sample once that sample is current.
    const stop = store.$subscribe(() => {
      if (store.currentSample?.id === 'c') void nextTick(() => store.registerPlayer('c', player))
    })
    await store.playSample(list[2]!)
    stop()
    expect(player.toggle).toHaveBeenCalledTimes(1)
  })
})

describe('previous and next', () => {
  it.each([
    { current: null, direction: 1, lands: 'a' },
    { current: null, direction: -1, lands: 'c' },
    { current: 'x', direction: 1, lands: 'a' },
    { current: 'x', direction: -1, lands: 'c' },
    { current: 'a', direction: 1, lands: 'b' },
    { current: 'b', direction: -1, lands: 'a' },
    { current: 'c', direction: 1, lands: 'c' },
    { current: 'a', direction: -1, lands: 'a' },
  ] as const)('from $current by $direction lands on $lands, without playing', async ({ current, direction, lands }) => {
    const store = useDockPlayerStore()
    const player = fakePlayer()
    for (const record of list) store.registerPlayer(record.id, player)
    store.setSampleList(list)
    if (current) await store.switchToSample(sample(current))
    store.nextSample(direction)
    await nextTick()
    expect(store.currentSample?.id).toBe(lands)
    expect(player.toggle).not.toHaveBeenCalled()
  })

  it('does nothing with an empty list', () => {
    const store = useDockPlayerStore()
    store.nextSample(1)
    expect(store.currentSample).toBeNull()
  })
})

describe('volume and mute', () => {
  it('writes the defaults on a fresh profile and reads what was stored', () => {
    useDockPlayerStore()
    expect(localStorage.getItem(VOLUME_KEY)).toBe('1')
    expect(localStorage.getItem(MUTED_KEY)).toBe('false')

    localStorage.setItem(VOLUME_KEY, '0.45')
    localStorage.setItem(MUTED_KEY, 'yes')
    setActivePinia(createPinia())
    const store = useDockPlayerStore()
    expect(store.volume).toBe(0.45)
    expect(store.isMuted).toBe(false)
  })

  it('gives the current player 0 while muted, keeps the level, and stores every change', async () => {
    const store = useDockPlayerStore()
    const player = fakePlayer()
    store.registerPlayer('a', player)
    await store.switchToSample(list[0]!)
    store.setVolume(0.3)
    store.toggleMute()
    expect(player.setVolume).toHaveBeenLastCalledWith(0)
    expect(store.volume).toBe(0.3)
    store.setVolume(0.2)
    expect(player.setVolume).toHaveBeenLastCalledWith(0)
    store.toggleMute()
    expect(player.setVolume).toHaveBeenLastCalledWith(0.2)
    await nextTick()
    expect(localStorage.getItem(VOLUME_KEY)).toBe('0.2')
    expect(localStorage.getItem(MUTED_KEY)).toBe('false')
  })

  it('gives a player registered for the current sample the muted level at once', async () => {
    localStorage.setItem(MUTED_KEY, 'true')
    const store = useDockPlayerStore()
    await store.switchToSample(list[0]!)
    const player = fakePlayer()
    store.registerPlayer('a', player)
    expect(player.setVolume).toHaveBeenCalledWith(0)
  })
})

describe('reset', () => {
  it('pauses every player, also past one that throws, and hides the bar', async () => {
    const store = useDockPlayerStore()
    const [broken, fine] = [fakePlayer(), fakePlayer()]
    broken.pause.mockImplementation(() => {
      throw new Error('broken')
    })
    store.registerPlayer('a', broken)
    store.registerPlayer('b', fine)
    await store.switchToSample(list[1]!)
    Object.assign(store, { isPlaying: true, currentTime: 4, duration: 9 })
    fine.pause.mockClear()

    store.reset()
    expect(fine.pause).toHaveBeenCalledTimes(1)
    expect(store).toMatchObject({ currentSample: null, isPlaying: false, currentTime: 0, duration: 0 })
  })
})

describe('navigation', () => {
  it('hides the bar after every settled navigation, also a repeated one and a query-only one', async () => {
    const page = defineComponent({ render: () => null })
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component: page },
        { path: '/search', component: page },
      ],
    })
    installNavigationHooks(router, { counterId: '', campaignTag: '', goal: '' })
    const store = useDockPlayerStore()
    for (const target of ['/search', '/search', '/search?q=kick', '/']) {
      await store.switchToSample(list[0]!)
      await router.push(target)
      expect(store.currentSample, target).toBeNull()
    }
  })
})
