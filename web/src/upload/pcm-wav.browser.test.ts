import { afterEach, describe, expect, it, vi } from 'vitest'
import { watch } from 'vue'
import { readPcmWavFormat, transcodedBytes } from './pcm-wav'
import { useUploadQueue } from './queue'
import { json, stubNetwork } from './test-network'
import { reencodeToWav } from './wav'
import { ARTIST_UPLOAD_WIZARD } from './wizards'

interface Generated {
  rate: number
  channels: number
  frames: number
  bits: number
  float?: boolean
  /** Chunks written between "fmt " and "data", as id and size. */
  extraChunks?: [string, number][]
  sample?: (channel: number, frame: number) => number
}

/** A WAV of the given layout, generated sample by sample. */
function generatedWav({ rate, channels, frames, bits, float = false, extraChunks = [], sample = () => 0 }: Generated): File {
  const bytes = bits / 8
  const data = frames * channels * bytes
  const extra = extraChunks.reduce((sum, [, size]) => sum + 8 + size + (size & 1), 0)
  const view = new DataView(new ArrayBuffer(12 + 24 + extra + 8 + data))
  const ascii = (at: number, text: string) => [...text].forEach((ch, i) => view.setUint8(at + i, ch.charCodeAt(0)))
  ascii(0, 'RIFF')
  view.setUint32(4, view.byteLength - 8, true)
  ascii(8, 'WAVE')
  ascii(12, 'fmt ')
  view.setUint32(16, 16, true)
  view.setUint16(20, float ? 3 : 1, true)
  view.setUint16(22, channels, true)
  view.setUint32(24, rate, true)
  view.setUint32(28, rate * channels * bytes, true)
  view.setUint16(32, channels * bytes, true)
  view.setUint16(34, bits, true)
  let at = 36
  for (const [id, size] of extraChunks) {
    ascii(at, id)
    view.setUint32(at + 4, size, true)
    at += 8 + size + (size & 1)
  }
  ascii(at, 'data')
  view.setUint32(at + 4, data, true)
  at += 8
  for (let f = 0; f < frames; f++)
    for (let c = 0; c < channels; c++, at += bytes) {
      const x = sample(c, f)
      if (float) view.setFloat32(at, x, true)
      else if (bits === 8) view.setUint8(at, Math.round(x * 127) + 128)
      else if (bits === 16) view.setInt16(at, Math.round(x * 32767), true)
      else if (bits === 24) {
        const v = Math.round(x * 8388607)
        view.setUint8(at, v & 0xff)
        view.setInt16(at + 1, v >> 8, true)
      } else view.setInt32(at, Math.round(x * 2147483647), true)
    }
  return new File([view.buffer], 'generated.wav', { type: 'audio/wav' })
}

async function samplesOf(wav: Blob): Promise<{ rate: number; channels: number; samples: Int16Array }> {
  const view = new DataView(await wav.arrayBuffer())
  const channels = view.getUint16(22, true)
  const samples = new Int16Array(view.getUint32(40, true) / 2)
  for (let i = 0; i < samples.length; i++) samples[i] = view.getInt16(44 + 2 * i, true)
  return { rate: view.getUint32(24, true), channels, samples }
}

const tone = (hz: number, rate: number) => (channel: number, frame: number) => 0.5 * Math.sin((2 * Math.PI * hz * frame) / rate + channel)

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('a PCM WAV re-encoded by its own reader', () => {
  it.each([
    ['8-bit', { bits: 8 }, 1 / 64],
    ['16-bit', { bits: 16 }, 1 / 16384],
    ['24-bit', { bits: 24 }, 1 / 16384],
    ['32-bit integer', { bits: 32 }, 1 / 16384],
    ['32-bit float, after a LIST chunk of odd size', { bits: 32, float: true, extraChunks: [['LIST', 7]] as [string, number][] }, 1 / 16384],
  ])('%s at 44100 Hz keeps every sample', async (_name, layout, tolerance) => {
    const sample = tone(440, 44100)
    const file = generatedWav({ rate: 44100, channels: 2, frames: 3000, sample, ...layout })
    const decode = vi.spyOn(AudioContext.prototype, 'decodeAudioData')
    const { rate, channels, samples } = await samplesOf(await reencodeToWav(file, 'wav-only'))
    expect([rate, channels, samples.length]).toEqual([44100, 2, 6000])
    for (const f of [0, 1, 1234, 2999])
      for (const c of [0, 1]) expect(Math.abs(samples[2 * f + c]! / 32768 - sample(c, f))).toBeLessThanOrEqual(tolerance)
    expect(decode).not.toHaveBeenCalled()
  })

  it.each([48000, 22050, 96000])('resamples a tone at %i Hz to 44100 Hz as the same tone', async (sourceRate) => {
    const frames = sourceRate / 10
    const file = generatedWav({ rate: sourceRate, channels: 1, frames, bits: 24, sample: tone(1000, sourceRate) })
    const format = (await readPcmWavFormat(file))!
    const result = await reencodeToWav(file, 'wav-only')
    expect(result.size).toBe(transcodedBytes(format, 44100))
    const { rate, samples } = await samplesOf(result)
    expect([rate, samples.length]).toEqual([44100, 4410])
    const expected = tone(1000, 44100)
    // Away from the edges, where the filter runs past the file's ends.
    let worst = 0
    for (let f = 100; f < samples.length - 100; f++) worst = Math.max(worst, Math.abs(samples[f]! / 32768 - expected(0, f)))
    expect(worst).toBeLessThan(0.005)
  })

  it('leaves a compressed WAV and a file that is no WAV to the browser decoder', async () => {
    const pcm = new Uint8Array(await generatedWav({ rate: 44100, channels: 1, frames: 10, bits: 16 }).arrayBuffer())
    pcm[20] = 2 // ADPCM
    expect(await readPcmWavFormat(new Blob([pcm]))).toBeNull()
    expect(await readPcmWavFormat(new File(['ID3 not a wav'], 'x.wav'))).toBeNull()
  })

  it('lets a tick counter run from the start to the end: progress begins before any sample is read and moves between ticks', async () => {
    // Ten seconds of 24-bit 48 kHz stereo: read, resampled and written in many slices.
    const file = generatedWav({ rate: 48000, channels: 2, frames: 480_000, bits: 24, sample: tone(300, 48000) })
    // Counts every turn the page gets: a message posted to itself runs as soon as the page is free.
    let ticks = 0
    let ticking = true
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      ticks++
      if (ticking) channel.port2.postMessage(null)
    }
    channel.port2.postMessage(null)
    const reports: { share: number; ticks: number }[] = []
    const result = await reencodeToWav(file, 'wav-only', (share) => reports.push({ share, ticks }))
    ticking = false
    channel.port1.close()
    expect(result.type).toBe('audio/wav')
    expect(reports[0]).toEqual({ share: 0, ticks: 0 })
    expect(reports.at(-1)!.share).toBe(1)
    expect(reports.length).toBeGreaterThan(10)
    // Every report after the first comes after at least one more tick: no step held the page.
    for (let i = 2; i < reports.length - 1; i++) expect(reports[i]!.ticks).toBeGreaterThan(reports[i - 1]!.ticks)
  })
})

describe('a WAV against the size storage takes', () => {
  // Stereo against a limit of 1 MiB: 5 s of 24-bit 96 kHz is 2.9 MB as chosen and 0.9 MB as 16-bit
  // 44.1 kHz; 7 s of 16-bit 44.1 kHz is 1.2 MB either way.
  it.each([
    ['taken when its 16-bit 44.1 kHz result fits, however big the file', { rate: 96000, bits: 24, seconds: 5 }, 'done', true],
    ['refused from its header before it is decoded', { rate: 44100, bits: 16, seconds: 7 }, 'error', false],
  ] as const)('is %s', async (_name, { seconds, ...layout }, status, reencoded) => {
    const file = generatedWav({ channels: 2, frames: layout.rate * seconds, ...layout })
    const net = stubNetwork((sent) => {
      if (sent.path.endsWith('/upload-url')) return json({ upload_url: 'http://storage.test/k', object_key: 'k', max_bytes: 1024 * 1024 })
      if (sent.path === '/api/v1/me/samples') return json({ id: 's1' })
      return new Response(null, { status: sent.method === 'PUT' ? 200 : 204 })
    })
    const queue = useUploadQueue(ARTIST_UPLOAD_WIZARD)
    queue.addToUploadQueue([file])
    const messages: string[] = []
    watch(() => queue.items.value[0]!.message, (message) => messages.push(message), { flush: 'sync' })
    await queue.runUploadQueue('p-1')
    expect(queue.items.value[0]!.status).toBe(status)
    expect(messages.some((message) => message.startsWith('Перекодирование'))).toBe(reencoded)
    expect(net.sent.filter((sent) => sent.method === 'PUT')).toHaveLength(reencoded ? 1 : 0)
    if (!reencoded) expect(queue.items.value[0]!.message).toBe('Файл больше 1 МБ: хранилище не принимает файлы такого размера')
  })
})
