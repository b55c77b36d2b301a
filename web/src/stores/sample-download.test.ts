import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { gateButtons, gateMessage, openGateChannel, openGateLink } from '@/components/download/gate'
import { browserDownloadName, DISCLAIMER_ACCEPTED_KEY, useSampleStore } from './sample'

// Generous limits: the module reloads and chained answers take a while on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })
const eventually = <T>(check: () => T | Promise<T>) => vi.waitFor(check, { timeout: 10_000 })

const SAMPLE = 'abcdef1234567890'
const FILE_URL = 'http://files.test/abcdef.wav'

type Answer = () => Response | Promise<Response>
const ok: Answer = () => Response.json({ download_url: FILE_URL })

/** The service: `answer` serves each download-URL request; the storage serves the file. */
function service(answer: Answer = ok) {
  const state = { answer, asked: [] as string[] }
  vi.stubGlobal('fetch', async (input: Request | string) => {
    const url = typeof input === 'string' ? input : input.url
    if (url === FILE_URL) return new Response('RIFF-file')
    if (url.startsWith('http://files.test/')) return new Response('', { status: 404 })
    state.asked.push(new URL(url).pathname)
    return state.answer()
  })
  return state
}

/** The downloads the browser was handed: their names and contents. */
function browserDownloads() {
  const started: { name: string; content: Promise<string> }[] = []
  const blobs = new Map<string, Blob>()
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    const href = `blob:test/${blobs.size + 1}`
    blobs.set(href, blob as Blob)
    return href
  })
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    started.push({ name: this.download, content: blobs.get(this.href)!.text() })
  })
  return started
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
const json = (body: unknown, status: number) => () => Response.json(body, { status })
const text = (body: string, status: number) => () => new Response(body, { status, headers: { 'Content-Type': 'text/plain' } })

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('download disclaimer', () => {
  it('asks before the first download only, and downloads the latest request once accepted', async () => {
    const api = service()
    const started = browserDownloads()
    const store = useSampleStore()

    store.requestDownload('first-sample', 'First')
    store.requestDownload(SAMPLE, 'Drum: Loop?')
    expect(store.showDownloadDisclaimer).toBe(true)
    expect(store.pendingDownload).toEqual({ sampleId: SAMPLE, suggestedFilename: 'Drum: Loop?' })
    expect(api.asked).toEqual([])

    await store.acceptDownloadDisclaimer()
    expect(localStorage.getItem(DISCLAIMER_ACCEPTED_KEY)).toBe('true')
    expect(store.showDownloadDisclaimer).toBe(false)
    expect(store.pendingDownload).toBeNull()
    expect(api.asked).toEqual([`/api/v1/samples/${SAMPLE}/download`])
    expect(started.map((download) => download.name)).toEqual(['Drum Loop'])
    expect(await started[0]!.content).toBe('RIFF-file')

    store.requestDownload(SAMPLE)
    expect(store.showDownloadDisclaimer).toBe(false)
    await settle()
    expect(started.map((download) => download.name)).toEqual(['Drum Loop', 'sample-abcdef12'])
  })

  it('drops the waiting download when the dialog is closed otherwise, and asks again next time', async () => {
    const api = service()
    const store = useSampleStore()
    store.requestDownload(SAMPLE, 'x')
    store.dismissDownloadDisclaimer()
    expect(store.showDownloadDisclaimer).toBe(false)
    expect(store.pendingDownload).toBeNull()
    store.requestDownload(SAMPLE, 'x')
    expect(store.showDownloadDisclaimer).toBe(true)
    expect(api.asked).toEqual([])
  })

  it('counts unreadable storage as accepted and asks again when the acceptance could not be stored', async () => {
    service()
    const started = browserDownloads()
    const store = useSampleStore()
    const real = localStorage
    // Storage that reads but refuses to write, and later storage that cannot even be read.
    const refusing = { getItem: (key: string) => real.getItem(key), setItem: () => { throw new DOMException('full', 'QuotaExceededError') } }
    vi.stubGlobal('localStorage', refusing)
    store.requestDownload(SAMPLE, 'a')
    await store.acceptDownloadDisclaimer()
    expect(started).toHaveLength(1)
    store.requestDownload(SAMPLE, 'b')
    expect(store.showDownloadDisclaimer).toBe(true)

    store.dismissDownloadDisclaimer()
    refusing.getItem = () => {
      throw new DOMException('denied', 'SecurityError')
    }
    store.requestDownload(SAMPLE, 'c')
    expect(store.showDownloadDisclaimer).toBe(false)
    await settle()
    expect(started.map((download) => download.name)).toEqual(['a', 'c'])
  })
})

describe('download refusal', () => {
  const telegram = { code: 'telegram_not_linked', message: 'Link a Telegram account', link: '/profile' }
  const subscribe = { code: 'subscription_required', message: 'Subscribe to @x', channel_link: 'https://t.me/x' }
  const LINK = 'Чтобы скачать этот пак, привяжите аккаунт Telegram.'
  const SUBSCRIBE = 'Подпишитесь на канал автора, чтобы скачать.'
  const UNCHECKED = 'Проверка подписки сейчас недоступна: автор пака не добавил бота в свой Telegram-канал. Попробуйте позже или свяжитесь с автором.'
  const UNAVAILABLE = 'Скачивание недоступно.'

  it.each([
    ['telegram not linked', json({ detail: telegram }, 403), telegram, LINK, 'link'],
    ['a subscription with the channel', json({ detail: subscribe }, 403), subscribe, SUBSCRIBE, 'channel-and-retry'],
    ['a subscription without a channel', json({ detail: { code: 'subscription_required' } }, 403), { code: 'subscription_required' }, SUBSCRIBE, 'close'],
    ['a bot that is not the channel\'s admin', json({ detail: { code: 'bot_not_channel_admin', message: 'm' } }, 403), { code: 'bot_not_channel_admin', message: 'm' }, UNCHECKED, 'understood'],
    ['a check that is unavailable', json({ detail: { code: 'subscription_check_unavailable' } }, 403), { code: 'subscription_check_unavailable' }, UNCHECKED, 'understood'],
    ['a pack that is not published', json({ detail: { code: 'forbidden', message: 'This sample is not published' } }, 403), { code: 'forbidden', message: 'This sample is not published' }, 'This sample is not published', 'close'],
    ['a 403 without JSON', text('Forbidden', 403), { code: 'forbidden', message: 'Download not allowed' }, 'Download not allowed', 'close'],
    ['an empty 403', () => new Response(null, { status: 403 }), { code: 'forbidden', message: 'Download not allowed' }, 'Download not allowed', 'close'],
    ['a 403 JSON body without detail', json({ error: 'x' }, 403), { code: 'unknown' }, UNAVAILABLE, 'close'],
    ['a 403 JSON body with only a message', json({ message: 'Go away' }, 403), { code: 'unknown', message: 'Go away' }, 'Go away', 'close'],
    ['a 404 with a text detail', json({ detail: 'Sample not found' }, 404), { code: 'unknown' }, UNAVAILABLE, 'close'],
    ['another status with a code of the service', json({ code: 'quota', message: 'Too many downloads' }, 429), { code: 'quota', message: 'Too many downloads' }, 'Too many downloads', 'close'],
    ['a code named like an object member', json({ detail: { code: 'constructor' } }, 403), { code: 'constructor' }, UNAVAILABLE, 'close'],
  ])('%s opens the refusal with its text and way out', async (_case, answer, refusal, message, buttons) => {
    service(answer)
    const started = browserDownloads()
    const store = useSampleStore()
    expect(await store.downloadSample(SAMPLE, 'Kick')).toBeNull()
    expect(store.downloadGateError).toEqual(refusal)
    expect(store.pendingDownloadAfterGate).toEqual({ sampleId: SAMPLE, suggestedFilename: 'Kick' })
    expect(gateMessage(store.downloadGateError!)).toBe(message)
    expect(gateButtons(store.downloadGateError!)).toBe(buttons)
    expect(started).toHaveLength(0)
  })

  it.each([
    ['a server error without detail or code', json({ error: 'boom' }, 500)],
    ['an empty 404', () => new Response(null, { status: 404 })],
    ['a file that cannot be fetched', () => Response.json({ download_url: 'http://files.test/gone' })],
    ['an answer without data', () => new Response(null, { status: 204 })],
  ])('%s ends silently with null', async (_case, answer) => {
    service(answer)
    const started = browserDownloads()
    const store = useSampleStore()
    expect(await store.downloadSample(SAMPLE)).toBeNull()
    expect(store.downloadGateError).toBeNull()
    expect(started).toHaveLength(0)
  })

  it('rejects without showing anything when the service does not answer', async () => {
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')))
    const store = useSampleStore()
    await expect(store.downloadSample(SAMPLE)).rejects.toThrow('Failed to fetch')
    expect(store.downloadGateError).toBeNull()
  })

  it('downloads after subscribing with "Скачать снова", without the disclaimer, and reopens on a refusal that persists', async () => {
    const api = service(json({ detail: subscribe }, 403))
    const started = browserDownloads()
    const store = useSampleStore()
    expect(await store.downloadSample(SAMPLE, 'Kick')).toBeNull()

    store.retryDownloadAfterGate()
    expect(store.downloadGateError).toBeNull()
    expect(store.pendingDownloadAfterGate).toBeNull()
    await eventually(() => expect(store.downloadGateError).toEqual(subscribe))

    api.answer = ok
    store.retryDownloadAfterGate()
    await eventually(() => expect(started.map((download) => download.name)).toEqual(['Kick']))
    expect(store.showDownloadDisclaimer).toBe(false)
    expect(store.downloadGateError).toBeNull()
    expect(api.asked).toHaveLength(3)
  })

  it('drops the retry when the refusal is closed', async () => {
    const api = service(json({ detail: subscribe }, 403))
    const store = useSampleStore()
    await store.downloadSample(SAMPLE)
    store.clearDownloadGateError()
    expect(store.downloadGateError).toBeNull()
    store.retryDownloadAfterGate()
    await settle()
    expect(api.asked).toHaveLength(1)
  })

  it('opens the linking page and closes, or the profile page and stays, or the channel', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const origin = window.location.origin
    expect(await openGateLink(telegram, '/profile')).toBe(true)
    expect(await openGateLink({ code: 'telegram_not_linked', link: 'https://t.me/bot?start=x' }, '/profile')).toBe(true)
    expect(await openGateLink({ code: 'telegram_not_linked' }, '/profile')).toBe(false)
    await openGateChannel(subscribe)
    await openGateChannel({ code: 'subscription_required' })
    expect(open.mock.calls).toEqual([
      [`${origin}/profile`, '_blank', 'noopener,noreferrer'],
      ['https://t.me/bot?start=x', '_blank', 'noopener,noreferrer'],
      [`${origin}/profile`, '_blank', 'noopener,noreferrer'],
      ['https://t.me/x', '_blank', 'noopener,noreferrer'],
    ])
  })
})

describe('browser download name', () => {
  it.each([
    ['Drum: Loop?', 'Drum Loop'],
    ['  100% / kick*"<>|\\ ', '100  kick'],
    ['?:*', 'sample-abcdef12'],
    ['   ', 'sample-abcdef12'],
    [undefined, 'sample-abcdef12'],
    ['Kick.wav', 'Kick.wav'],
  ])('the suggestion %j gives %j', (suggestion, name) => {
    expect(browserDownloadName(SAMPLE, suggestion)).toBe(name)
  })
})

describe('sample-not-downloaded dialog', () => {
  it('starts the browser download of the sample under its id alone', async () => {
    const api = service()
    const started = browserDownloads()
    localStorage.setItem(DISCLAIMER_ACCEPTED_KEY, 'true')
    const store = useSampleStore()
    store.showDragRequiresDownloadDialog(SAMPLE)
    expect(store.showDragRequiresDownload).toBe(true)
    expect(store.pendingDragSampleId).toBe(SAMPLE)

    await store.downloadAndDrag()
    expect(store.showDragRequiresDownload).toBe(false)
    expect(store.pendingDragSampleId).toBeNull()
    await eventually(() => expect(started.map((download) => download.name)).toEqual(['sample-abcdef12']))

    store.showDragRequiresDownloadDialog('other')
    store.dismissDragRequiresDownloadDialog()
    await store.downloadAndDrag()
    expect(api.asked).toHaveLength(1)
  })
})
