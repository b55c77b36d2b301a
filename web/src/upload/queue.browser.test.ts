import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { fixtureFile } from './fixtures'
import { UPLOAD_STALL_MS, UPLOAD_STALLED_TEXT, useUploadQueue, withRetries } from './queue'
import { json, stubNetwork, uploadProgress, type SentRequest } from './test-network'
import { ADMIN_UPLOAD_WIZARD, ARTIST_UPLOAD_WIZARD, UPLOAD_ATTEMPTS, type UploadWizard } from './wizards'

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

const STORAGE = 'http://storage.test/samples/'

type Answer = Response | Promise<Response> | undefined

/**
 * The service's side of the chain. Each hook may answer a call by its 1-based number, or leave it
 * (undefined) to the default: a fresh upload address, 200 for the PUT, a new sample, 204.
 */
function fakeService(hooks: {
  uploadUrl?: (n: number) => Answer
  put?: (n: number, sent: SentRequest) => Answer
  create?: (n: number, sent: SentRequest) => Answer
  add?: (n: number) => Answer
} = {}) {
  const counts = { uploadUrl: 0, put: 0, create: 0, add: 0 }
  const net = stubNetwork((sent) => {
    if (sent.method === 'PUT') {
      const n = ++counts.put
      return hooks.put?.(n, sent) ?? new Response(null, { status: 200 })
    }
    if (sent.path.endsWith('/upload-url')) {
      const n = ++counts.uploadUrl
      return hooks.uploadUrl?.(n) ?? json({ upload_url: `${STORAGE}key-${n}?signature=s`, object_key: `key-${n}` })
    }
    if (sent.path === '/api/v1/me/samples' || sent.path === '/api/v1/admin/samples') {
      const n = ++counts.create
      return hooks.create?.(n, sent) ?? json({ id: `sample-${n}`, title: JSON.parse(sent.body).title })
    }
    if (sent.path.endsWith('/samples')) {
      const n = ++counts.add
      return hooks.add?.(n) ?? new Response(null, { status: 204 })
    }
    return json({ detail: `unexpected ${sent.method} ${sent.path}` }, 500)
  })
  return { ...net, counts }
}

const audio = (name: string, size = 4, type = 'audio/mpeg') => new File([new Uint8Array(size)], name, { type })

async function queueOf(wizard: UploadWizard, files: File[]) {
  const queue = useUploadQueue(wizard)
  queue.addToUploadQueue(files)
  return queue
}

describe('the queue and its counts', () => {
  it('skips files already listed by name and size, but not repeats within one batch', () => {
    const queue = useUploadQueue(ARTIST_UPLOAD_WIZARD)
    const ten = Array.from({ length: 10 }, (_, i) => audio(`s${i}.mp3`))
    queue.addToUploadQueue(ten)
    queue.addToUploadQueue(ten)
    expect(queue.items.value).toHaveLength(10)
    queue.addToUploadQueue([audio('s3.mp3'), audio('s3.mp3', 5)])
    expect(queue.items.value.map((item) => item.file.name).slice(10)).toEqual(['s3.mp3'])
    const twice = audio('twice.mp3')
    queue.addToUploadQueue([twice, twice])
    expect(queue.items.value.map((item) => item.id)).toEqual([...Array(13).keys()])
    expect(queue.items.value.every((item) => item.status === 'queued' && item.message === '')).toBe(true)
  })

  it('lets a removed file come back, a failed one only after its entry went, and keeps an uploading one', async () => {
    const queue = useUploadQueue(ARTIST_UPLOAD_WIZARD)
    queue.addToUploadQueue([audio('a.mp3')])
    queue.removeFromUploadQueue(0)
    queue.addToUploadQueue([audio('a.mp3')])
    expect(queue.items.value.map((item) => item.id)).toEqual([1])

    queue.items.value[0]!.status = 'error'
    queue.addToUploadQueue([audio('a.mp3')])
    expect(queue.items.value).toHaveLength(1)
    queue.removeFromUploadQueue(1)
    queue.addToUploadQueue([audio('a.mp3')])
    expect(queue.items.value.map((item) => item.id)).toEqual([2])

    queue.items.value[0]!.status = 'uploading'
    queue.removeFromUploadQueue(2)
    expect(queue.items.value).toHaveLength(1)
  })

  it('counts 9 of 10 done as 90 per cent and finished when the tenth failed', async () => {
    fakeService({ create: (_, sent) => (JSON.parse(sent.body).title === 's4' ? json({ detail: 'bad file' }, 422) : undefined) })
    const queue = await queueOf(ADMIN_UPLOAD_WIZARD, Array.from({ length: 10 }, (_, i) => audio(`s${i}.mp3`)))
    expect([queue.percentage.value, queue.allFinished.value]).toEqual([0, false])
    await queue.runUploadQueue('pack-1')
    expect(queue.items.value.filter((item) => item.status === 'error')).toHaveLength(1)
    expect([queue.doneCount.value, queue.percentage.value, queue.allFinished.value]).toEqual([9, 90, true])
  })

  it('rounds the percentage and is not finished while entries wait', () => {
    const queue = useUploadQueue(ARTIST_UPLOAD_WIZARD)
    queue.addToUploadQueue([audio('a.mp3'), audio('b.mp3'), audio('c.mp3')])
    queue.items.value[0]!.status = 'done'
    expect([queue.percentage.value, queue.allFinished.value]).toEqual([33, false])
    queue.items.value[1]!.status = 'done'
    queue.items.value[2]!.status = 'error'
    expect([queue.percentage.value, queue.allFinished.value]).toEqual([67, true])
  })
})

describe('the per-file chain', () => {
  it.each([
    ['artist', '/api/v1/me', 'Loop_@LoopLab_Pad_90', 0.35, ARTIST_UPLOAD_WIZARD],
    ['administration', '/api/v1/admin', 'Loop_Pad_90', 0.45, ADMIN_UPLOAD_WIZARD],
  ])('of the %s wizard uploads, creates the sample and adds it to the pack', async (_, prefix, title, thresh, wizard) => {
    const service = fakeService()
    const queue = await queueOf(wizard, [audio('Loop @LoopLab Pad 90.mp3', 4, '')])
    await queue.runUploadQueue('p-9')
    expect(queue.items.value[0]).toMatchObject({ status: 'done', message: 'Загружен' })
    const packPath = prefix === '/api/v1/me' ? '/api/v1/me/packs/p-9/samples' : '/api/v1/admin/sample-packs/p-9/samples'
    expect(service.sent.map((s) => [s.method, s.path])).toEqual([
      ['POST', `${prefix}/samples/upload-url`],
      ['PUT', '/samples/key-1'],
      ['POST', `${prefix}/samples`],
      ['POST', packPath],
    ])
    // A file without a type goes up as WAV, and only with its content type.
    expect(service.sent[1]).toMatchObject({ contentType: 'audio/wav', authorization: null })
    expect(JSON.parse(service.sent[2]!.body)).toEqual({
      title,
      file_path: 'key-1',
      sample_type: 'loop',
      detect_key: true,
      tag_with_quorvane: true,
      quorvane_pack_id: 'p-9',
      quorvane_global_thresh: thresh,
    })
    expect(JSON.parse(service.sent[3]!.body)).toEqual({ sample_ids: ['sample-1'] })
  })

  it('uploads the re-encoded file of the administration wizard, titled and typed by the chosen name', async () => {
    const service = fakeService()
    const queue = await queueOf(ADMIN_UPLOAD_WIZARD, [await fixtureFile('tone.flac', 'Kick Hard.flac', 'audio/flac')])
    await queue.runUploadQueue('p-1')
    const put = service.sent.find((s) => s.method === 'PUT')!
    expect(put.contentType).toBe('audio/wav')
    expect(put.body.slice(0, 4)).toBe('RIFF')
    expect(JSON.parse(service.sent[2]!.body)).toMatchObject({ title: 'Kick_Hard', sample_type: 'one_shot' })
  })

  it.each([
    ['an upload address granted on the third attempt', 'done', 'Загружен', 3, 1, { uploadUrl: (n: number) => (n < 3 ? json({ detail: 'busy' }, 503) : undefined) }],
    ['a PUT answered 403 three times', 'error', 'S3: 403', 3, 0, { put: () => new Response('no', { status: 403 }) }],
    ['an empty upload address', 'error', 'Ошибка получения URL', 3, 0, { uploadUrl: () => json({}) }],
    ['a refused creation with a detail', 'error', 'Unsupported audio format', 3, 0, { create: () => json({ detail: 'Unsupported audio format' }, 422) }],
    ['a refused creation without a body', 'error', 'Ошибка создания семпла', 3, 0, { create: () => new Response(null, { status: 500 }) }],
    ['a creation answered without a sample', 'error', 'Ошибка создания семпла', 3, 0, { create: () => json({}) }],
    ['a network failure', 'error', 'Нет связи с сервером', 3, 0, { put: () => Promise.reject(new TypeError('Failed to fetch')) }],
  ] as const)('after %s the entry is %s: %s', async (_, status, message, uploadUrls, samplesInPack, hooks) => {
    const service = fakeService(hooks)
    const queue = await queueOf(ARTIST_UPLOAD_WIZARD, [audio('a.mp3')])
    await queue.runUploadQueue('p-1')
    expect(queue.items.value[0]).toMatchObject({ status, message })
    expect(service.counts.uploadUrl).toBe(uploadUrls)
    expect(service.counts.add).toBe(samplesInPack)
  })

  it('refuses a file bigger than the upload address takes before sending it, naming the limit, without retries', async () => {
    const service = fakeService({ uploadUrl: (n) => json({ upload_url: `${STORAGE}key-${n}`, object_key: `key-${n}`, max_bytes: 1024 * 1024 }) })
    const queue = await queueOf(ARTIST_UPLOAD_WIZARD, [audio('big.mp3', 1024 * 1024 + 1)])
    await queue.runUploadQueue('p-1')
    expect(queue.items.value[0]).toMatchObject({ status: 'error', message: 'Файл больше 1 МБ: хранилище не принимает файлы такого размера' })
    expect([service.counts.uploadUrl, service.counts.put, service.counts.create]).toEqual([1, 0, 0])
  })

  it('fails a row whose PUT never answers once each attempt has had its time, and sends it again on a retry', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    let hang = true
    const service = fakeService({ put: () => (hang ? new Promise<Response>(() => {}) : undefined) })
    const queue = await queueOf(ARTIST_UPLOAD_WIZARD, [audio('a.mp3')])
    const run = queue.runUploadQueue('p-1')
    for (let attempt = 1; attempt <= UPLOAD_ATTEMPTS; attempt++) {
      await vi.waitFor(() => expect(service.counts.put).toBe(attempt))
      expect(queue.items.value[0]!.status).toBe('uploading')
      await vi.advanceTimersByTimeAsync(UPLOAD_STALL_MS + 1000)
    }
    await run
    expect(queue.items.value[0]).toMatchObject({ status: 'error', message: UPLOAD_STALLED_TEXT })
    expect(queue.running.value).toBe(false)

    hang = false
    await queue.retryFailedUploads('p-1')
    expect(queue.items.value[0]).toMatchObject({ status: 'done', message: 'Загружен' })
    expect(service.counts.add).toBe(1)
  })

  describe.each([
    ['a PUT that keeps sending bytes is never cut, however long it takes', 30, 'done', 1],
    ['a PUT that stops moving fails its attempt one stall time after its last bytes, whatever its size', 0, 'error', UPLOAD_ATTEMPTS],
  ] as const)('on a fake clock, %s', (_name, movingMinutes, status, puts) => {
    it('and the run ends, freeing "Назад"', async () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
      let answer: (() => void) | null = null
      const service = fakeService({
        put: () => new Promise<Response>((resolve) => (answer = () => resolve(new Response(null, { status: 200 })))),
      })
      // 4 MB: at 64 KiB/s a size-based allowance would give each attempt another minute.
      const queue = await queueOf(ARTIST_UPLOAD_WIZARD, [audio('big.mp3', 4 * 1024 * 1024)])
      const run = queue.runUploadQueue('p-1')
      await vi.waitFor(() => expect(service.counts.put).toBe(1))
      for (let minute = 0; minute < movingMinutes; minute++) {
        await vi.advanceTimersByTimeAsync(UPLOAD_STALL_MS / 2)
        uploadProgress()
        await vi.advanceTimersByTimeAsync(UPLOAD_STALL_MS / 2)
        uploadProgress()
      }
      if (movingMinutes > 0) answer!()
      for (let attempt = 1; movingMinutes === 0 && attempt <= UPLOAD_ATTEMPTS; attempt++) {
        await vi.waitFor(() => expect(service.counts.put).toBe(attempt))
        uploadProgress()
        await vi.advanceTimersByTimeAsync(UPLOAD_STALL_MS - 1)
        expect(queue.items.value[0]!.status).toBe('uploading')
        await vi.advanceTimersByTimeAsync(1)
      }
      await run
      expect(queue.items.value[0]!.status).toBe(status)
      expect(service.counts.put).toBe(puts)
      expect(queue.running.value).toBe(false)
    })
  })

  it('names the administration endpoint in its upload address failure', async () => {
    fakeService({ uploadUrl: () => json({ detail: 'no' }, 403) })
    const queue = await queueOf(ADMIN_UPLOAD_WIZARD, [audio('a.mp3')])
    await queue.runUploadQueue('p-1')
    expect(queue.items.value[0]!.message).toBe('Ошибка получения URL загрузки')
  })

  it.each([
    ['refused once', (n: number) => (n === 1 ? json({ detail: 'Pack is locked' }, 409) : undefined), 'done', 'Загружен', 2],
    ['refused three times', () => json({ detail: 'Pack is locked' }, 409), 'error', 'Pack is locked', 3],
  ])('when adding to the pack is %s, retries add the one sample again', async (_, add, status, message, adds) => {
    const service = fakeService({ add })
    const queue = await queueOf(ARTIST_UPLOAD_WIZARD, [audio('a.mp3')])
    await queue.runUploadQueue('p-1')
    expect(queue.items.value[0]).toMatchObject({ status, message })
    expect([service.counts.uploadUrl, service.counts.put, service.counts.create, service.counts.add]).toEqual([1, 1, 1, adds])
  })

  it('shows "Загрузка…" while the file is on its way', async () => {
    let release!: () => void
    fakeService({ put: () => new Promise((resolve) => (release = () => resolve(new Response(null, { status: 200 })))) })
    const queue = await queueOf(ARTIST_UPLOAD_WIZARD, [audio('a.mp3')])
    const run = queue.runUploadQueue('p-1')
    await vi.waitFor(() => expect(release).toBeDefined())
    expect(queue.items.value[0]).toMatchObject({ status: 'uploading', message: 'Загрузка…' })
    expect([queue.running.value, queue.started.value]).toEqual([true, true])
    release()
    await run
    expect([queue.running.value, queue.started.value]).toEqual([false, true])
  })
})

describe('runs', () => {
  /**
   * Holds each PUT until `workers` are in flight (or all the files still to come are), so that
   * chains overlap as far as the run lets them, however slowly each one gets there.
   */
  function measuredService(workers = 1, files = 0) {
    let inFlight = 0
    let finished = 0
    let most = 0
    const waiting: (() => void)[] = []
    const service = fakeService({
      put: async () => {
        most = Math.max(most, ++inFlight)
        if (inFlight < Math.min(workers, files - finished)) await new Promise<void>((resolve) => waiting.push(resolve))
        else for (const release of waiting.splice(0)) release()
        inFlight--
        finished++
        return new Response(null, { status: 200 })
      },
    })
    return { service, most: () => most }
  }

  it.each([
    ['administration', 4, ADMIN_UPLOAD_WIZARD],
    ['artist', 1, ARTIST_UPLOAD_WIZARD],
  ])('of the %s wizard keep %i files in flight and upload each file once', async (_, workers, wizard) => {
    const { service, most } = measuredService(workers, 10)
    const queue = await queueOf(wizard, Array.from({ length: 10 }, (_, i) => audio(`s${i}.mp3`)))
    await queue.runUploadQueue('p-1')
    expect(most()).toBe(workers)
    expect(queue.doneCount.value).toBe(10)
    expect(service.counts.create).toBe(10)
    const titles = service.sent.filter((s) => s.path === `${wizard.createSample}`).map((s) => JSON.parse(s.body).title)
    expect(new Set(titles).size).toBe(10)
  })

  it('take only the entries queued at the start, once at a time, and never without a pack', async () => {
    const { service } = measuredService()
    const queue = await queueOf(ADMIN_UPLOAD_WIZARD, [audio('a.mp3'), audio('b.mp3')])
    await queue.runUploadQueue(null)
    await queue.runUploadQueue('')
    expect([service.sent.length, queue.started.value]).toEqual([0, false])

    const run = queue.runUploadQueue('p-1')
    queue.addToUploadQueue([audio('late.mp3')])
    await queue.runUploadQueue('p-1')
    await run
    expect(queue.items.value.map((item) => item.status)).toEqual(['done', 'done', 'queued'])
    await queue.runUploadQueue('p-1')
    expect(queue.items.value[2]!.status).toBe('done')
    expect(service.counts.create).toBe(3)
  })

  it('skip an entry removed while it waited', async () => {
    const { service } = measuredService()
    const queue = await queueOf(ARTIST_UPLOAD_WIZARD, [audio('a.mp3'), audio('b.mp3'), audio('c.mp3')])
    const run = queue.runUploadQueue('p-1')
    await nextTick()
    queue.removeFromUploadQueue(1)
    await run
    expect(queue.items.value.map((item) => [item.file.name, item.status])).toEqual([
      ['a.mp3', 'done'],
      ['c.mp3', 'done'],
    ])
    expect(service.counts.create).toBe(2)
  })
})

describe('withRetries', () => {
  it('runs the step up to three times and raises the last error', async () => {
    const step = vi.fn(async () => {
      throw new Error(`attempt ${step.mock.calls.length}`)
    })
    await expect(withRetries(step)).rejects.toThrow('attempt 3')
    expect(step).toHaveBeenCalledTimes(3)
  })
})
