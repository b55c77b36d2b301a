// The downloads page in the desktop shell, over the real download store and a fake shell.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { json, stubService } from '@/components/admin/test-support'
import { useDownloadStore, type DownloadItem, type DownloadStatus } from '@/stores/download'
import DownloadsPage from './DownloadsPage.vue'
import '@/components/app.css'

const shell = await vi.hoisted(async () => {
  const { createFakeShell } = await import('@/platform/file-adapter.fake-bridge')
  return createFakeShell()
})
vi.mock('@/platform/bridge', () => ({
  isDesktop: true,
  invoke: (cmd: string, args?: Record<string, unknown>) => shell.bridge.invoke(cmd, args),
}))

const FILES = 'http://files.test/'

function entry(packId: string, sampleId: string, status: DownloadStatus, extra: Partial<DownloadItem> = {}): DownloadItem {
  return {
    id: `${packId}-${sampleId}`,
    sampleId,
    packId,
    packTitle: `Pack ${packId}`,
    title: `Sample ${packId}${sampleId}`,
    filename: `${packId}${sampleId}.wav`,
    status,
    progress: status === 'done' ? 100 : 0,
    addedAt: Date.UTC(2026, 0, 2, 3, 4),
    ...(status === 'done' ? { savedPath: `/music/Pack ${packId}/${packId}${sampleId}.wav` } : {}),
    ...(status === 'error' ? { error: 'Не удалось получить ссылку' } : {}),
    ...extra,
  }
}

let wrapper: VueWrapper | undefined
let host: HTMLElement

// The saved files of the entries are where the queue left them, unless the user took them away.
function mountPage(queue: DownloadItem[], onDisk = true, width = 800) {
  if (onDisk) for (const item of queue) if (item.savedPath) shell.files.set(item.savedPath, new Uint8Array())
  const store = useDownloadStore()
  store.queue = queue
  host = document.createElement('div')
  host.style.cssText = `height: 600px; width: ${width}px`
  document.body.append(host)
  wrapper = mount(DownloadsPage, { attachTo: host }) as VueWrapper
  // The page fills the content area as it does in the app shell.
  ;(host.firstElementChild as HTMLElement).style.height = '100%'
  return store
}

const find = (selector: string) => [...host.querySelectorAll<HTMLElement>(selector)]
const text = (element: Element | undefined) => element?.textContent?.trim().replace(/\s+/g, ' ') ?? ''
const tab = (key: string) => host.querySelector<HTMLElement>(`[data-testid="tab-${key}"]`)!
const rowTexts = () =>
  find('[data-row]').map((row) => (row.dataset.row === 'header' ? `# ${text(row)}` : text(row.querySelector('[data-testid="entry-title"]')!)))
const entryOf = (title: string) =>
  find('[data-testid="download-entry"]').find((row) => text(row.querySelector('[data-testid="entry-title"]')!) === title)!
const buttonTitles = (row: HTMLElement) => [...row.querySelectorAll('button')].map((button) => button.title)

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  shell.calls.length = 0
  shell.files.clear()
  shell.options.pickFolder = undefined
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  // The page goes away with its store: a change it still had to store must not land in the next test.
  useDownloadStore().$dispose()
  host.remove()
  vi.unstubAllGlobals()
})

describe('tabs', () => {
  it('without entries: "Загрузок пока нет" on "Все", "Ничего не найдено" elsewhere, and no counts', async () => {
    mountPage([])
    const empty = () => text(host.querySelector('[data-testid="download-empty"]')!)
    expect(empty()).toBe('Загрузок пока нет')
    expect(find('[data-testid="tab-count"]')).toHaveLength(0)
    expect(host.querySelector('[data-testid="clear-history"]')).toBeNull()
    for (const key of ['active', 'done', 'error']) {
      tab(key).click()
      await nextTick()
      expect(empty()).toBe('Ничего не найдено')
    }
  })

  it('groups interleaved packs, counts each tab over the whole queue and filters by status', async () => {
    mountPage([entry('A', '1', 'done'), entry('B', '1', 'error'), entry('A', '2', 'queued'), entry('B', '2', 'done')])
    await nextTick()
    expect(rowTexts()).toEqual(['# Pack A', 'Sample A1', 'Sample A2', '# Pack B', 'Sample B1', 'Sample B2'])
    expect(find('[role="tab"]').map(text)).toEqual(['Все 4', 'Активные 1', 'Загружено 2', 'Ошибки 1'])

    tab('done').click()
    await nextTick()
    expect(tab('done').getAttribute('aria-selected')).toBe('true')
    expect(rowTexts()).toEqual(['# Pack A', 'Sample A1', '# Pack B', 'Sample B2'])
    tab('error').click()
    await nextTick()
    expect(rowTexts()).toEqual(['# Pack B', 'Sample B1'])
    expect(text(host.querySelector('[data-testid="entry-error"]')!)).toBe('Не удалось получить ссылку')
  })

  it('follows status changes at once: the progress bar goes and the entry leaves "Активные"', async () => {
    const store = mountPage([entry('A', '1', 'downloading')])
    tab('active').click()
    await nextTick()
    const bar = host.querySelector('[data-testid="entry-progress"] [data-slot="progress-indicator"]') as HTMLElement
    expect(bar.style.transform).toBe('translateX(-100%)')
    Object.assign(store.queue[0]!, { status: 'done', progress: 100, savedPath: '/music/a.wav' })
    await nextTick()
    expect(host.querySelector('[data-testid="entry-progress"]')).toBeNull()
    expect(text(host.querySelector('[data-testid="download-empty"]')!)).toBe('Ничего не найдено')
    expect(find('[data-testid="tab-count"]').map(text)).toEqual(['1', '1'])
  })
})

describe('entry actions', () => {
  it.each([
    { status: 'done', extra: {}, titles: ['Показать в папке', 'Удалить из списка'], badge: '.lucide-circle-check' },
    { status: 'done', extra: { savedPath: undefined }, titles: ['Удалить из списка'], badge: '.lucide-circle-check' },
    { status: 'error', extra: {}, titles: ['Повторить', 'Удалить из списка'], badge: '.lucide-circle-x' },
    { status: 'queued', extra: {}, titles: ['Отменить'], badge: '.animate-pulse' },
    { status: 'downloading', extra: {}, titles: [], badge: '.animate-spin' },
  ] as const)('$status (savedPath kept: $extra): $titles', async ({ status, extra, titles, badge }) => {
    mountPage([entry('A', '1', status, extra)])
    await nextTick()
    const row = entryOf('Sample A1')
    expect(buttonTitles(row)).toEqual(titles)
    expect(row.querySelector(badge)).not.toBeNull()
    expect(text(row).includes('В очереди')).toBe(status === 'queued')
  })

  it('removes, cancels and reveals by the entry id', async () => {
    const store = mountPage([entry('A', '1', 'done'), entry('A', '2', 'queued'), entry('A', '3', 'error')])
    await nextTick()
    entryOf('Sample A1').querySelector<HTMLElement>('[title="Показать в папке"]')!.click()
    await vi.waitFor(() => expect(shell.calls).toContainEqual({ cmd: 'reveal_in_folder', args: { path: '/music/Pack A/A1.wav' } }))
    entryOf('Sample A2').querySelector<HTMLElement>('[title="Отменить"]')!.click()
    entryOf('Sample A3').querySelector<HTMLElement>('[title="Удалить из списка"]')!.click()
    await nextTick()
    expect(store.queue.map((item) => item.id)).toEqual(['A-1'])
    expect(rowTexts()).toEqual(['# Pack A', 'Sample A1'])
  })

  it('acts on its own row for a sample downloaded twice, not on the newer entry of the same id', async () => {
    const older = (status: DownloadStatus, path?: string) =>
      entry('A', '1', status, { title: 'Older A1', addedAt: 1, ...(path ? { savedPath: path } : {}) })
    const newer = entry('A', '1', 'downloading', { title: 'Newer A1' })
    const store = mountPage([newer, older('done', '/music/old/A1.wav'), entry('A', '1', 'error', { title: 'Oldest A1', addedAt: 0 })])
    await nextTick()
    entryOf('Older A1').querySelector<HTMLElement>('[title="Показать в папке"]')!.click()
    await vi.waitFor(() => expect(shell.calls).toContainEqual({ cmd: 'reveal_in_folder', args: { path: '/music/old/A1.wav' } }))

    // The oldest failed entry goes back into the queue in its place (the service keeps it
    // waiting there); the others stay as they are.
    vi.stubGlobal('fetch', () => new Promise(() => {}))
    entryOf('Oldest A1').querySelector<HTMLElement>('[title="Повторить"]')!.click()
    expect(store.queue.map((item) => `${item.title}:${item.status}`)).toEqual(['Newer A1:downloading', 'Older A1:done', 'Oldest A1:downloading'])

    entryOf('Older A1').querySelector<HTMLElement>('[title="Удалить из списка"]')!.click()
    await nextTick()
    expect(store.queue.map((item) => item.title)).toEqual(['Newer A1', 'Oldest A1'])
    expect(rowTexts()).toEqual(['# Pack A', 'Newer A1', 'Oldest A1'])
    expect((JSON.parse(localStorage.getItem('tarvel_download_queue')!) as DownloadItem[]).map((item) => item.title)).toEqual(['Newer A1', 'Oldest A1'])
  })

  it('"Повторить" queues a failed entry again, which then downloads and can be shown', async () => {
    const store = mountPage([entry('A', '1', 'error')])
    store.downloadFolder = '/music'
    stubService((_method, url) => {
      if (url.pathname === '/api/v1/samples/1/download') return json({ download_url: `${FILES}A1` })
      if (url.href.startsWith(FILES)) return new Response('audio')
      return undefined
    })
    await nextTick()
    entryOf('Sample A1').querySelector<HTMLElement>('[title="Повторить"]')!.click()
    await vi.waitFor(() => expect(store.queue[0]!.status).toBe('done'))
    await nextTick()
    expect(shell.files.has('/music/Pack A/A1.wav')).toBe(true)
    expect(buttonTitles(entryOf('Sample A1'))).toEqual(['Показать в папке', 'Удалить из списка'])
    expect(host.querySelector('[data-testid="entry-error"]')).toBeNull()
  })

  it('shows a finished entry whose file is gone as such, offers its download and no folder, and downloads it again in its place', async () => {
    const store = mountPage([entry('A', '1', 'done'), entry('A', '2', 'done')], false)
    shell.files.set('/music/Pack A/A2.wav', new Uint8Array())
    store.downloadFolder = '/music'
    await vi.waitFor(() => expect(text(entryOf('Sample A1').querySelector('[data-testid="entry-gone"]')!)).toBe('Файл удалён или перемещён'))
    expect(buttonTitles(entryOf('Sample A1'))).toEqual(['Скачать', 'Удалить из списка'])
    expect(buttonTitles(entryOf('Sample A2'))).toEqual(['Показать в папке', 'Удалить из списка'])
    expect(shell.calls.filter((call) => call.cmd === 'plugin:fs|exists')).toHaveLength(2)

    stubService((_method, url) => {
      if (url.pathname === '/api/v1/samples/1/download') return json({ download_url: `${FILES}A1` })
      if (url.href.startsWith(FILES)) return new Response('audio')
      return undefined
    })
    entryOf('Sample A1').querySelector<HTMLElement>('[title="Скачать"]')!.click()
    await vi.waitFor(() => expect(store.queue.map((item) => `${item.id}:${item.status}`)).toEqual(['A-1:done', 'A-2:done']))
    expect(shell.files.has('/music/Pack A/A1.wav')).toBe(true)
    await nextTick()
    expect(buttonTitles(entryOf('Sample A1'))).toEqual(['Показать в папке', 'Удалить из списка'])
  })

  it('shows the whole reason of a failed entry', async () => {
    const reason = 'Чтобы скачать этот пак, привяжите аккаунт Telegram.'
    mountPage([entry('A', '1', 'error', { error: reason })])
    await nextTick()
    expect(host.querySelector('[data-testid="entry-error"]')!.getAttribute('title')).toBe(reason)
  })

  it('"Очистить историю" shows with one finished entry and removes exactly the finished and failed ones', async () => {
    const store = mountPage([entry('A', '1', 'queued'), entry('A', '2', 'downloading')])
    await nextTick()
    expect(host.querySelector('[data-testid="clear-history"]')).toBeNull()
    store.queue.push(entry('B', '1', 'done'), entry('B', '2', 'error'))
    await nextTick()
    // Beside the tab list, which holds tabs only.
    expect(find('[role="tablist"] > *').map((child) => child.getAttribute('role'))).toEqual(['tab', 'tab', 'tab', 'tab'])
    host.querySelector<HTMLElement>('[data-testid="clear-history"]')!.click()
    await nextTick()
    expect(store.queue.map((item) => item.id)).toEqual(['A-1', 'A-2'])
    expect(host.querySelector('[data-testid="clear-history"]')).toBeNull()
  })
})

describe('the narrowest window', () => {
  it('keeps every control, "Очистить историю" too, inside the content area of a 500 px window', async () => {
    const queue = [entry('A', '1', 'queued'), entry('A', '2', 'downloading'), entry('B', '1', 'done'), entry('B', '2', 'error')]
    mountPage(queue, true, 500)
    await nextTick()
    const right = host.getBoundingClientRect().right
    const outside = find('button, [data-testid]').filter((element) => element.getBoundingClientRect().right > right + 0.5)
    expect(outside.map((element) => element.dataset.testid ?? text(element))).toEqual([])
    expect(text(host.querySelector('[data-testid="clear-history"]')!)).toBe('Очистить историю')
  })
})

describe('download folder', () => {
  it('shows the chosen folder; a closed picker keeps it', async () => {
    const store = mountPage([])
    const folder = () => text(host.querySelector('[data-testid="download-folder"]')!)
    const change = host.querySelector<HTMLElement>('[data-testid="pick-folder"]')!
    expect(folder()).toBe('Не выбрана')
    shell.options.pickFolder = async () => ['/home/user/Samples']
    change.click()
    await vi.waitFor(() => expect(folder()).toBe('/home/user/Samples'))
    shell.options.pickFolder = async () => null
    change.click()
    await vi.waitFor(() => expect(shell.calls.filter((call) => call.cmd === 'plugin:dialog|open')).toHaveLength(2))
    await nextTick()
    expect(folder()).toBe('/home/user/Samples')
    expect(store.downloadFolder).toBe('/home/user/Samples')
  })
})

describe('virtual list', () => {
  it('renders only the rows around the visible part of a long queue, and the last ones at the end', async () => {
    const queue = Array.from({ length: 2000 }, (_, index) => entry(`P${Math.floor(index / 50)}`, String(index), 'done'))
    mountPage(queue)
    const list = host.querySelector<HTMLElement>('[data-testid="download-list"]')!
    await vi.waitFor(() => expect(find('[data-row]').length).toBeGreaterThan(0))
    const inner = list.firstElementChild as HTMLElement
    // 40 headers of 28 px, 2000 entries of 48 px, 16 px above and below.
    expect(inner.style.height).toBe(`${40 * 28 + 2000 * 48 + 32}px`)
    // The list takes what the page leaves of its 600 px and scrolls itself.
    expect(list.clientHeight).toBeGreaterThan(200)
    expect(list.clientHeight).toBeLessThan(600)
    const visibleRows = Math.ceil(list.clientHeight / 28)
    expect(find('[data-row]').length).toBeLessThanOrEqual(visibleRows + 15)
    const first = find('[data-row]')[0]!
    expect([first.style.top, first.style.height]).toEqual(['16px', '28px'])

    list.scrollTop = list.scrollHeight
    await vi.waitFor(() => expect(rowTexts()).toContain('Sample P391999'))
    expect(find('[data-row]').length).toBeLessThanOrEqual(visibleRows + 30)
    expect(rowTexts()).not.toContain('Sample P00')
  })
})
