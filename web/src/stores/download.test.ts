import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFakeShell, type FakeShell, type FakeShellOptions } from '@/platform/file-adapter.fake-bridge'
import type { DownloadItem, NewDownloadItem } from './download'

// Generous limits: the module reloads and chained answers take a while on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })
// Loaded once while the file is collected, before any test's clock runs: the pages below load
// them anew from what this transformed.
await Promise.all([import('pinia'), import('./download'), import('./sample')])
const eventually = <T>(check: () => T | Promise<T>) => vi.waitFor(check, { timeout: 10_000 })

const API = 'http://127.0.0.1:8787/api/v1/samples/'
const FILES = 'http://files.test/'
const FOLDER = '/home/user/Music'

interface Deferred {
  promise: Promise<void>
  release: () => void
}
function deferred(): Deferred {
  let release!: () => void
  const promise = new Promise<void>((resolve) => (release = resolve))
  return { promise, release }
}

/**
 * The service and its file storage: each download-URL request is recorded by sample id and, while
 * `hold` is set, waits until the test releases it; `answers` overrides the answer for a sample.
 */
function service() {
  const asked: string[] = []
  const held = new Map<string, Deferred>()
  const state = {
    asked,
    hold: false,
    answers: new Map<string, () => Response | Promise<Response>>(),
    release(sampleId: string) {
      held.get(sampleId)!.release()
    },
  }
  vi.stubGlobal('fetch', async (input: Request | string) => {
    const url = typeof input === 'string' ? input : input.url
    if (url.startsWith(FILES)) {
      const name = url.slice(FILES.length)
      return name.startsWith('gone') ? new Response('', { status: 404, statusText: 'Not Found' }) : new Response(`audio of ${name}`)
    }
    const sampleId = decodeURIComponent(url.slice(API.length).replace(/\/download$/, ''))
    asked.push(sampleId)
    if (state.hold) {
      const gate = deferred()
      held.set(sampleId, gate)
      await gate.promise
    }
    const answer = state.answers.get(sampleId)
    if (answer) return answer()
    return Response.json({ download_url: `${FILES}${sampleId}` })
  })
  return state
}

let shell: FakeShell | undefined
let closePage = () => {}

/**
 * A fresh page: the modules loaded anew, in the desktop shell unless `desktop` is false. The page
 * before it goes away: its stores stop writing to local storage.
 */
async function openPage(options: { desktop?: boolean; shell?: FakeShellOptions } = {}) {
  closePage()
  if (options.desktop === false) {
    shell = undefined
    delete window.__TARVEL_BRIDGE__
  } else {
    shell = createFakeShell({ pickFolder: async () => FOLDER, ...options.shell })
    window.__TARVEL_BRIDGE__ = shell.bridge
  }
  vi.resetModules()
  const { createPinia, setActivePinia } = await import('pinia')
  const pinia = createPinia()
  setActivePinia(pinia)
  const module = await import('./download')
  const store = module.useDownloadStore()
  closePage = () => store.$dispose()
  return { ...module, store, shell: shell! }
}

const item = (sampleId: string, extra: Partial<NewDownloadItem> = {}): NewDownloadItem => ({
  id: `p1-${sampleId}`,
  sampleId,
  packId: 'p1',
  packTitle: 'Drum Pack',
  title: `Title ${sampleId}`,
  filename: `${sampleId}.wav`,
  ...extra,
})

const statuses = (queue: DownloadItem[]) => queue.map((entry) => `${entry.sampleId}:${entry.status}`)
const stored = () => JSON.parse(localStorage.getItem('tarvel_download_queue') ?? 'null') as DownloadItem[] | null
const idle = (store: { activeCount: number }) => eventually(() => expect(store.activeCount).toBe(0))

beforeEach(() => {
  localStorage.clear()
})

afterEach(() => {
  closePage()
  delete window.__TARVEL_BRIDGE__
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('download runner', () => {
  it('keeps three transfers in flight, newest queued first, the next starting as soon as any one ends', async () => {
    const api = service()
    api.hold = true
    const { store } = await openPage()
    store.downloadFolder = FOLDER

    store.enqueueMany(['s1', 's2', 's3', 's4', 's5'].map((id) => item(id)))
    // The entries next in line have their addresses asked for while the three run.
    await eventually(() => expect(api.asked).toEqual(['s1', 's2', 's3', 's5', 's4']))
    expect(statuses(store.queue)).toEqual(['s5:queued', 's4:queued', 's3:downloading', 's2:downloading', 's1:downloading'])

    // Newer than s5 and s4: it goes next, while s1 and s3 still run.
    store.enqueue(item('s6'))
    await eventually(() => expect(api.asked).toEqual(['s1', 's2', 's3', 's5', 's4', 's6']))
    api.release('s2')
    await eventually(() => expect(statuses(store.queue)).toEqual(['s6:downloading', 's5:queued', 's4:queued', 's3:downloading', 's2:done', 's1:downloading']))
    api.release('s1')
    await eventually(() => expect(statuses(store.queue).slice(0, 3)).toEqual(['s6:downloading', 's5:downloading', 's4:queued']))
    api.release('s6')
    await eventually(() => expect(statuses(store.queue).slice(0, 3)).toEqual(['s6:done', 's5:downloading', 's4:downloading']))
    expect(api.asked).toHaveLength(6)
    for (const id of ['s3', 's4', 's5']) api.release(id)
    await idle(store)
    expect(statuses(store.queue)).toEqual(['s6:done', 's5:done', 's4:done', 's3:done', 's2:done', 's1:done'])
  })

  it('asks ahead for the addresses of only the entries next in line when a whole pack is queued', async () => {
    const api = service()
    api.hold = true
    const { store, ADDRESSES_AHEAD, CONCURRENCY } = await openPage()
    store.downloadFolder = FOLDER
    const pack = Array.from({ length: 12 }, (_, i) => `s${i + 1}`)
    store.enqueueMany(pack.map((id) => item(id)))
    // The first three take the slots; the newest three of the rest go next.
    await eventually(() => expect(api.asked).toEqual(['s1', 's2', 's3', 's12', 's11', 's10']))
    expect(api.asked).toHaveLength(CONCURRENCY + ADDRESSES_AHEAD)
    api.release('s1')
    await eventually(() => expect(api.asked.slice(6)).toEqual(['s9']))
    expect(statuses(store.queue).slice(0, 2)).toEqual(['s12:downloading', 's11:queued'])
    // Each address once, in the order asked for.
    for (let released = 1; released < pack.length; released++) {
      await eventually(() => expect(api.asked.length).toBeGreaterThan(released))
      api.release(api.asked[released]!)
    }
    await idle(store)
    expect([...api.asked].sort()).toEqual([...pack].sort())
  })

  it('asks again for an address asked for ahead once it is no longer fresh', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2026-03-09T12:00:00Z'))
    const api = service()
    api.hold = true
    const { store, ADDRESS_FRESH_MS } = await openPage()
    store.downloadFolder = FOLDER
    store.enqueueMany(['s1', 's2', 's3', 's4', 's5'].map((id) => item(id)))
    await eventually(() => expect(api.asked).toEqual(['s1', 's2', 's3', 's5', 's4']))
    // s5's address is fresh when its turn comes; s4's is stale by then.
    api.release('s1')
    await eventually(() => expect(statuses(store.queue).slice(0, 2)).toEqual(['s5:downloading', 's4:queued']))
    vi.setSystemTime(Date.now() + ADDRESS_FRESH_MS)
    api.release('s5')
    await eventually(() => expect(api.asked).toEqual(['s1', 's2', 's3', 's5', 's4', 's4']))
    for (const id of ['s4', 's3', 's2']) api.release(id)
    await idle(store)
    expect(statuses(store.queue)).toEqual(['s5:done', 's4:done', 's3:done', 's2:done', 's1:done'])
  })

  it('makes the pack folder once for the whole pack', async () => {
    service()
    const { store, shell } = await openPage()
    store.downloadFolder = FOLDER
    store.enqueueMany(['s1', 's2', 's3', 's4', 's5'].map((id) => item(id)))
    await idle(store)
    expect(shell.calls.filter((call) => call.cmd === 'plugin:fs|mkdir').map((call) => call.args.path)).toEqual([`${FOLDER}/Drum Pack`])
    expect(statuses(store.queue)).toEqual(['s5:done', 's4:done', 's3:done', 's2:done', 's1:done'])
  })

  it('starts the next transfer as soon as a file is saved, without waiting for its tagging', async () => {
    service()
    const tagging = deferred()
    const { store, shell } = await openPage({
      shell: { before: (cmd) => (cmd === 'write_audio_metadata' ? tagging.promise : Promise.resolve()) },
    })
    store.downloadFolder = FOLDER
    store.enqueueMany(['s1', 's2', 's3', 's4', 's5', 's6'].map((id) => item(id)))

    // Every file is saved while no tagging has ended; the entries are done only once tagged.
    await eventually(() => expect(shell.calls.filter((call) => call.cmd === 'download_file')).toHaveLength(6))
    expect(store.queue.every((entry) => entry.status === 'downloading' && entry.savedPath !== undefined)).toBe(true)
    tagging.release()
    await idle(store)
    expect(statuses(store.queue)).toEqual(['s6:done', 's5:done', 's4:done', 's3:done', 's2:done', 's1:done'])
    expect(shell.tags.size).toBe(6)
  })

  it('saves into the pack folder, tags the file and records where it went', async () => {
    service()
    const { store, shell } = await openPage()
    store.downloadFolder = FOLDER
    store.enqueue(item('s1', { packTitle: 'Drums/Perc: Vol?', title: 'Kick / Hard', filename: 'Kick _ Hard.wav' }))
    await idle(store)

    const path = `${FOLDER}/Drums_Perc_ Vol_/Kick _ Hard.wav`
    expect(store.queue[0]).toMatchObject({ status: 'done', progress: 100, savedPath: path })
    expect(store.queue[0]!.error).toBeUndefined()
    expect(shell.text(path)).toBe('audio of s1')
    expect(shell.tags.get(path)).toEqual({ title: 'Kick / Hard', artist: 'Drums/Perc: Vol?', sampleId: 's1' })
    expect(shell.folders).toContain(`${FOLDER}/Drums_Perc_ Vol_`)
  })

  it('gives each sample of one title a file of its own, and a sample downloaded again its own file back', async () => {
    service()
    const { store, shell } = await openPage()
    store.downloadFolder = FOLDER
    const kick = (sampleId: string) => item(sampleId, { title: 'Kick', filename: 'Kick.wav' })
    // Three at once: the names are taken before any of the saves has answered.
    store.enqueueMany([kick('s1'), kick('s2'), kick('s3')])
    await idle(store)
    const folder = `${FOLDER}/Drum Pack`
    const savedBy = () => Object.fromEntries(store.queue.map((entry) => [entry.sampleId, entry.savedPath]))
    const first = savedBy()
    expect(new Set(Object.values(first))).toEqual(new Set([`${folder}/Kick.wav`, `${folder}/Kick (2).wav`, `${folder}/Kick (3).wav`]))
    for (const [sampleId, path] of Object.entries(first)) expect(shell.text(path!)).toBe(`audio of ${sampleId}`)

    store.enqueue(kick('s2'))
    await idle(store)
    expect(store.queue[0]).toMatchObject({ sampleId: 's2', status: 'done', savedPath: first.s2 })
    expect(shell.calls.filter((call) => call.cmd === 'download_file').map((call) => call.args.filename)).toHaveLength(4)
    expect([...shell.files.keys()].filter((path) => path.startsWith(`${folder}/Kick`))).toHaveLength(3)
  })

  it('asks for the folder once for a whole batch and keeps the choice', async () => {
    service()
    const pickFolder = vi.fn(async () => FOLDER)
    // Three entries restored at once all start without a folder.
    const restored = ['s1', 's2', 's3'].map((id) => ({ ...item(id), status: 'queued', progress: 0, addedAt: 1 }))
    localStorage.setItem('tarvel_download_queue', JSON.stringify(restored))
    const { store } = await openPage({ shell: { pickFolder } })
    await idle(store)
    store.enqueue(item('s4'))
    await idle(store)
    expect(pickFolder).toHaveBeenCalledTimes(1)
    expect(localStorage.getItem('tarvel_download_folder')).toBe(FOLDER)
    expect(store.queue.every((entry) => entry.status === 'done')).toBe(true)

    // The next page starts with the stored folder.
    const next = await openPage({ shell: { pickFolder } })
    expect(next.store.downloadFolder).toBe(FOLDER)
  })

  it('fails every entry of the batch when the picker is closed without a choice, and asks again for the next one', async () => {
    service()
    const pickFolder = vi.fn(async (): Promise<string | null> => null)
    const { store, NO_FOLDER } = await openPage({ shell: { pickFolder } })
    store.enqueue(item('s1'))
    await idle(store)
    expect(store.queue[0]).toMatchObject({ status: 'error', error: NO_FOLDER })
    expect(store.downloadFolder).toBeNull()
    expect(localStorage.getItem('tarvel_download_folder')).toBeNull()

    pickFolder.mockResolvedValueOnce(FOLDER)
    store.enqueue(item('s2'))
    await idle(store)
    expect(pickFolder).toHaveBeenCalledTimes(2)
    expect(store.queue[0]).toMatchObject({ sampleId: 's2', status: 'done' })
  })

  describe('failures', () => {
    const refusal = () =>
      Response.json({ detail: { code: 'subscription_required', message: 'Subscribe', channel_link: 'https://t.me/x' } }, { status: 403 })

    interface Cause {
      answer?: () => Response | Promise<Response>
      url?: string
      failing?: Record<string, string>
      noFolder?: boolean
    }
    // A failure for want of an answer is the page's own and may be the program's end: the next
    // start tries the entry again. Every other failure is stored as it is.
    it.each<[string, Cause, string]>([
      ['a refusal of the service', { answer: refusal }, 'Подпишитесь на канал автора, чтобы скачать.'],
      ['a server error', { answer: () => new Response('boom', { status: 500 }) }, 'Не удалось получить ссылку'],
      ['a server error with a reason', { answer: () => Response.json({ detail: 'boom' }, { status: 500 }) }, 'Скачивание недоступно.'],
      ['an answer without data', { answer: () => new Response(null, { status: 204 }) }, 'Не удалось получить ссылку'],
      ['no answer from the service', { answer: () => Promise.reject(new TypeError('Failed to fetch')) }, 'Нет связи с сервером'],
      ['a file that is not on the server', { url: `${FILES}gone` }, 'Файла нет на сервере'],
      ['a pack folder the shell refuses', { failing: { 'plugin:fs|mkdir': 'mkdir refused: outside the scope' } }, `Не удалось создать папку ${FOLDER}/Drum Pack`],
      ['a failing folder picker', { noFolder: true, failing: { 'plugin:dialog|open': 'dialog failed' } }, 'Не удалось открыть выбор папки'],
    ])('%s fails the entry with its text, and a retry in its place succeeds once the cause is gone', async (_case, how, text) => {
      const api = service()
      vi.spyOn(console, 'error').mockImplementation(() => {})
      const failing = { ...how.failing }
      const { store } = await openPage({ shell: { failing } })
      if (!how.noFolder) store.downloadFolder = FOLDER
      if (how.answer) api.answers.set('s1', how.answer)
      if (how.url) api.answers.set('s1', () => Response.json({ download_url: how.url }))
      store.enqueue(item('s1'))
      store.enqueue(item('s2'))
      await idle(store)
      expect(store.queue[1]).toMatchObject({ sampleId: 's1', status: 'error', error: text })
      expect(store.queue[1]!.savedPath).toBeUndefined()
      const storedAs = text === 'Нет связи с сервером' ? { status: 'queued', progress: 0 } : { status: 'error', error: text }
      await eventually(() => expect(stored()![1]).toMatchObject(storedAs))

      api.answers.clear()
      for (const key of Object.keys(failing)) delete failing[key]
      store.downloadFolder = FOLDER
      store.retryItem('p1-s1')
      expect(store.queue[1]!.error).toBeUndefined()
      await idle(store)
      expect(store.queue[1]).toMatchObject({ sampleId: 's1', status: 'done', progress: 100 })
    })

    it.each([
      ['a missing Telegram link', { code: 'telegram_not_linked', message: 'Link a Telegram account to download this pack', link: '/profile' }, 403, 'Чтобы скачать этот пак, привяжите аккаунт Telegram.'],
      ['a required subscription', { code: 'subscription_required', message: 'Subscribe', channel_link: 'https://t.me/x' }, 403, 'Подпишитесь на канал автора, чтобы скачать.'],
      ['a refusal without a reason', { code: 'forbidden', message: 'Download not allowed' }, 403, 'Download not allowed'],
      ['a refusal in the service\'s words', { code: 'quota_exceeded', message: 'Лимит скачиваний на сегодня исчерпан' }, 429, 'Лимит скачиваний на сегодня исчерпан'],
    ])('explains %s in the refusal dialog, and the entry keeps saying it', async (_case, detail, status, text) => {
      const api = service()
      api.answers.set('s1', () => (detail.code === 'forbidden' ? new Response('no', { status }) : Response.json({ detail }, { status })))
      const { store } = await openPage()
      store.downloadFolder = FOLDER
      const { useSampleStore } = await import('./sample')
      store.enqueue(item('s1'))
      await idle(store)
      expect(store.queue[0]).toMatchObject({ status: 'error', error: text })
      expect(useSampleStore().downloadGateError).toEqual(detail)
    })

    it('shows nothing for a failure that carries no refusal', async () => {
      const api = service()
      api.answers.set('s1', () => new Response('down', { status: 502 }))
      const { store } = await openPage()
      store.downloadFolder = FOLDER
      const { useSampleStore } = await import('./sample')
      store.enqueue(item('s1'))
      await idle(store)
      expect(store.queue[0]!.status).toBe('error')
      expect(useSampleStore().downloadGateError).toBeNull()
    })

    it('"Скачать снова" after subscribing queues every refused entry again, which then download', async () => {
      const api = service()
      api.answers.set('s1', refusal)
      api.answers.set('s2', refusal)
      const { store } = await openPage()
      store.downloadFolder = FOLDER
      const { useSampleStore } = await import('./sample')
      store.enqueueMany([item('s1'), item('s2'), item('s3')])
      await idle(store)
      expect(statuses(store.queue)).toEqual(['s3:done', 's2:error', 's1:error'])
      const samples = useSampleStore()
      expect(samples.downloadGateError?.code).toBe('subscription_required')

      api.answers.clear()
      samples.retryDownloadAfterGate()
      expect(samples.downloadGateError).toBeNull()
      await idle(store)
      expect(statuses(store.queue)).toEqual(['s3:done', 's2:done', 's1:done'])
    })

    it.each([
      ['the server is not reached', 'fetch failed: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server (http://files.test/s1)', 'Нет связи с сервером'],
      ['the proxy is not reached', 'fetch failed: Could not resolve proxy: proxy.lan (http://files.test/s1)', 'Нет связи с прокси-сервером'],
      ['the proxy refuses', 'fetch failed: the proxy refused the tunnel: HTTP 403 Forbidden (https://files.test/s1)', 'Прокси-сервер отказал в соединении'],
      ['the certificate is not trusted', 'fetch failed: SSL certificate problem: self-signed certificate (https://files.test/s1)', 'Не удалось установить защищённое соединение с сервером'],
      ['the file is not on the server', 'HTTP 404 Not Found', 'Файла нет на сервере'],
      ['the server fails', 'HTTP 503 Service Unavailable', 'Сервер не смог отдать файл, попробуйте позже'],
      ['the server stops answering', 'read bytes failed: Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds (http://files.test/s1)', 'Сервер не отвечает'],
      ['the connection breaks', 'read bytes failed: Recv failure: Connection reset by peer (http://files.test/s1)', 'Связь с сервером прервалась во время загрузки'],
      ['the disk is full', 'write failed: No space left on device (os error 28)', 'Недостаточно места на диске'],
      ['the disk of Windows is full', 'write failed: There is not enough space on the disk. (os error 112)', 'Недостаточно места на диске'],
      ['the folder is not writable', 'create_dir failed: Permission denied (os error 13)', 'Нет прав на запись в папку'],
      ['an address of a file named like a cause', 'fetch failed: Could not resolve host: files.test (http://files.test/SSL%20certificate%20HTTP%20404.wav)', 'Нет связи с сервером'],
      ['a failure of no known kind', 'something odd', 'Ошибка сохранения файла'],
    ])('says in words when %s, and logs the shell\'s own text', async (_case, native, text) => {
      service()
      const error = vi.spyOn(console, 'error').mockImplementation(() => {})
      const { store } = await openPage({ shell: { failing: { download_file: native } } })
      store.downloadFolder = FOLDER
      store.enqueue(item('s1'))
      await idle(store)
      expect(store.queue[0]).toMatchObject({ status: 'error', error: text })
      expect(error).toHaveBeenCalledWith('[DesktopFileAdapter] saveFile failed:', native)
    })

    it('counts a file as saved when tagging or the readme fail, and logs the tagging failure', async () => {
      service()
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
      const { store, shell } = await openPage({
        shell: { failing: { write_audio_metadata: 'not a valid RIFF/WAVE file', 'plugin:fs|write_file': 'write refused' } },
      })
      store.downloadFolder = FOLDER
      store.enqueue(item('s1'))
      await idle(store)
      expect(store.queue[0]).toMatchObject({ status: 'done', savedPath: `${FOLDER}/Drum Pack/s1.wav` })
      expect(shell.text(`${FOLDER}/Drum Pack/s1.wav`)).toBe('audio of s1')
      expect(warn).toHaveBeenCalledWith('[download] write_audio_metadata failed:', 'not a valid RIFF/WAVE file')
    })
  })
})

describe('pack folder readme', () => {
  it('is written once per pack folder in a page\'s life and again, with the new date, after a restart', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2026-03-09T23:30:00+03:00'))
    service()
    let page = await openPage()
    page.store.downloadFolder = FOLDER
    page.store.enqueue(item('s1'))
    page.store.enqueue(item('s2', { packId: 'p2', packTitle: '???' }))
    await idle(page.store)
    page.store.enqueue(item('s3'))
    await idle(page.store)

    const readme = `${FOLDER}/Drum Pack/readme.txt`
    const writes = (shell: FakeShell) => shell.calls.filter((call) => call.cmd === 'plugin:fs|write_file').map((call) => call.args.path)
    expect(writes(page.shell)).toEqual([readme, `${FOLDER}/___/readme.txt`])
    const bytes = page.shell.files.get(readme)!
    expect(bytes.slice(0, 3)).not.toEqual(new Uint8Array([0xef, 0xbb, 0xbf]))
    expect(page.shell.text(readme)).toBe('Сэмплы скачаны с TARVEL — http://127.0.0.1:4173\nПак: Drum Pack\nДата: 2026-03-09\n')
    expect(page.shell.text(`${FOLDER}/___/readme.txt`)).toContain('Пак: ???\n')

    vi.setSystemTime(new Date('2026-03-10T08:00:00Z'))
    page = await openPage()
    page.store.enqueue(item('s4'))
    await idle(page.store)
    expect(writes(page.shell)).toEqual([readme])
    expect(page.shell.text(readme)).toBe('Сэмплы скачаны с TARVEL — http://127.0.0.1:4173\nПак: Drum Pack\nДата: 2026-03-10\n')
  })

  it.each([
    ['Drums/Perc: Vol?', 'Drums_Perc_ Vol_'],
    ['???', '___'],
    ['   ', 'tarvel-pack'],
    ['', 'tarvel-pack'],
    ['  a\\b|c*d"e<f>g  ', 'a_b_c_d_e_f_g'],
    ['.', 'tarvel-pack'],
    ['..', 'tarvel-pack'],
    ['Vol. 2.', 'Vol. 2'],
    ['Drums .. ', 'Drums'],
    ['CON', 'CON_'],
    ['nul.kit', 'nul_.kit'],
    ['com7', 'com7_'],
    ['LPT1 ', 'LPT1_'],
    ['Console', 'Console'],
    ['COM10', 'COM10'],
    ['a\tb\u0000c\u001fd\u007f', 'a_b_c_d_'],
  ])('the pack title %j names the folder %j', async (title, folder) => {
    const { sanitizePackTitle } = await import('./download')
    expect(sanitizePackTitle(title)).toBe(folder)
  })
})

describe('persisted queue', () => {
  it('is stored after every change and resumes after a reload without any action', async () => {
    const api = service()
    api.hold = true
    let page = await openPage()
    page.store.downloadFolder = FOLDER
    page.store.enqueueMany([item('s1'), item('s2'), item('s3'), item('s4')])
    await eventually(() => expect(stored()!.map((entry) => entry.status)).toEqual(['queued', 'downloading', 'downloading', 'downloading']))
    api.release('s1')
    await eventually(() => expect(stored()!.map((entry) => entry.status)).toEqual(['downloading', 'downloading', 'downloading', 'done']))

    // The page goes away in the middle of the downloads; the next one takes them all again at once.
    api.asked.length = 0
    api.hold = false
    const restored = vi.spyOn(JSON, 'parse')
    page = await openPage()
    expect(restored).toHaveBeenCalled()
    restored.mockRestore()
    expect(statuses(page.store.queue)).toEqual(['s4:downloading', 's3:downloading', 's2:downloading', 's1:done'])
    expect(page.store.queue.slice(0, 3).every((entry) => entry.progress === 0)).toBe(true)
    await idle(page.store)
    expect(api.asked).toEqual(['s4', 's3', 's2'])
    expect(statuses(page.store.queue)).toEqual(['s4:done', 's3:done', 's2:done', 's1:done'])
    await eventually(() => expect(stored()).toEqual(JSON.parse(JSON.stringify(page.store.queue))))
  })

  it('stores a new pack at the end of the task that queued it, in one write, and later changes soon after', async () => {
    const api = service()
    api.hold = true
    const page = await openPage()
    page.store.downloadFolder = FOLDER
    const { nextTick } = await import('vue')
    const setItem = vi.spyOn(localStorage, 'setItem')
    const queueWrites = () => setItem.mock.calls.filter(([key]) => key === 'tarvel_download_queue').length
    page.store.enqueueMany(['s1', 's2', 's3', 's4'].map((id) => item(id)))
    await nextTick()
    expect(stored()!.map((entry) => `${entry.sampleId}:${entry.status}`)).toEqual(['s4:queued', 's3:downloading', 's2:downloading', 's1:downloading'])
    expect(queueWrites()).toBe(1)

    api.release('s1')
    await eventually(() => expect(stored()!.map((entry) => entry.status)).toEqual(['downloading', 'downloading', 'downloading', 'done']))
    // A change not stored yet when the page goes away is stored then.
    api.release('s2')
    await eventually(() => expect(page.store.queue[2]!.status).toBe('done'))
    window.dispatchEvent(new PageTransitionEvent('pagehide'))
    expect(stored()!.map((entry) => entry.status)).toEqual(['downloading', 'downloading', 'done', 'done'])
  })

  it('keeps a long history in parts: a download rewrites only the newest part, and a reload gets the whole list back in order', async () => {
    service()
    // 600 finished entries stored as one list, as a queue of an earlier version was.
    const history = Array.from({ length: 600 }, (_, at) => ({ ...item(`old${at}`), status: 'done', progress: 100, addedAt: 600 - at, savedPath: `${FOLDER}/Old/old${at}.wav` }))
    localStorage.setItem('tarvel_download_queue', JSON.stringify(history))
    let page = await openPage()
    page.store.downloadFolder = FOLDER
    page.store.enqueue(item('s1'))
    await idle(page.store)
    const partKeys = ['tarvel_download_queue', 'tarvel_download_queue.0', 'tarvel_download_queue.1']
    await eventually(() => expect(partKeys.map((key) => (JSON.parse(localStorage.getItem(key)!) as unknown[]).length)).toEqual([101, 250, 250]))

    const setItem = vi.spyOn(localStorage, 'setItem')
    page.store.enqueue(item('s2'))
    await idle(page.store)
    await eventually(() => expect(stored()![0]).toMatchObject({ sampleId: 's2', status: 'done' }))
    expect(new Set(setItem.mock.calls.map(([key]) => key).filter((key) => key.startsWith('tarvel_download_queue')))).toEqual(new Set(['tarvel_download_queue']))

    const before = JSON.parse(JSON.stringify(page.store.queue))
    page = await openPage()
    expect(page.store.queue).toEqual(before)
    // A shorter list leaves no part behind.
    page.store.clearAll()
    await eventually(() => expect(stored()).toEqual([]))
    expect(localStorage.getItem('tarvel_download_queue.0')).toBeNull()
  })

  it('writes nothing when the page goes away, so a queue stored meanwhile stays', async () => {
    service()
    await openPage()
    const meanwhile = JSON.stringify([{ ...item('s9'), status: 'done', progress: 100, addedAt: 1 }])
    localStorage.setItem('tarvel_download_queue', meanwhile)
    window.dispatchEvent(new PageTransitionEvent('pagehide'))
    window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: false }))
    expect(localStorage.getItem('tarvel_download_queue')).toBe(meanwhile)
  })

  // The program's end cuts the page's connections and tells the page that it goes away, in either
  // order; the requests that the cut fails take the next queued entries, which fail at once too.
  it.each([
    ['the page hears it goes away, then its requests fail', true],
    ['the page\'s requests fail, then it hears it goes away', false],
  ])('resumes every download that the end cut off at the next start, without an error: %s', async (_case, hearsFirst) => {
    const api = service()
    api.hold = true
    vi.spyOn(console, 'error').mockImplementation(() => {})
    let page = await openPage()
    page.store.downloadFolder = FOLDER
    page.store.enqueueMany(['s1', 's2', 's3', 's4'].map((id) => item(id)))
    await eventually(() => expect(statuses(page.store.queue)).toEqual(['s4:queued', 's3:downloading', 's2:downloading', 's1:downloading']))

    if (hearsFirst) window.dispatchEvent(new PageTransitionEvent('pagehide'))
    api.hold = false
    for (const id of ['s1', 's2', 's3', 's4']) api.answers.set(id, () => Promise.reject(new TypeError('Failed to fetch')))
    api.release('s1')
    await eventually(() => expect(api.asked).toContain('s4'))
    api.release('s4')
    await eventually(() => expect(statuses(page.store.queue)).toEqual(['s4:error', 's3:downloading', 's2:downloading', 's1:error']))
    if (!hearsFirst) window.dispatchEvent(new PageTransitionEvent('pagehide'))
    // As the next start reads them: a downloading entry comes back queued.
    const resumed = (entry: DownloadItem) => `${entry.sampleId}:${entry.status === 'downloading' ? 'queued' : entry.status}`
    expect(stored()!.map(resumed)).toEqual(['s4:queued', 's3:queued', 's2:queued', 's1:queued'])
    expect(JSON.stringify(stored())).not.toContain('Failed to fetch')
    expect(JSON.stringify(stored())).not.toContain('Нет связи')

    api.answers.clear()
    api.hold = false
    page = await openPage()
    await idle(page.store)
    expect(statuses(page.store.queue)).toEqual(['s4:done', 's3:done', 's2:done', 's1:done'])
  })

  it.each([
    ['text that is not JSON', '{not json'],
    ['a value that is not a list', '{"id":"x"}'],
    ['a null entry', '[null]'],
    ['an entry that is not an object', '[{"id":"a","status":"done"},7]'],
  ])('%s gives an empty queue, replaced at the first change', async (_case, text) => {
    service()
    localStorage.setItem('tarvel_download_queue', text)
    const { store } = await openPage()
    expect(store.queue).toEqual([])
    store.downloadFolder = FOLDER
    store.enqueue(item('s1'))
    await eventually(() => expect(stored()!.map((entry) => entry.sampleId)).toEqual(['s1']))
  })

  it('keeps working when storage refuses to write', async () => {
    service()
    const { store } = await openPage()
    store.downloadFolder = FOLDER
    vi.stubGlobal('localStorage', {
      getItem: () => null,
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError')
      },
    })
    store.enqueue(item('s1'))
    await idle(store)
    expect(store.queue[0]!.status).toBe('done')
  })
})

describe('queue actions', () => {
  // The entries in place, newest first, without starting the runner.
  async function withQueue(entries: Partial<DownloadItem>[]) {
    const page = await openPage()
    page.store.queue = entries.map((entry, index) => ({ ...item(`s${index}`), status: 'done', progress: 0, addedAt: index, ...entry }))
    return page
  }
  const ids = (queue: DownloadItem[]) => queue.map((entry) => `${entry.id}:${entry.status}`)

  it('adds a sample again only when none of its entries is queued or downloading', async () => {
    const api = service()
    api.hold = true
    const { store } = await openPage()
    store.downloadFolder = FOLDER
    store.enqueue(item('s1'))
    store.enqueue(item('s2'))
    store.enqueue(item('s1', { title: 'again' }))
    await eventually(() => expect(api.asked).toEqual(['s1', 's2']))
    store.enqueue(item('s2'))
    store.enqueue(item('s1'))
    expect(statuses(store.queue)).toEqual(['s2:downloading', 's1:downloading'])
    api.release('s1')
    await eventually(() => expect(store.queue[1]!.status).toBe('done'))
    store.enqueue(item('s1'))
    expect(statuses(store.queue)).toEqual(['s1:downloading', 's2:downloading', 's1:done'])
    expect(store.queue[0]!.id).toBe(store.queue[2]!.id)
  })

  it.each(['removeItem', 'removeEntry'] as const)('%s of a downloading entry leaves the list and the stored queue as the user left them', async (action) => {
    const api = service()
    api.hold = true
    const { store } = await openPage()
    store.downloadFolder = FOLDER
    store.enqueue(item('s1'))
    store.enqueue(item('s2'))
    await eventually(() => expect(api.asked).toEqual(['s1', 's2']))
    if (action === 'removeItem') store.removeItem('p1-s1')
    else store.removeEntry(store.queue[1]!)
    expect(statuses(store.queue)).toEqual(['s2:downloading'])
    api.release('s1')
    api.release('s2')
    await idle(store)
    expect(statuses(store.queue)).toEqual(['s2:done'])
    await eventually(() => expect(stored()!.map((entry) => `${entry.sampleId}:${entry.status}`)).toEqual(['s2:done']))
  })

  it('cancels a queued entry with its older ones of that id, and nothing that is downloading or finished', async () => {
    const api = service()
    api.hold = true
    const { store } = await withQueue([{ id: 'a', status: 'done' }, { id: 'b', status: 'done' }])
    store.downloadFolder = FOLDER
    // Three downloads take every transfer slot; the fourth waits.
    store.enqueueMany([item('s1', { id: 'c' }), item('s3', { id: 'e' }), item('s4', { id: 'f' })])
    store.enqueue(item('s2', { id: 'a' }))
    expect(ids(store.queue)).toEqual(['a:queued', 'f:downloading', 'e:downloading', 'c:downloading', 'a:done', 'b:done'])
    store.cancelItem('c')
    store.cancelItem('b')
    expect(ids(store.queue)).toEqual(['a:queued', 'f:downloading', 'e:downloading', 'c:downloading', 'a:done', 'b:done'])
    store.cancelItem('a')
    expect(ids(store.queue)).toEqual(['f:downloading', 'e:downloading', 'c:downloading', 'b:done'])
    await eventually(() => expect(stored()!.map((entry) => entry.id)).toEqual(['f', 'e', 'c', 'b']))
  })

  it('removes every entry of an id, clears the finished ones and retries only a failed newest entry', async () => {
    const api = service()
    api.hold = true
    const { store } = await withQueue([
      { id: 'a', status: 'error', error: 'x' },
      { id: 'b', status: 'done' },
      { id: 'a', status: 'done' },
      { id: 'c', status: 'done' },
      { id: 'd', status: 'error', error: 'y' },
      { id: 'c', status: 'error', error: 'y' },
    ])
    store.downloadFolder = FOLDER
    store.removeItem('b')
    store.retryItem('c')
    store.retryItem('a')
    expect(ids(store.queue)).toEqual(['a:downloading', 'a:done', 'c:done', 'd:error', 'c:error'])
    store.clearAll()
    expect(ids(store.queue)).toEqual(['a:downloading'])
    store.clearCompleted()
    expect(ids(store.queue)).toEqual(['a:downloading'])
  })

  it.each([
    [['done', 'done'], 2, 'done'],
    [['done', 'done'], 3, 'partial'],
    [['done', 'done'], null, 'partial'],
    [['done'], 17, 'partial'],
    [['done', 'error'], 2, 'partial'],
    [['queued', 'error'], 2, 'queued'],
    [['downloading', 'queued'], 2, 'downloading'],
    [['error'], 1, 'partial'],
    [[], 0, 'none'],
  ] as const)('a pack of %j with %j samples is %j', async (list, count, expected) => {
    const { store } = await withQueue([...list.map((status) => ({ status })), { packId: 'other', status: 'error' }])
    expect(store.getPackDownloadStatus('p1', count)).toBe(expected)
    expect(store.isPackFullyDownloaded('p1', count)).toBe(expected === 'done')
  })

  it('counts a sample whose older entry failed and newer one finished as downloaded', async () => {
    const { store } = await withQueue([{ sampleId: 'a', status: 'done' }, { sampleId: 'a', status: 'error' }])
    expect(store.getPackDownloadStatus('p1', 1)).toBe('done')
    expect(store.hasFinishedEntry('a')).toBe(true)
  })

  it.each([
    ['failed', [{ id: 'p1-s1', sampleId: 's1', status: 'error', error: 'Нет связи с сервером' }]],
    ['failed twice', [{ id: 'p1-s1', sampleId: 's1', status: 'error' }, { id: 'p1-s1', sampleId: 's1', status: 'error' }]],
    ['done and failed', [{ id: 'p1-s1', sampleId: 's1', status: 'done', savedPath: `${FOLDER}/Drum Pack/s1.wav` }, { id: 'p1-s1', sampleId: 's1', status: 'error' }]],
  ] satisfies [string, Partial<DownloadItem>[]][])('a new attempt at a sample it %s replaces its failed entries', async (_case, entries) => {
    service()
    const { store, shell } = await withQueue([{ id: 'p1-s2', sampleId: 's2', status: 'error' }, ...entries])
    shell.files.set(`${FOLDER}/Drum Pack/s1.wav`, new Uint8Array())
    store.downloadFolder = FOLDER
    store.enqueue(item('s1'))
    await idle(store)
    const done = entries.filter((entry) => entry.status === 'done').map(() => 'p1-s1:done')
    expect(ids(store.queue)).toEqual(['p1-s1:done', 'p1-s2:error', ...done])
  })

  describe('saved files gone from the disk', () => {
    const saved = (sampleId: string) => `${FOLDER}/Drum Pack/${sampleId}.wav`
    // A pack of three downloaded samples, whose files are on the fake disk.
    async function downloadedPack() {
      service()
      const page = await withQueue(['s1', 's2', 's3'].map((sampleId) => ({ ...item(sampleId), status: 'done', savedPath: saved(sampleId) })))
      for (const sampleId of ['s1', 's2', 's3']) page.shell.files.set(saved(sampleId), new TextEncoder().encode(`old ${sampleId}`))
      page.store.downloadFolder = FOLDER
      return page
    }

    it('count as not downloaded once the disk was looked at, in one look per file, and a whole-pack download fetches them', async () => {
      const { store, shell } = await downloadedPack()
      await store.checkSavedFiles(store.queue)
      expect(store.getPackDownloadStatus('p1', 3)).toBe('done')

      shell.files.delete(saved('s1'))
      shell.files.delete(saved('s3'))
      shell.calls.length = 0
      // Looked at once on the page on show, however often it asks.
      await store.checkSavedFiles(store.queue)
      expect(store.getPackDownloadStatus('p1', 3)).toBe('done')
      expect(shell.calls).toEqual([])
      store.newView()
      await Promise.all([store.checkSavedFiles(store.queue), store.checkSavedFiles(store.queue.slice(1))])
      expect(shell.calls.map((call) => `${call.cmd} ${String(call.args.path)}`)).toEqual(['s1', 's2', 's3'].map((id) => `plugin:fs|exists ${saved(id)}`))
      expect(store.getPackDownloadStatus('p1', 3)).toBe('partial')
      expect(['s1', 's2', 's3'].map((id) => store.hasFinishedEntry(id))).toEqual([false, true, false])

      store.enqueueMany(['s1', 's2', 's3'].map((id) => item(id)).filter((entry) => !store.hasFinishedEntry(entry.sampleId)))
      await idle(store)
      expect(ids(store.queue)).toEqual(['p1-s3:done', 'p1-s1:done', 'p1-s2:done'])
      expect(shell.text(saved('s1'))).toBe('audio of s1')
      expect(shell.text(saved('s2'))).toBe('old s2')
      expect(store.getPackDownloadStatus('p1', 3)).toBe('done')
    })

    it('"Показать в папке" on a gone file says so instead, and offers the download', async () => {
      const { store, shell } = await downloadedPack()
      shell.files.delete(saved('s2'))
      await store.revealInFolder('p1-s2')
      expect(shell.calls.some((call) => call.cmd === 'reveal_in_folder')).toBe(false)
      expect(store.missingFileEntry?.sampleId).toBe('s2')
      expect(store.hasFinishedEntry('s2')).toBe(false)

      store.downloadAgain(store.missingFileEntry!)
      expect(store.missingFileEntry).toBeNull()
      await idle(store)
      expect(shell.text(saved('s2'))).toBe('audio of s2')
      expect(store.queue.filter((entry) => entry.sampleId === 's2').map((entry) => entry.status)).toEqual(['done'])
      await store.revealInFolder('p1-s2')
      expect(shell.calls.filter((call) => call.cmd === 'reveal_in_folder')).toEqual([{ cmd: 'reveal_in_folder', args: { path: saved('s2') } }])
    })

    it('a look begun before the file was saved again does not call the new file gone', async () => {
      const held = deferred()
      const { store, shell } = await downloadedPack()
      shell.files.delete(saved('s1'))
      await store.checkSavedFiles(store.queue)
      shell.options.before = (cmd) => (cmd === 'plugin:fs|exists' ? held.promise : Promise.resolve())
      const look = store.checkSavedFiles(store.queue, true)
      store.enqueue(item('s1'))
      await idle(store)
      held.release()
      await look
      expect(store.hasFinishedEntry('s1')).toBe(true)
    })

    it('stay downloaded when the shell cannot look', async () => {
      const { store, shell } = await downloadedPack()
      shell.options.failing = { 'plugin:fs|exists': 'exists refused: outside the scope' }
      await store.checkSavedFiles(store.queue)
      expect(store.getPackDownloadStatus('p1', 3)).toBe('done')
    })
  })

  it('reveals a saved file in its folder, does nothing without a saved path, and only logs a failure', async () => {
    const { store, shell } = await withQueue([
      { id: 'a', status: 'done', savedPath: '/x/a.wav' },
      { id: 'b', status: 'error', error: 'x' },
    ])
    shell.files.set('/x/a.wav', new Uint8Array())
    await store.revealInFolder('b')
    await store.revealInFolder('a')
    expect(shell.calls.filter((call) => call.cmd === 'reveal_in_folder')).toEqual([{ cmd: 'reveal_in_folder', args: { path: '/x/a.wav' } }])

    expect(store.revealFailedFolder).toBeNull()

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    shell.options.failing = { reveal_in_folder: 'explorer failed: not found' }
    await store.revealInFolder('a')
    expect(warn).toHaveBeenCalledWith('[download] revealInFolder failed:', 'explorer failed: not found')
    // Said to the user, with the folder the file is in.
    expect(store.revealFailedFolder).toBe('/x')
    store.dismissRevealFailure()
    expect(store.revealFailedFolder).toBeNull()
  })

  it.each([
    ['/home/user/Music/Pack/a.wav', '/home/user/Music/Pack'],
    ['C:\\Users\\u\\Music\\Pack\\a.wav', 'C:\\Users\\u\\Music\\Pack'],
    ['C:/Users/u/Pack\\a.wav', 'C:/Users/u/Pack'],
  ])('the file %j lies in %j', async (path, folder) => {
    const { parentFolder } = await import('./download')
    expect(parentFolder(path)).toBe(folder)
  })

  it('has no folder, picker or reveal in a browser', async () => {
    const { store } = await openPage({ desktop: false })
    expect(await store.pickDownloadFolder()).toBeNull()
    expect(await store.ensureDownloadFolder()).toBeNull()
    await expect(store.revealInFolder('a')).resolves.toBeUndefined()
  })
})
