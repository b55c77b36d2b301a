// The current sample of the page and its play state. The sounds belong to the sample rows; the
// store reaches them only through the `RowPlayer` each row registers under its sample id.
import { defineStore } from 'pinia'
import { nextTick, ref } from 'vue'
import { useLocalStorage } from '@vueuse/core'
import { registerDockPlayerReset } from '@/router/hooks'
import type { RowPlayer } from '@/player/row-player'
import type { SampleRecord } from '@/types/records'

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
    nextSample,
    playSample,
  }
})
