// The pack page in the desktop shell, where it offers the whole-pack download.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { json, stubService, type SentRequest } from '@/components/admin/test-support'
import { mountPage, pagedAnswer, sampleRecord, settle, type Mounted } from '@/components/samples/test-support'
import { useDownloadStore, type DownloadItem, type NewDownloadItem } from '@/stores/download'
import { settings } from '@/config'
import { invoke } from '@/platform/bridge'
import SamplePackPage from './SamplePackPage.vue'

vi.mock('@/platform/bridge', () => ({ isDesktop: true, invoke: vi.fn(async () => null) }))

let mounted: Mounted | undefined
let sent: SentRequest[]
let packSamples: number

const PACK = { id: 'p1', title: 'Drums', description: 'Hard drums', cover_url: null, creator_username: 'beatmaker' }

beforeEach(() => {
  localStorage.clear()
  packSamples = 120
  sent = stubService(async (_, url) => {
    if (url.pathname === '/api/v1/sample-packs/p1') return json(PACK)
    if (url.pathname.startsWith('/api/v1/sample-packs/')) return json({ detail: 'Pack not found' }, 404)
    if (url.pathname === '/api/v1/samples') {
      if (url.searchParams.get('limit') === '1') return json(pagedAnswer([sampleRecord('s1')], 1, packSamples, { total: packSamples }))
      const page = Number(url.searchParams.get('page') ?? 1)
      const pages = Math.ceil(packSamples / 50)
      const count = Math.max(0, Math.min(50, packSamples - (page - 1) * 50))
      // The whole-pack pages take a moment, so the preparation can be seen.
      if (url.searchParams.get('limit') === '50') await settle(60)
      return json(pagedAnswer(Array.from({ length: count }, (_, i) => sampleRecord(`s${(page - 1) * 50 + i + 1}`)), page, pages))
    }
    if (url.pathname === '/api/v1/tags') return json(pagedAnswer([]))
    if (url.pathname === '/api/v1/tags/batch') return json({ items: [] })
    return undefined
  })
})

afterEach(async () => {
  await settle(50)
  mounted?.unmount()
  mounted = undefined
  vi.unstubAllGlobals()
  vi.mocked(invoke).mockReset()
})

const button = () => mounted!.viewport.querySelector<HTMLButtonElement>('[data-testid="pack-download"]')!

async function openPack(id = 'p1'): Promise<Mounted> {
  mounted = await mountPage(SamplePackPage, `/sample-pack/${id}`, '/sample-pack/:id')
  await vi.waitFor(() => expect(mounted!.viewport.querySelector('[data-testid="pack-skeleton"]')).toBeNull())
  return mounted
}

const entry = (sampleId: string, status: DownloadItem['status'], packId = 'p1'): DownloadItem => ({
  id: `${packId}-${sampleId}`,
  sampleId,
  packId,
  packTitle: 'Drums',
  title: sampleId,
  filename: `${sampleId}.wav`,
  status,
  progress: 0,
  addedAt: 1,
})

describe('pack view', () => {
  it('shows the pack, its author and its samples, restricted to the pack', async () => {
    const { viewport } = await openPack()
    expect(viewport.querySelector('h1')!.textContent).toBe('Drums')
    expect(viewport.textContent).toContain('Hard drums')
    expect(viewport.querySelector('[data-testid="pack-author"]')!.textContent).toBe('beatmaker')
    expect(viewport.querySelector<HTMLAnchorElement>('[data-testid="pack-copyright"]')!.getAttribute('href')).toBe('/legal/terms#copyright-disputes')
    await vi.waitFor(() => expect(viewport.querySelectorAll('[data-asset-item]')).toHaveLength(50))
    expect(sent.map((request) => request.path)).toContain('/api/v1/samples?pack_id=p1')
  })

  it('shows the not-found view for a pack that does not exist, with the way back to the packs', async () => {
    const { viewport, router } = await openPack('gone')
    expect(viewport.textContent).toContain('Пак не найден')
    expect(viewport.textContent).toContain('Сэмпл-пак с указанным ID не существует или был удалён')
    ;[...viewport.querySelectorAll('a')].find((link) => link.textContent?.trim() === 'К списку паков')!.click()
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/packs'))
  })

  it.each([
    { name: 'copies', write: async () => null, label: 'Скопировано!' },
    { name: 'says so when the shell cannot copy', write: async () => Promise.reject('plugin:clipboard|write_text failed'), label: 'Не удалось скопировать' },
  ])('$name the pack\'s address on the public site through the shell', async ({ write, label }) => {
    // The engine refuses the page's own clipboard interface.
    const writeText = vi.fn(async () => Promise.reject(new DOMException('Write permission denied', 'NotAllowedError')))
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } })
    vi.mocked(invoke).mockImplementation(async (cmd: string) => (cmd === 'plugin:clipboard|write_text' ? write() : null))
    const { viewport } = await openPack()
    viewport.querySelector<HTMLButtonElement>('[data-testid="pack-share"]')!.click()
    await vi.waitFor(() => expect(viewport.querySelector('[data-testid="pack-share"]')!.textContent).toContain(label))
    expect(invoke).toHaveBeenCalledWith('plugin:clipboard|write_text', { text: `${new URL(settings.site_url).origin}/sample-pack/p1` })
    expect(writeText).not.toHaveBeenCalled()
  })

  it('opens the copyright complaint inside the app', async () => {
    const { viewport, router } = await openPack()
    const pageLoads: boolean[] = []
    const keepPage = (event: Event) => {
      pageLoads.push(!event.defaultPrevented)
      event.preventDefault()
    }
    window.addEventListener('click', keepPage)
    try {
      viewport.querySelector<HTMLAnchorElement>('[data-testid="pack-copyright"]')!.click()
      await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/legal/terms#copyright-disputes'))
      expect(pageLoads).toEqual([false])
    } finally {
      window.removeEventListener('click', keepPage)
    }
  })
})

describe('whole-pack button', () => {
  it.each<{ name: string; queue: DownloadItem[]; samples?: number; label: string; disabled: boolean }>([
    { name: 'nothing queued', queue: [], label: 'Скачать весь пак', disabled: false },
    { name: 'a sample waiting', queue: [entry('a', 'queued'), entry('b', 'done')], label: 'В очереди', disabled: false },
    { name: 'a sample saving', queue: [entry('a', 'downloading'), entry('b', 'queued')], label: 'Загрузка...', disabled: false },
    { name: 'some failed', queue: [entry('a', 'done'), entry('b', 'error')], label: 'Скачать весь пак', disabled: false },
    // One sample downloaded from its row leaves the rest of the pack to download.
    { name: 'one row download of this pack', queue: [entry('a', 'done'), entry('x', 'error', 'p2')], label: 'Скачать весь пак', disabled: false },
    { name: 'every sample done', queue: [entry('a', 'done'), entry('b', 'error'), entry('b', 'done')], samples: 2, label: 'Загружено', disabled: true },
  ])('$name: "$label"', async ({ queue, samples, label, disabled }) => {
    packSamples = samples ?? packSamples
    await openPack()
    useDownloadStore().queue = queue
    await vi.waitFor(() => expect(button().textContent?.trim()).toBe(label))
    expect(button().disabled).toBe(disabled)
  })

  it('after a row download of one sample, queues the samples that are missing', async () => {
    packSamples = 3
    await openPack()
    useDownloadStore().queue = [entry('s2', 'done'), entry('s3', 'error')]
    const enqueued: NewDownloadItem[][] = []
    vi.spyOn(useDownloadStore(), 'enqueueMany').mockImplementation((items) => void enqueued.push(items))
    await vi.waitFor(() => expect(button().textContent?.trim()).toBe('Скачать весь пак'))
    button().click()
    await vi.waitFor(() => expect(enqueued).toHaveLength(1))
    expect(enqueued[0]!.map((item) => item.sampleId)).toEqual(['s1', 's3'])
  })

  it('gathers every page and enqueues the whole pack once, in list order', async () => {
    await openPack()
    const enqueued: NewDownloadItem[][] = []
    vi.spyOn(useDownloadStore(), 'enqueueMany').mockImplementation((items) => void enqueued.push(items))
    button().click()
    await vi.waitFor(() => expect(button().textContent?.trim()).toBe('Подготовка...'))
    expect(button().disabled).toBe(true)
    await vi.waitFor(() => expect(enqueued).toHaveLength(1))
    expect(enqueued[0]!.map((item) => item.sampleId)).toEqual(Array.from({ length: 120 }, (_, i) => `s${i + 1}`))
    expect(enqueued[0]![0]).toEqual({ id: 'p1-s1', sampleId: 's1', packId: 'p1', packTitle: 'Drums', title: 'Sample s1', filename: 'Sample s1.wav' })
    await vi.waitFor(() => expect(button().textContent?.trim()).toBe('Скачать весь пак'))
  })

  it('enqueues nothing for an empty pack and is ready again', async () => {
    packSamples = 0
    await openPack()
    const enqueueMany = vi.spyOn(useDownloadStore(), 'enqueueMany').mockImplementation(() => {})
    button().click()
    await vi.waitFor(() => expect(sent.some((request) => request.path === '/api/v1/samples?pack_id=p1&limit=50&page=1')).toBe(true))
    await vi.waitFor(() => expect(button().textContent?.trim()).toBe('Скачать весь пак'))
    expect(enqueueMany).not.toHaveBeenCalled()
  })
})

describe('a downloaded pack whose files the user deleted or moved', () => {
  const saved = (sampleId: string) => `/home/u/Samples/Drums/Sample ${sampleId}.wav`

  it('offers what is missing on the button and on the rows, after one look at the disk per file, and queues only that', async () => {
    packSamples = 3
    const onDisk = new Set([saved('s2')])
    vi.mocked(invoke).mockImplementation(async (cmd: string, args?: Record<string, unknown>) =>
      cmd === 'plugin:fs|exists' ? onDisk.has(String(args?.path)) : null,
    )
    const queue = ['s1', 's2', 's3'].map((id) => ({ ...entry(id, 'done'), progress: 100, savedPath: saved(id) }))
    localStorage.setItem('tarvel_download_queue', JSON.stringify(queue))
    const { viewport } = await openPack()
    await vi.waitFor(() => expect(viewport.querySelectorAll('[data-asset-item]')).toHaveLength(3))
    await vi.waitFor(() => expect(button().textContent?.trim()).toBe('Скачать весь пак'))
    expect(button().disabled).toBe(false)
    const rowButton = (index: number) => viewport.querySelectorAll('[data-asset-item]')[index]!.querySelector('[title="Скачать"], [title="Показать в папке"]')!.getAttribute('title')
    await vi.waitFor(() => expect([0, 1, 2].map(rowButton)).toEqual(['Скачать', 'Показать в папке', 'Скачать']))
    const looks = () => vi.mocked(invoke).mock.calls.filter(([cmd]) => cmd === 'plugin:fs|exists').map(([, args]) => args?.path)
    expect(looks().sort()).toEqual([saved('s1'), saved('s2'), saved('s3')])

    const enqueued: NewDownloadItem[][] = []
    vi.spyOn(useDownloadStore(), 'enqueueMany').mockImplementation((items) => void enqueued.push(items))
    button().click()
    await vi.waitFor(() => expect(enqueued).toHaveLength(1))
    expect(enqueued[0]!.map((item) => item.sampleId)).toEqual(['s1', 's3'])
  })
})
