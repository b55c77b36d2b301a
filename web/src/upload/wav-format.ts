// The one layout every re-encoded file has: a 44-byte header of 16-bit integer PCM, then the
// interleaved samples.

export const WAV_HEADER_BYTES = 44
export const BYTES_PER_SAMPLE = 2

/** A float sample as signed 16 bits: 1.0 gives 32767, −1.0 gives −32768, NaN gives 0. */
export function toPcm16(sample: number): number {
  const scaled = Math.min(32767, Math.max(-32768, sample * 32768))
  // `|| 0` turns NaN, and the −0 of tiny negative samples, into 0.
  return Math.trunc(scaled) || 0
}

export function writeWavHeader(view: DataView, channels: number, sampleRate: number, dataBytes: number): void {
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
