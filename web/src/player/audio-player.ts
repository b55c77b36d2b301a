// The page's one preview player. Every row's sound streams through the same media element, so
// at most one preview exists at a time and loading another sample ends the one before it.

type TimeCallback = (seconds: number) => void

const clamp01 = (level: number) => Math.min(1, Math.max(0, level))

export class AudioPlayer {
  /** The media element every sound plays through; one for the player's whole life. */
  readonly element: HTMLAudioElement
  /** The sample whose sound the player holds. */
  currentSampleId: string | null = null
  onTimeUpdate: TimeCallback | null = null
  onEnded: (() => void) | null = null
  onLoadCallback: (() => void) | null = null
  /** Called when the held sound cannot be loaded; the player has dropped it by then. */
  onLoadError: (() => void) | null = null
  /** Given to every sound; kept across sounds. */
  volume = 1
  timeUpdateFrameId: number | null = null
  private hasSound = false

  constructor() {
    const element = new Audio()
    element.preload = 'auto'
    this.element = element
    element.addEventListener('loadedmetadata', () => {
      if (this.hasSound) this.onLoadCallback?.()
    })
    element.addEventListener('playing', () => {
      if (this.hasSound) this.startTimeUpdate()
    })
    element.addEventListener('ended', () => {
      if (!this.hasSound) return
      this.stopTimeUpdate()
      this.onEnded?.()
    })
    element.addEventListener('error', () => {
      if (!this.hasSound) return
      console.warn('[AudioPlayer] load error:', element.error)
      // Dropped, so that the next attempt for the same sample loads it afresh.
      this.stopTimeUpdate()
      this.unloadSound()
      this.currentSampleId = null
      this.onLoadError?.()
    })
  }

  load(url: string, sampleId: string): void {
    if (this.hasSound && this.currentSampleId === sampleId) return
    this.stopTimeUpdate()
    this.unloadSound()
    this.element.volume = this.volume
    this.element.src = url
    this.element.load()
    this.hasSound = true
    this.currentSampleId = sampleId
  }

  play(): void {
    if (!this.hasSound) return
    this.element.play().catch((cause: unknown) => {
      // A pause or a new load before playback began interrupts the request; that is no fault.
      if (cause instanceof DOMException && cause.name === 'AbortError') return
      console.warn('[AudioPlayer] play failed:', cause)
    })
  }

  pause(): void {
    if (this.hasSound) this.element.pause()
    this.stopTimeUpdate()
  }

  seek(seconds: number): void {
    if (this.hasSound) this.element.currentTime = seconds
    this.onTimeUpdate?.(seconds)
  }

  setVolume(level: number): void {
    this.volume = clamp01(level)
    if (this.hasSound) this.element.volume = this.volume
  }

  getCurrentTime(): number {
    return this.hasSound ? this.element.currentTime : 0
  }

  getDuration(): number {
    const length = this.element.duration
    return this.hasSound && Number.isFinite(length) && length > 0 ? length : 0
  }

  getIsPlaying(): boolean {
    return this.hasSound && !this.element.paused && !this.element.ended
  }

  setCallbacks(onTimeUpdate: TimeCallback | null, onEnded: (() => void) | null): void {
    this.onTimeUpdate = onTimeUpdate
    this.onEnded = onEnded
  }

  setOnLoadCallback(callback: (() => void) | null): void {
    this.onLoadCallback = callback
  }

  setOnLoadErrorCallback(callback: (() => void) | null): void {
    this.onLoadError = callback
  }

  destroy(): void {
    this.stopTimeUpdate()
    this.unloadSound()
    this.currentSampleId = null
    this.onTimeUpdate = null
    this.onEnded = null
    this.onLoadCallback = null
    this.onLoadError = null
  }

  startTimeUpdate(): void {
    this.stopTimeUpdate()
    const tick = () => {
      this.timeUpdateFrameId = null
      if (!this.getIsPlaying() || !this.onTimeUpdate) return
      this.onTimeUpdate(this.getCurrentTime())
      this.timeUpdateFrameId = requestAnimationFrame(tick)
    }
    this.timeUpdateFrameId = requestAnimationFrame(tick)
  }

  stopTimeUpdate(): void {
    if (this.timeUpdateFrameId !== null) cancelAnimationFrame(this.timeUpdateFrameId)
    this.timeUpdateFrameId = null
  }

  private unloadSound(): void {
    if (!this.hasSound) return
    this.hasSound = false
    this.element.pause()
    // Without a source the element lets go of the stream and fires no error.
    this.element.removeAttribute('src')
    this.element.load()
  }
}

let shared: AudioPlayer | null = null

/** The page's player, created on first use and never replaced. */
export function getAudioPlayer(): AudioPlayer {
  shared ??= new AudioPlayer()
  return shared
}
