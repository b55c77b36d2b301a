// The current sample of the page and its play state. The sounds belong to the sample rows; the
// store reaches them only through the `RowPlayer` each row registers under its sample id.
import { defineStore } from 'pinia'
import { nextTick, ref } from 'vue'
import { useLocalStorage } from '@vueuse/core'
import { registerDockPlayerReset } from '@/router/hooks'
import type { SampleRecord } from '@/types/records'

// Rows implement it and register it here; the store knows rows only through it.
/** What a sample row hands the dock player so that the bar can drive the row's sound. */
export interface RowPlayer {
  /** Loads the sound when needed and starts it; resolves once playback has started. */
  play(): Promise<void>
  /** Pauses the sound. */
  pause(): void
  /** Loads the sound when needed, then pauses it when it plays, else plays it. */
  toggle(): Promise<void>
  /** Moves the sound and the waveform's progress to that position. */
  seek(seconds: number): void
  /** Sets the sound's level, clamped to 0..1. */
  setVolume(level: number): void
  /** Frees the row's sound and waveform view. */
  destroy(): void
  /** Whether the row's sound is playing. */
  isPlaying(): boolean
}

export const VOLUME_KEY = 'dock-player-volume'
export const MUTED_KEY = 'dock-player-muted'

export const useDockPlayerStore = defineStore('dock-player', () => {
  const currentSample = ref<SampleRecord | null>(null)
  const isPlaying = ref(false)
  const isLoading = ref(false)
  const currentTime = ref(0)
  const duration = ref(0)
  // Missing keys get their defaults written at once; other windows' changes are taken over.
  const volume = useLocalStorage(VOLUME_KEY, 1)
  const isMuted = useLocalStorage(MUTED_KEY, false)

  const players = new Map<string, RowPlayer>()
  let sampleList: SampleRecord[] = []

  const effectiveVolume = () => (isMuted.value ? 0 : volume.value)

  function getCurrentPlayer(): RowPlayer | null {
    const sample = currentSample.value
    return (sample && players.get(sample.id)) || null
  }

  async function togglePlay(): Promise<void> {
    // A list builds only the rows near its view; the row of a sample that just became current
    // is built, and registers, in the next render.
    if (!getCurrentPlayer()) await nextTick()
    await getCurrentPlayer()?.toggle()
  }

  function seek(seconds: number): void {
    getCurrentPlayer()?.seek(seconds)
  }

  function setVolume(level: number): void {
    volume.value = level
    getCurrentPlayer()?.setVolume(effectiveVolume())
  }

  function toggleMute(): void {
    isMuted.value = !isMuted.value
    getCurrentPlayer()?.setVolume(effectiveVolume())
  }

  function registerPlayer(sampleId: string, player: RowPlayer): void {
    players.set(sampleId, player)
    if (currentSample.value?.id === sampleId) player.setVolume(effectiveVolume())
  }

  function unregisterPlayer(sampleId: string): void {
    players.delete(sampleId)
  }

  // One failing player must not keep the others playing.
  function pauseAll(): void {
    for (const player of players.values()) {
      try {
        player.pause()
      } catch {
        // ignored: the rest still pause
      }
    }
  }

  async function switchToSample(sample: SampleRecord): Promise<void> {
    if (currentSample.value && currentSample.value.id === sample.id) return
    pauseAll()
    isPlaying.value = false
    currentTime.value = 0
    currentSample.value = sample
    const player = players.get(sample.id)
    if (player) {
      player.seek(0)
      player.setVolume(effectiveVolume())
    }
  }

  function reset(): void {
    pauseAll()
    isPlaying.value = false
    currentSample.value = null
    currentTime.value = 0
    duration.value = 0
  }

  // What the rows report of their sounds; only the current sample's report reaches the bar.
  const isCurrentSample = (sampleId: string) => currentSample.value?.id === sampleId

  /** The row's sound reached `seconds` of `length`. */
  function takePosition(sampleId: string, seconds: number, length: number): void {
    if (!isCurrentSample(sampleId)) return
    currentTime.value = seconds
    duration.value = length
  }

  /** The row's sound has started, `length` seconds long. */
  function takeStart(sample: SampleRecord, length: number): void {
    if (!isCurrentSample(sample.id)) return
    isPlaying.value = true
    currentSample.value = sample
    duration.value = length
  }

  /** The row's sound has paused. */
  function takePause(sampleId: string): void {
    if (isCurrentSample(sampleId)) isPlaying.value = false
  }

  /** The row's sound has played to its end. */
  function takeEnd(sampleId: string): void {
    if (!isCurrentSample(sampleId)) return
    isPlaying.value = false
    currentTime.value = 0
  }

  /** The row knows its sample's length (its waveform is ready). */
  function takeLength(sampleId: string, length: number): void {
    if (isCurrentSample(sampleId) && length > 0) duration.value = length
  }

  function setLoading(loading: boolean): void {
    isLoading.value = loading
  }

  function setSampleList(samples: SampleRecord[]): void {
    sampleList = samples
  }

  function nextSample(direction: 1 | -1): void {
    if (sampleList.length === 0) return
    const currentId = currentSample.value?.id
    const found = currentId === undefined ? -1 : sampleList.findIndex((sample) => sample.id === currentId)
    const target = found === -1 ? (direction === 1 ? 0 : sampleList.length - 1) : found + direction
    const next = sampleList[target]
    if (next) void switchToSample(next)
  }

  async function playSample(sample: SampleRecord): Promise<void> {
    await switchToSample(sample)
    await togglePlay()
  }

  registerDockPlayerReset(reset)

  return {
    currentSample,
    isPlaying,
    isLoading,
    currentTime,
    duration,
    volume,
    isMuted,
    getCurrentPlayer,
    togglePlay,
    seek,
    setVolume,
    toggleMute,
    registerPlayer,
    unregisterPlayer,
    switchToSample,
    reset,
    setSampleList,
    takePosition,
    takeStart,
    takePause,
    takeEnd,
    takeLength,
    setLoading,
    nextSample,
    playSample,
  }
})
