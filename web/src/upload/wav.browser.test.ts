import { afterEach, describe, expect, it, vi } from 'vitest'
import { fixtureFile } from './fixtures'
import { ENCODE_SLICE_FRAMES, encodeWav, reencodeToWav, toPcm16 } from './wav'

interface ParsedWav {
  riffSize: number
  format: number
  channels: number
  sampleRate: number
  byteRate: number
  blockAlign: number
  bitsPerSample: number
  dataSize: number
  samples: Int16Array
  byteLength: number
}

// Reads the header field by field from its fixed offsets, so a shifted field shows.
async function parseWav(blob: Blob): Promise<ParsedWav> {
  const buffer = await blob.arrayBuffer()
  const view = new DataView(buffer)
  const ascii = (offset: number) => String.fromCharCode(...new Uint8Array(buffer, offset, 4))
  expect([ascii(0), ascii(8), ascii(12), ascii(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data'])
  expect(view.getUint32(16, true)).toBe(16)
  const dataSize = view.getUint32(40, true)
  const samples = new Int16Array(dataSize / 2)
  for (let i = 0; i < samples.length; i++) samples[i] = view.getInt16(44 + 2 * i, true)
  return {
    riffSize: view.getUint32(4, true),
    format: view.getUint16(20, true),
    channels: view.getUint16(22, true),
    sampleRate: view.getUint32(24, true),
    byteRate: view.getUint32(28, true),
    blockAlign: view.getUint16(32, true),
    bitsPerSample: view.getUint16(34, true),
    dataSize,
    samples,
    byteLength: buffer.byteLength,
  }
}

function audioOf(sampleRate: number, channels: number[][]) {
  return {
    numberOfChannels: channels.length,
    sampleRate,
    length: channels[0]?.length ?? 0,
    getChannelData: (c: number) => Float32Array.from(channels[c]!),
  }
}

describe('toPcm16', () => {
  it.each([
    [1, 32767],
    [-1, -32768],
    [0.5, 16384],
    [-0.5, -16384],
    [2.5, 32767],
    [-7, -32768],
    [1 / 65536, 0],
    [-1 / 65536, 0],
    [0.0001, 3],
    [-0.0001, -3],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 32767],
  ])('%f gives %i', (sample, expected) => {
    expect(toPcm16(sample)).toBe(expected)
  })
})

describe('encodeWav', () => {
  it('writes 0 frames as a 44-byte file', async () => {
    const wav = await parseWav(encodeWav(audioOf(44100, [[]])))
    expect(wav).toMatchObject({ byteLength: 44, riffSize: 36, dataSize: 0, channels: 1 })
  })

  it('writes stereo as interleaved 16-bit PCM with the matching header', async () => {
    const frames = 1000
    const left = Array.from({ length: frames }, (_, f) => f / frames)
    const right = left.map((x) => -x)
    const blob = encodeWav(audioOf(48000, [left, right]))
    expect(blob.type).toBe('audio/wav')
    const wav = await parseWav(blob)
    expect(wav).toMatchObject({
      byteLength: 44 + 4 * frames,
      riffSize: 36 + 4 * frames,
      format: 1,
      channels: 2,
      sampleRate: 48000,
      byteRate: 4 * 48000,
      blockAlign: 4,
      bitsPerSample: 16,
      dataSize: 4 * frames,
    })
    for (const f of [0, 1, 500, 999]) {
      expect([wav.samples[2 * f], wav.samples[2 * f + 1]]).toEqual([toPcm16(left[f]!), toPcm16(right[f]!)])
    }
  })

  it('keeps more than two channels interleaved frame by frame', async () => {
    const wav = await parseWav(encodeWav(audioOf(8000, [[0.5, 1], [-0.5, -1], [0, 0.25]])))
    expect(wav).toMatchObject({ channels: 3, blockAlign: 6, byteRate: 48000 })
    expect(Array.from(wav.samples)).toEqual([16384, -16384, 0, 32767, -32768, 8192])
  })

  it('is read back by the browser as the same audio', async () => {
    const context = new OfflineAudioContext(2, 1, 22050)
    const source = context.createBuffer(2, 512, 22050)
    for (let c = 0; c < 2; c++) source.getChannelData(c).set(Float32Array.from({ length: 512 }, (_, f) => Math.sin((f + c * 7) / 9) * 0.8))
    const decoded = await context.decodeAudioData(await encodeWav(source).arrayBuffer())
    expect([decoded.numberOfChannels, decoded.length, decoded.sampleRate]).toEqual([2, 512, 22050])
    for (let c = 0; c < 2; c++) {
      const original = source.getChannelData(c)
      const back = decoded.getChannelData(c)
      for (let f = 0; f < 512; f++) expect(Math.abs(back[f]! - original[f]!)).toBeLessThanOrEqual(1 / 32768)
    }
  })
})

describe('reencodeToWav', () => {
  afterEach(() => {
    vi.restoreAllMocks()
  })

  it('leaves anything but WAV alone in WAV-only mode', async () => {
    const mp3 = await fixtureFile('tone-id3.mp3', 'tone.mp3', 'audio/mpeg')
    expect(await reencodeToWav(mp3, 'wav-only')).toBe(mp3)
  })

  it.each([
    ['by its name', 'Tone.WAV', ''],
    ['by its type', 'tone', 'audio/wav'],
  ])('writes a 24-bit 48 kHz WAV (known %s) as 16-bit at 44100 Hz in WAV-only mode', async (_, name, type) => {
    const file = await fixtureFile('tone-24bit-48k.wav', name, type)
    const result = await reencodeToWav(file, 'wav-only')
    expect(result).not.toBe(file)
    expect(result.type).toBe('audio/wav')
    const wav = await parseWav(result)
    expect(wav).toMatchObject({ format: 1, bitsPerSample: 16, sampleRate: 44100, channels: 2 })
    expect(Math.abs(wav.dataSize / 4 - 0.02 * 44100)).toBeLessThanOrEqual(1)
  })

  it('writes a FLAC as 16-bit WAV at the output rate in every-file mode', async () => {
    const probe = new AudioContext()
    const outputRate = probe.sampleRate
    await probe.close()
    const wav = await parseWav(await reencodeToWav(await fixtureFile('tone.flac', 'tone.flac', 'audio/flac'), 'every-file'))
    expect(wav).toMatchObject({ format: 1, bitsPerSample: 16, sampleRate: outputRate, channels: 2 })
  })

  it.each([
    ['a WAV the browser cannot decode', 'wav-only', 'RIFF\0\0\0\0WAVEjunk', 'broken.wav'],
    ['a text file in every-file mode', 'every-file', 'plain words', 'notes.mp3'],
  ] as const)('gives back %s unchanged and closes its audio context', async (_, mode, content, name) => {
    const close = vi.spyOn(AudioContext.prototype, 'close')
    const file = new File([content], name)
    expect(await reencodeToWav(file, mode)).toBe(file)
    expect(close).toHaveBeenCalledTimes(1)
  })
})

describe('re-encoding a long file', () => {
  it('leaves the page its timers while it works, and reports its progress up to the whole', async () => {
    const frames = 8 * ENCODE_SLICE_FRAMES
    const tone = Float32Array.from({ length: frames }, (_, i) => 0.5 * Math.sin(i / 10))
    const long = new File([encodeWav({ numberOfChannels: 2, sampleRate: 44100, length: frames, getChannelData: () => tone })], 'long.wav', {
      type: 'audio/wav',
    })
    const shares: number[] = []
    let timerServed = false
    let servedBeforeTheEnd = false
    const encoded = await reencodeToWav(long, 'wav-only', (share) => {
      // A timer set as the work begins runs while the work goes on, not after it.
      if (shares.length === 0) setTimeout(() => (timerServed = true), 0)
      shares.push(share)
      if (share === 1) servedBeforeTheEnd = timerServed
    })
    expect(encoded.type).toBe('audio/wav')
    expect(shares.length).toBeGreaterThan(1)
    expect(shares.at(-1)).toBe(1)
    expect(shares).toEqual([...shares].sort((a, b) => a - b))
    expect(servedBeforeTheEnd).toBe(true)
  })
})
