// Re-encoding in the page: audio decoded by the browser is written back as 16-bit PCM WAV, so the
// service receives one plain format whatever bit depth, sample format or rate the file had.

/** Decoded audio as an audio context delivers it (an `AudioBuffer` is one). */
export interface DecodedAudio {
  readonly numberOfChannels: number
  readonly sampleRate: number
  /** Frames per channel. */
  readonly length: number
  getChannelData(channel: number): Float32Array
}

const HEADER_BYTES = 44
const BYTES_PER_SAMPLE = 2

/** A float sample as signed 16 bits: 1.0 gives 32767, −1.0 gives −32768, NaN gives 0. */
export function toPcm16(sample: number): number {
  const scaled = Math.min(32767, Math.max(-32768, sample * 32768))
  // `|| 0` turns NaN, and the −0 of tiny negative samples, into 0.
  return Math.trunc(scaled) || 0
}

function writeHeader(view: DataView, channels: number, sampleRate: number, dataBytes: number): void {
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i))
  }
  ascii(0, 'RIFF')
  view.setUint32(4, 36 + dataBytes, true)
  ascii(8, 'WAVE')
  ascii(12, 'fmt ')
  view.setUint32(16, 16, true)
  view.setUint16(20, 1, true)
  view.setUint16(22, channels, true)
  view.setUint32(24, sampleRate, true)
  view.setUint32(28, sampleRate * channels * BYTES_PER_SAMPLE, true)
  view.setUint16(32, channels * BYTES_PER_SAMPLE, true)
  view.setUint16(34, 16, true)
  ascii(36, 'data')
  view.setUint32(40, dataBytes, true)
}

/** The WAV file of `audio` laid out in memory, and a writer of its samples from one frame up to another. */
function wavLayout(audio: DecodedAudio) {
  const channels = audio.numberOfChannels
  const dataBytes = audio.length * channels * BYTES_PER_SAMPLE
  const buffer = new ArrayBuffer(HEADER_BYTES + dataBytes)
  const view = new DataView(buffer)
  writeHeader(view, channels, audio.sampleRate, dataBytes)
  const channelData = Array.from({ length: channels }, (_, c) => audio.getChannelData(c))
  const writeFrames = (from: number, to: number) => {
    let offset = HEADER_BYTES + from * channels * BYTES_PER_SAMPLE
    for (let frame = from; frame < to; frame++) {
      for (const samples of channelData) {
        view.setInt16(offset, toPcm16(samples[frame]!), true)
        offset += BYTES_PER_SAMPLE
      }
    }
  }
  return { buffer, writeFrames }
}

/** The audio as a WAV file: a "fmt " chunk for 16-bit integer PCM, then the interleaved samples. */
export function encodeWav(audio: DecodedAudio): Blob {
  const { buffer, writeFrames } = wavLayout(audio)
  writeFrames(0, audio.length)
  return new Blob([buffer], { type: 'audio/wav' })
}

/** Frames written between two pauses of the sliced encoding: a few milliseconds of work. */
export const ENCODE_SLICE_FRAMES = 1 << 17

/** Hears how much of a re-encoding is done, from 0 to 1. */
export type EncodeProgress = (share: number) => void

const pause = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

/**
 * As `encodeWav`, a slice of frames at a time with a pause after each, in which the page answers
 * input, draws and runs its timers: a file of many minutes never holds the page.
 */
export async function encodeWavInSlices(audio: DecodedAudio, onProgress?: EncodeProgress): Promise<Blob> {
  const { buffer, writeFrames } = wavLayout(audio)
  for (let from = 0; from < audio.length; from += ENCODE_SLICE_FRAMES) {
    const to = Math.min(audio.length, from + ENCODE_SLICE_FRAMES)
    writeFrames(from, to)
    onProgress?.(to / audio.length)
    await pause()
  }
  return new Blob([buffer], { type: 'audio/wav' })
}

/**
 * "wav-only" (artist wizard): only WAV files are re-encoded, resampled to 44100 Hz.
 * "every-file" (administration wizard): every file, at the audio output's own rate.
 */
export type ReencodeMode = 'wav-only' | 'every-file'

const WAV_ONLY_RATE = 44100

export function isWavFile(file: File): boolean {
  return file.type === 'audio/wav' || file.name.toLowerCase().endsWith('.wav')
}

/**
 * The file as 16-bit PCM WAV, or the file itself when the mode leaves it alone or anything on the
 * way fails (the browser can't decode it, for one): such a file is uploaded as chosen.
 */
export async function reencodeToWav(file: File, mode: ReencodeMode, onProgress?: EncodeProgress): Promise<File> {
  if (mode === 'wav-only' && !isWavFile(file)) return file
  let context: AudioContext | null = null
  try {
    context = mode === 'wav-only' ? new AudioContext({ sampleRate: WAV_ONLY_RATE }) : new AudioContext()
    const decoded = await context.decodeAudioData(await file.arrayBuffer())
    return new File([await encodeWavInSlices(decoded, onProgress)], file.name, { type: 'audio/wav' })
  } catch {
    return file
  } finally {
    await context?.close().catch(() => undefined)
  }
}
