// A PCM WAV re-encoded without the browser's audio decoder: its samples are read a block at a
// time, resampled when the rate differs and written as 16-bit, in slices of a few milliseconds,
// so that a file of hundreds of megabytes never holds the page. Its header tells the size of the
// result before any sample is read.
import { toPcm16, WAV_HEADER_BYTES, writeWavHeader } from './wav-format'

/** Where the samples of a plain PCM WAV lie and how they are written. */
export interface PcmWavFormat {
  channels: number
  sampleRate: number
  bitsPerSample: number
  float: boolean
  dataOffset: number
  /** Whole frames in the data chunk (a chunk cut short by the end of the file counts what is there). */
  frames: number
}

const WAVE_FORMAT_PCM = 1
const WAVE_FORMAT_FLOAT = 3
const WAVE_FORMAT_EXTENSIBLE = 0xfffe
/** A header with more chunks than this before its samples is not one this reader takes. */
const MAX_CHUNKS = 64

async function bytesAt(file: Blob, offset: number, length: number): Promise<DataView> {
  return new DataView(await file.slice(offset, offset + length).arrayBuffer())
}

const ascii = (view: DataView, offset: number) => String.fromCharCode(...Array.from({ length: 4 }, (_, i) => view.getUint8(offset + i)))

function supported(float: boolean, bits: number): boolean {
  return float ? bits === 32 || bits === 64 : bits === 8 || bits === 16 || bits === 24 || bits === 32
}

/** The layout of a PCM (integer or float) WAV, or null for anything else (compressed, broken). */
export async function readPcmWavFormat(file: Blob): Promise<PcmWavFormat | null> {
  if (file.size < 12) return null
  const riff = await bytesAt(file, 0, 12)
  if (ascii(riff, 0) !== 'RIFF' || ascii(riff, 8) !== 'WAVE') return null
  let format: Omit<PcmWavFormat, 'dataOffset' | 'frames'> | null = null
  let offset = 12
  for (let chunk = 0; chunk < MAX_CHUNKS && offset + 8 <= file.size; chunk++) {
    const head = await bytesAt(file, offset, 8)
    const id = ascii(head, 0)
    const size = head.getUint32(4, true)
    if (id === 'fmt ') {
      if (size < 16) return null
      const fmt = await bytesAt(file, offset + 8, Math.min(size, 40))
      let tag = fmt.getUint16(0, true)
      if (tag === WAVE_FORMAT_EXTENSIBLE && fmt.byteLength >= 26) tag = fmt.getUint16(24, true)
      const channels = fmt.getUint16(2, true)
      const sampleRate = fmt.getUint32(4, true)
      const bitsPerSample = fmt.getUint16(14, true)
      const float = tag === WAVE_FORMAT_FLOAT
      if ((tag !== WAVE_FORMAT_PCM && !float) || channels === 0 || sampleRate === 0 || !supported(float, bitsPerSample)) return null
      format = { channels, sampleRate, bitsPerSample, float }
    } else if (id === 'data') {
      if (format === null) return null
      const dataOffset = offset + 8
      const frameBytes = format.channels * (format.bitsPerSample / 8)
      const frames = Math.floor(Math.min(size, file.size - dataOffset) / frameBytes)
      return { ...format, dataOffset, frames }
    }
    offset += 8 + size + (size & 1)
  }
  return null
}

/** Frames of the result at `rate`. */
export function resampledFrames(format: PcmWavFormat, rate: number): number {
  return format.sampleRate === rate ? format.frames : Math.round((format.frames * rate) / format.sampleRate)
}

/** Bytes of the 16-bit WAV that `transcodePcmWav` writes at `rate`. */
export function transcodedBytes(format: PcmWavFormat, rate: number): number {
  return WAV_HEADER_BYTES + resampledFrames(format, rate) * format.channels * 2
}

/** A sample reader for one bit depth: the sample at a byte offset, as a float in −1…1. */
function sampleReader(format: PcmWavFormat): (view: DataView, offset: number) => number {
  if (format.float) return format.bitsPerSample === 64 ? (v, o) => v.getFloat64(o, true) : (v, o) => v.getFloat32(o, true)
  switch (format.bitsPerSample) {
    case 8:
      return (v, o) => (v.getUint8(o) - 128) / 128
    case 16:
      return (v, o) => v.getInt16(o, true) / 32768
    case 24:
      return (v, o) => ((v.getUint8(o + 2) << 24) | (v.getUint8(o + 1) << 16) | (v.getUint8(o) << 8)) / 2147483648
    default:
      return (v, o) => v.getInt32(o, true) / 2147483648
  }
}

/** Taps of the resampling filter on each side of a point, at the source rate when it is not lowered. */
const HALF_TAPS = 16
/** Points of the filter tabulated per source sample; values between them are interpolated. */
const TABLE_STEPS = 128

/**
 * A windowed-sinc low-pass at `cutoff` (a share of the source's Nyquist frequency), tabulated
 * from 0 to its half width in source samples.
 */
function filterTable(cutoff: number): { table: Float32Array; halfWidth: number } {
  const halfWidth = Math.ceil(HALF_TAPS / cutoff)
  const table = new Float32Array(halfWidth * TABLE_STEPS + 2)
  for (let i = 0; i < table.length; i++) {
    const x = i / TABLE_STEPS
    const sinc = x === 0 ? 1 : Math.sin(Math.PI * cutoff * x) / (Math.PI * cutoff * x)
    // Blackman window over the whole width.
    const w = x >= halfWidth ? 0 : 0.42 + 0.5 * Math.cos((Math.PI * x) / halfWidth) + 0.08 * Math.cos((2 * Math.PI * x) / halfWidth)
    table[i] = cutoff * sinc * w
  }
  return { table, halfWidth }
}

/** Source frames read from the file at once. */
const READ_FRAMES = 1 << 16
/** Output frames written between two looks at the clock. */
const WRITE_FRAMES = 4096
/** Work done between two pauses, in milliseconds: well inside a frame. */
const SLICE_MS = 8
/** Output bytes gathered before they are joined into a blob part, so no single copy is large. */
const PART_BYTES = 4 << 20

const pause = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

/**
 * The WAV as 16-bit PCM at `rate`, the channels kept. Reports its share done from 0 to 1; the page
 * gets a pause at least every few milliseconds of work.
 */
export async function transcodePcmWav(file: Blob, format: PcmWavFormat, rate: number, onProgress?: (share: number) => void): Promise<Blob> {
  const { channels, frames } = format
  const frameBytes = channels * (format.bitsPerSample / 8)
  const read = sampleReader(format)
  const outFrames = resampledFrames(format, rate)
  const step = format.sampleRate / rate
  const resampling = format.sampleRate !== rate
  const { table, halfWidth } = resampling ? filterTable(Math.min(1, rate / format.sampleRate)) : { table: new Float32Array(0), halfWidth: 0 }

  const header = new DataView(new ArrayBuffer(WAV_HEADER_BYTES))
  writeWavHeader(header, channels, rate, outFrames * channels * 2)
  const parts: Blob[] = [new Blob([header.buffer])]
  let pending: ArrayBuffer[] = []
  let pendingBytes = 0

  // The source samples of the current window, one array per channel, starting at frame `windowStart`.
  let window = Array.from({ length: channels }, () => new Float32Array(0))
  let windowStart = 0
  let readFrames = 0
  let written = 0
  let sliceStart = performance.now()
  onProgress?.(0)

  const sourceAt = (c: number, frame: number) => {
    const i = frame - windowStart
    return i >= 0 && i < window[c]!.length ? window[c]![i]! : 0
  }
  const filtered = (c: number, position: number) => {
    const first = Math.ceil(position - halfWidth)
    const last = Math.floor(position + halfWidth)
    let sum = 0
    for (let j = first; j <= last; j++) {
      const t = Math.abs(j - position) * TABLE_STEPS
      const k = Math.floor(t)
      sum += sourceAt(c, j) * (table[k]! + (table[k + 1]! - table[k]!) * (t - k))
    }
    return sum
  }

  while (written < outFrames) {
    if (readFrames < frames) {
      const count = Math.min(READ_FRAMES, frames - readFrames)
      const view = await bytesAt(file, format.dataOffset + readFrames * frameBytes, count * frameBytes)
      // The next output frame needs nothing before its position less the filter's half width.
      const keepFrom = Math.max(windowStart, Math.floor(written * step) - halfWidth - 1)
      window = window.map((old, c) => {
        const kept = old.subarray(keepFrom - windowStart)
        const next = new Float32Array(kept.length + count)
        next.set(kept)
        for (let f = 0; f < count; f++) next[kept.length + f] = read(view, f * frameBytes + (c * format.bitsPerSample) / 8)
        return next
      })
      windowStart = keepFrom
      readFrames += count
    }
    // The frames whose filter window the samples read so far cover; past the end, silence.
    const ready = readFrames >= frames ? outFrames : Math.min(outFrames, Math.floor((readFrames - 1 - halfWidth) / step) + 1)
    while (written < ready) {
      const count = Math.min(WRITE_FRAMES, ready - written)
      const out = new DataView(new ArrayBuffer(count * channels * 2))
      for (let f = 0; f < count; f++) {
        const frame = written + f
        for (let c = 0; c < channels; c++) {
          const x = resampling ? filtered(c, frame * step) : sourceAt(c, frame)
          out.setInt16((f * channels + c) * 2, toPcm16(x), true)
        }
      }
      pending.push(out.buffer)
      pendingBytes += out.byteLength
      written += count
      if (pendingBytes >= PART_BYTES) {
        parts.push(new Blob(pending))
        pending = []
        pendingBytes = 0
      }
      if (performance.now() - sliceStart >= SLICE_MS) {
        onProgress?.(written / outFrames)
        await pause()
        sliceStart = performance.now()
      }
    }
  }
  parts.push(new Blob(pending))
  onProgress?.(1)
  return new Blob(parts, { type: 'audio/wav' })
}
