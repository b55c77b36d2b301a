// Re-encoding in the page: audio decoded by the browser is written back as 16-bit PCM WAV, so the
// service receives one plain format whatever bit depth, sample format or rate the file had.
import { readPcmWavFormat, transcodedBytes, transcodePcmWav } from './pcm-wav'
import { BYTES_PER_SAMPLE, toPcm16, WAV_HEADER_BYTES, writeWavHeader } from './wav-format'

/** Decoded audio as an audio context delivers it (an `AudioBuffer` is one). */
export interface DecodedAudio {
  readonly numberOfChannels: number
  readonly sampleRate: number
  /** Frames per channel. */
  readonly length: number
  getChannelData(channel: number): Float32Array
}

export { toPcm16 } from './wav-format'

/** The WAV file of `audio` laid out in memory, and a writer of its samples from one frame up to another. */
function wavLayout(audio: DecodedAudio) {
  const channels = audio.numberOfChannels
  const dataBytes = audio.length * channels * BYTES_PER_SAMPLE
  const buffer = new ArrayBuffer(WAV_HEADER_BYTES + dataBytes)
  const view = new DataView(buffer)
  writeWavHeader(view, channels, audio.sampleRate, dataBytes)
  const channelData = Array.from({ length: channels }, (_, c) => audio.getChannelData(c))
  const writeFrames = (from: number, to: number) => {
    let offset = WAV_HEADER_BYTES + from * channels * BYTES_PER_SAMPLE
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

/** The rate a re-encoding writes at: the audio output's own is known only from an audio context. */
async function targetRate(mode: ReencodeMode): Promise<number> {
  if (mode === 'wav-only') return WAV_ONLY_RATE
  const probe = new AudioContext()
  try {
    return probe.sampleRate
  } finally {
    await probe.close().catch(() => undefined)
  }
}

/**
 * The size of the file that `reencodeToWav` will answer, known before any sample is decoded: the
 * file's own when the mode leaves it alone, a PCM WAV's from its header; null when only decoding
 * would tell.
 */
export async function reencodedBytes(file: File, mode: ReencodeMode): Promise<number | null> {
  if (mode === 'wav-only' && !isWavFile(file)) return file.size
  try {
    const format = await readPcmWavFormat(file)
    return format ? transcodedBytes(format, await targetRate(mode)) : null
  } catch {
    return null
  }
}

/**
 * The file as 16-bit PCM WAV, or the file itself when the mode leaves it alone or anything on the
 * way fails (the browser can't decode it, for one): such a file is uploaded as chosen. A PCM WAV is
 * read by our own reader in slices; anything else goes through the browser's decoder.
 */
export async function reencodeToWav(file: File, mode: ReencodeMode, onProgress?: EncodeProgress): Promise<File> {
  if (mode === 'wav-only' && !isWavFile(file)) return file
  onProgress?.(0)
  try {
    const format = await readPcmWavFormat(file)
    if (format !== null) return new File([await transcodePcmWav(file, format, await targetRate(mode), onProgress)], file.name, { type: 'audio/wav' })
  } catch {
    return file
  }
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
