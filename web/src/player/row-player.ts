// A sample row's side of playback: the `RowPlayer` it registers with the dock player, its sound
// in the shared player, its waveform, and how it follows the dock player's state.
import { onBeforeUnmount, onMounted, watch, type Ref } from 'vue'
import { useDockPlayerStore, type RowPlayer } from '@/stores/dock-player'
import type { SampleRecord } from '@/types/records'
import { getAudioPlayer } from './audio-player'
import { LARGE_WAVEFORM, ROW_WAVEFORM, WaveformView } from './waveform'

/**
 * Waveforms are drawn once rows have appeared and the page has not scrolled for this long, so a
 * long list renders its rows first and a scroll that passes rows draws none of theirs.
 */
export const WAVEFORM_BUILD_DELAY_MS = 100
/** How often a load checks whether the sound's length is known yet. */
const LOAD_POLL_MS = 50

// The rows waiting to draw their waveforms, drawn together in one task once the page rests: any
// scroll (of the window or of an element, heard in the capture phase) puts them off again.
const waitingWaveforms = new Set<() => void>()
let restTimer: ReturnType<typeof setTimeout> | undefined
// When the rest ends, unless put off again. A put-off moves only this: every row of a new answer
// and every scroll event puts the drawing off, and the one timer set looks here when it fires.
let restEnds = 0

function putOffWaveforms(): void {
  restEnds = Date.now() + WAVEFORM_BUILD_DELAY_MS
  restTimer ??= setTimeout(restEnded, WAVEFORM_BUILD_DELAY_MS)
}

function restEnded(): void {
  const left = restEnds - Date.now()
  restTimer = left > 0 ? setTimeout(restEnded, left) : undefined
  if (left <= 0) drawWaitingWaveforms()
}

function drawWaitingWaveforms(): void {
  document.removeEventListener('scroll', putOffWaveforms, true)
  const builds = [...waitingWaveforms]
  waitingWaveforms.clear()
  for (const build of builds) build()
}

function drawWaveformAtRest(build: () => void): void {
  if (waitingWaveforms.size === 0) document.addEventListener('scroll', putOffWaveforms, { capture: true, passive: true })
  waitingWaveforms.add(build)
  putOffWaveforms()
}

function cancelWaveform(build: () => void): void {
  if (!waitingWaveforms.delete(build) || waitingWaveforms.size > 0) return
  clearTimeout(restTimer)
  restTimer = undefined
  document.removeEventListener('scroll', putOffWaveforms, true)
}

export interface RowPlayerOptions {
  sample: () => SampleRecord
  showWaveform: () => boolean
  waveformLarge: () => boolean
  /** The row's waveform area; the view is drawn inside it. */
  waveformContainer: Readonly<Ref<HTMLElement | null>>
}

export function useRowPlayer(options: RowPlayerOptions) {
  const dock = useDockPlayerStore()
  const sample = options.sample
  const id = () => sample().id
  // From the row's first load on; a row that never loaded touches no sound.
  let usedPlayer = false
  let view: WaveformView | null = null
  let mounted = false

  const isCurrent = () => dock.currentSample?.id === id()
  const dockVolume = () => (dock.isMuted ? 0 : dock.volume)
  // The shared player may hold another row's sound by now; that one is left alone.
  const holdsOwnSound = () => usedPlayer && getAudioPlayer().currentSampleId === id()
  const isLoaded = () => {
    const player = getAudioPlayer()
    return player.currentSampleId === id() && player.getDuration() > 0
  }

  function onPosition(seconds: number): void {
    dock.takePosition(id(), seconds, getAudioPlayer().getDuration())
    // Only the current sample shows its progress.
    view?.setTime(isCurrent() ? seconds : 0)
  }

  function onEnd(): void {
    dock.takeEnd(id())
    view?.setTime(0)
  }

  async function loadSound(): Promise<void> {
    const url = sample().stream_url
    if (!url) return
    const player = getAudioPlayer()
    if (isLoaded()) {
      usedPlayer = true
      return
    }
    dock.setLoading(true)
    usedPlayer = true
    const sampleId = id()
    player.load(url, sampleId)
    player.setCallbacks(onPosition, onEnd)
    await new Promise<void>((resolve) => {
      // Ends when the length is known, or when the sound is gone (a load error, another row's load).
      const finish = () => {
        clearInterval(polling)
        if (player.onLoadCallback === finish) player.setOnLoadCallback(null)
        if (player.onLoadError === finish) player.setOnLoadErrorCallback(null)
        resolve()
      }
      const settled = () => player.getDuration() > 0 || player.currentSampleId !== sampleId
      const polling = setInterval(() => {
        if (settled()) finish()
      }, LOAD_POLL_MS)
      player.setOnLoadCallback(finish)
      player.setOnLoadErrorCallback(finish)
      if (settled()) finish()
    })
    dock.setLoading(false)
  }

  function startPlayback(): void {
    // A sound that failed to load is not there to play; the dock stays paused.
    if (!holdsOwnSound()) return
    const player = getAudioPlayer()
    player.setVolume(dockVolume())
    player.setCallbacks(onPosition, onEnd)
    player.play()
    dock.takeStart(sample(), player.getDuration())
  }

  function pauseSound(): void {
    if (holdsOwnSound()) getAudioPlayer().pause()
    dock.takePause(id())
  }

  function releaseSound(): void {
    if (holdsOwnSound()) getAudioPlayer().destroy()
  }

  function destroyView(): void {
    view?.destroy()
    view = null
  }

  const rowPlayer: RowPlayer = {
    async play() {
      await loadSound()
      startPlayback()
    },
    pause: pauseSound,
    async toggle() {
      await loadSound()
      if (!holdsOwnSound()) return
      if (getAudioPlayer().getIsPlaying()) pauseSound()
      else startPlayback()
    },
    seek(seconds) {
      if (holdsOwnSound()) getAudioPlayer().seek(seconds)
      view?.setTime(seconds)
    },
    setVolume(level) {
      if (holdsOwnSound()) getAudioPlayer().setVolume(level)
    },
    destroy() {
      releaseSound()
      destroyView()
    },
    isPlaying: () => holdsOwnSound() && getAudioPlayer().getIsPlaying(),
  }

  /**
   * Loads the row's sound ahead of a click. The player's one sound is left alone while it is the
   * current sample's, whether loading, playing or paused: the user chose that one.
   */
  async function prepare(): Promise<void> {
    if (!sample().stream_url || isLoaded()) return
    const current = dock.currentSample
    if (current && getAudioPlayer().currentSampleId === current.id) return
    await loadSound()
  }

  function buildWaveform(): void {
    const container = options.waveformContainer.value
    const peaks = sample().waveform_peaks
    if (!mounted || !options.showWaveform() || !peaks?.length || !container) return
    // A row reused for another sample draws into the view it has, while it is in the same place.
    if (view?.container === container) {
      view.load(peaks, sample().duration_seconds ?? 0)
      return
    }
    destroyView()
    view = new WaveformView({
      container,
      ...(options.waveformLarge() ? LARGE_WAVEFORM : ROW_WAVEFORM),
    })
    view.onReady(() => {
      dock.takeLength(id(), sample().duration_seconds ?? 0)
    })
    view.load(peaks, sample().duration_seconds ?? 0)
  }

  function scheduleWaveform(): void {
    drawWaveformAtRest(buildWaveform)
  }

  watch(
    () => sample().waveform_peaks,
    (peaks) => {
      if (mounted && !view && peaks?.length && options.showWaveform()) scheduleWaveform()
    },
  )

  // A row that shows another sample (a list reuses its rows) moves its registration with it, lets
  // the other sample's sound go as an unmounted row would, and draws the new waveform, once the
  // row has stayed with the sample a moment, so a scroll that passes rows draws none.
  watch(id, (next, previous) => {
    if (!mounted) return
    dock.unregisterPlayer(previous)
    dock.registerPlayer(next, rowPlayer)
    if (usedPlayer && getAudioPlayer().currentSampleId === previous) getAudioPlayer().destroy()
    usedPlayer = false
    // The other sample's bars go at once; the new ones come once the row has stayed.
    view?.load([], 0)
    scheduleWaveform()
  })

  watch(
    () => dock.currentSample?.id,
    (currentId) => {
      if (!usedPlayer) return
      if (currentId === id()) {
        if (holdsOwnSound()) getAudioPlayer().setVolume(dockVolume())
        return
      }
      if (holdsOwnSound()) getAudioPlayer().pause()
      // A row that is no longer current shows no progress.
      view?.setTime(0)
    },
  )

  watch(
    () => dock.isPlaying,
    async (playing) => {
      if (!isCurrent() || !usedPlayer) return
      const soundPlays = rowPlayer.isPlaying()
      if (playing && !soundPlays && dock.getCurrentPlayer() === rowPlayer) await rowPlayer.play()
      else if (!playing && soundPlays) getAudioPlayer().pause()
    },
  )

  onMounted(() => {
    mounted = true
    dock.registerPlayer(id(), rowPlayer)
    scheduleWaveform()
  })

  onBeforeUnmount(() => {
    mounted = false
    cancelWaveform(buildWaveform)
    dock.unregisterPlayer(id())
    releaseSound()
    destroyView()
  })

  return { rowPlayer, prepare }
}
