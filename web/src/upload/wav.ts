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

/** The audio as a WAV file: a "fmt " chunk for 16-bit integer PCM, then the interleaved samples. */
export function encodeWav(audio: DecodedAudio): Blob {
  const channels = audio.numberOfChannels
  const frames = audio.length
  const dataBytes = frames * channels * BYTES_PER_SAMPLE
  const buffer = new ArrayBuffer(HEADER_BYTES + dataBytes)
  const view = new DataView(buffer)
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
  view.setUint32(24, audio.sampleRate, true)
  view.setUint32(28, audio.sampleRate * channels * BYTES_PER_SAMPLE, true)
  view.setUint16(32, channels * BYTES_PER_SAMPLE, true)
  view.setUint16(34, 16, true)
  ascii(36, 'data')
  view.setUint32(40, dataBytes, true)

  const channelData = Array.from({ length: channels }, (_, c) => audio.getChannelData(c))
  let offset = HEADER_BYTES
  for (let frame = 0; frame < frames; frame++) {
    for (const samples of channelData) {
      view.setInt16(offset, toPcm16(samples[frame]!), true)
      offset += BYTES_PER_SAMPLE
    }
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
export async function reencodeToWav(file: File, mode: ReencodeMode): Promise<File> {
  if (mode === 'wav-only' && !isWavFile(file)) return file
  let context: AudioContext | null = null
  try {
    context = mode === 'wav-only' ? new AudioContext({ sampleRate: WAV_ONLY_RATE }) : new AudioContext()
    const decoded = await context.decodeAudioData(await file.arrayBuffer())
    return new File([encodeWav(decoded)], file.name, { type: 'audio/wav' })
  } catch {
    return file
  } finally {
    await context?.close().catch(() => undefined)
  }
}
