import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { AudioPlayer, getAudioPlayer } from './audio-player'
import { activatePage, toneUrl } from './test-sound'

const until = async (condition: () => boolean, what: string) => {
  await vi.waitFor(() => expect(condition(), what).toBe(true), { timeout: 5000, interval: 20 })
}

function loaded(player: AudioPlayer): Promise<void> {
  return new Promise((resolve) => player.setOnLoadCallback(resolve))
}

let player: AudioPlayer
beforeAll(activatePage)
afterEach(() => player?.destroy())

describe('the shared player', () => {
  it('is one object for the page', () => {
    player = getAudioPlayer()
    expect(getAudioPlayer()).toBe(player)
  })

  it('plays every sample through one media element and holds only the last one loaded', async () => {
    player = new AudioPlayer()
    const element = player.element
    const [first, second] = [toneUrl(1), toneUrl(2)]
    player.load(first, 'a')
    await loaded(player)
    expect(player.getDuration()).toBeCloseTo(1, 1)

    player.load(second, 'b')
    expect(player.element).toBe(element)
    expect(element.src).toBe(second)
    expect(player.currentSampleId).toBe('b')
    expect(player.getDuration()).toBe(0)
    await loaded(player)
    expect(player.getDuration()).toBeCloseTo(2, 1)

    // The same sample again keeps the sound it holds.
    player.seek(0.5)
    player.load(second, 'b')
    expect(element.currentTime).toBeCloseTo(0.5, 1)
  })

  it('reports the position on animation frames while playing, at once on seek, and the end', async () => {
    player = new AudioPlayer()
    const positions: number[] = []
    const ended = vi.fn()
    player.setCallbacks((seconds) => positions.push(seconds), ended)
    player.setVolume(0)
    // Long enough to outlast slow frames; the end is reached by a seek close to it.
    player.load(toneUrl(10), 'a')
    await loaded(player)

    player.seek(0.25)
    expect(positions).toEqual([0.25])
    player.play()
    await until(() => positions.length > 5, 'position updates')
    expect(player.getIsPlaying()).toBe(true)
    expect(positions.at(-1)!).toBeGreaterThanOrEqual(0.25)
    player.seek(9.8)
    expect(positions.at(-1)).toBe(9.8)
    await until(() => ended.mock.calls.length === 1, 'end of the sound')
    expect(player.getIsPlaying()).toBe(false)
    const count = positions.length
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
    expect(positions).toHaveLength(count)
  })

  it('stops reporting once paused and keeps its volume across sounds', async () => {
    player = new AudioPlayer()
    const positions: number[] = []
    player.setCallbacks((seconds) => positions.push(seconds), null)
    player.setVolume(1.7)
    expect(player.volume).toBe(1)
    player.setVolume(0)
    player.load(toneUrl(3), 'a')
    await loaded(player)
    player.play()
    await until(() => positions.length > 2, 'position updates')
    player.pause()
    const count = positions.length
    // The updates come once a frame while it plays: frames go by without one.
    for (let frame = 0; frame < 5; frame++) await new Promise((resolve) => requestAnimationFrame(resolve))
    expect(positions).toHaveLength(count)

    player.load(toneUrl(1), 'b')
    expect(player.element.volume).toBe(0)
  })

  it('warns about a sound that cannot load and drops it, so the next attempt loads again', async () => {
    player = new AudioPlayer()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const failed = new Promise<void>((resolve) => player.setOnLoadErrorCallback(resolve))
    player.load(URL.createObjectURL(new Blob(['not audio'], { type: 'audio/wav' })), 'a')
    await failed
    expect(warn).toHaveBeenCalledWith('[AudioPlayer] load error:', expect.anything())
    expect(player.currentSampleId).toBeNull()
    expect(player.getIsPlaying()).toBe(false)
    warn.mockRestore()
  })

  it('forgets the sound and callbacks on destroy but keeps the volume', async () => {
    player = new AudioPlayer()
    player.setVolume(0.4)
    player.setCallbacks(() => {}, () => {})
    player.load(toneUrl(1), 'a')
    await loaded(player)
    player.destroy()
    expect(player).toMatchObject({ currentSampleId: null, onTimeUpdate: null, onEnded: null, onLoadCallback: null, volume: 0.4 })
    expect(player.element.hasAttribute('src')).toBe(false)
    expect(player.getDuration()).toBe(0)
    expect(player.getCurrentTime()).toBe(0)
  })
})
