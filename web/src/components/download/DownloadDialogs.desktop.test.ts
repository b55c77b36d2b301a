// In the desktop shell "Ок" of the sample-not-downloaded dialog queues the sample, so the
// row's drag finds a saved file afterwards; the web view saves no browser download.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import TelegramLink from '@/components/account/TelegramLink.vue'
import { invoke } from '@/platform/bridge'
import { useSessionStore } from '@/stores/session'
import { useSampleStore } from '@/stores/sample'
import { useDownloadStore, type DownloadItem } from '@/stores/download'
import type { SampleRecord } from '@/types/records'
import { sample } from '@/components/assets/test-harness'
import DownloadDialogs from './DownloadDialogs.vue'
// Loaded on a download's first save; here before any test's clock starts instead.
import '@/platform/file-adapter.desktop'

vi.mock('@/platform/bridge', () => ({ isDesktop: true, invoke: vi.fn(async () => null) }))

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  vi.restoreAllMocks()
  localStorage.clear()
})

const record = (id: string) => sample(id, { title: `Sample ${id}`, file_path: `packs/p1/${id}.flac` })

// The dialogs over a page, with their own stores.
function mountDialogs() {
  const pinia = createPinia()
  setActivePinia(pinia)
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: {} }] })
  wrapper = mount(DownloadDialogs, { global: { plugins: [pinia, router] }, attachTo: document.body })
}

async function pressOk(held: SampleRecord[], fetched: SampleRecord | null) {
  mountDialogs()
  const samples = useSampleStore()
  const downloads = useDownloadStore()
  samples.samples = held
  const browserDownload = vi.spyOn(samples, 'requestDownload').mockImplementation(() => {})
  const getSample = vi.spyOn(samples, 'getSample').mockResolvedValue(fetched)
  const enqueue = vi.spyOn(downloads, 'enqueue').mockImplementation(() => {})
  samples.showDragRequiresDownloadDialog('s2')
  await flushPromises()
  const ok = [...document.querySelectorAll('button')].find((button) => button.textContent?.trim() === 'Ок')!
  ok.click()
  await flushPromises()
  return { samples, enqueue, browserDownload, getSample }
}

describe('sample-not-downloaded dialog in the desktop shell', () => {
  it.each([
    { case: 'a record the store holds', held: [record('s1'), record('s2')], fetched: null, asked: false },
    { case: 'a record fetched by its id', held: [], fetched: record('s2'), asked: true },
  ])('queues $case and starts no browser download', async ({ held, fetched, asked }) => {
    const { samples, enqueue, browserDownload, getSample } = await pressOk(held, fetched)
    expect(enqueue).toHaveBeenCalledTimes(1)
    expect(enqueue.mock.calls[0]![0]).toEqual({
      id: 'p1-s2',
      sampleId: 's2',
      packId: 'p1',
      packTitle: 'Pack One',
      title: 'Sample s2',
      filename: 'Sample s2.flac',
    })
    expect(getSample).toHaveBeenCalledTimes(asked ? 1 : 0)
    expect(browserDownload).not.toHaveBeenCalled()
    expect(samples.showDragRequiresDownload).toBe(false)
    expect(samples.pendingDragSampleId).toBeNull()
  })

  it('queues nothing when the sample cannot be found', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { enqueue, browserDownload } = await pressOk([], null)
    expect(enqueue).not.toHaveBeenCalled()
    expect(browserDownload).not.toHaveBeenCalled()
  })
})

describe('a file that no file manager could show', () => {
  it('says so with its folder, until closed', async () => {
    mountDialogs()
    const downloads = useDownloadStore()
    downloads.revealFailedFolder = '/home/user/Music/Pack One'
    await flushPromises()
    const notice = document.querySelector('[data-testid="reveal-failed"]')!
    expect(notice.textContent).toContain('Не удалось открыть папку')
    expect(notice.querySelector('[data-testid="reveal-failed-folder"]')!.textContent).toBe('/home/user/Music/Pack One')
    ;[...notice.querySelectorAll('button')].find((button) => button.textContent?.trim() === 'Закрыть')!.click()
    await flushPromises()
    expect(downloads.revealFailedFolder).toBeNull()
    expect(document.querySelector('[data-testid="reveal-failed"]')).toBeNull()
  })
})

describe('the refusal for a missing Telegram link in the desktop shell', () => {
  it('"Привязать Telegram" opens the program\'s own profile page, which starts the link, and nothing outside', async () => {
    const pinia = createPinia()
    setActivePinia(pinia)
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component: {} },
        { path: '/profile', name: 'Profile', component: TelegramLink },
      ],
    })
    await router.push('/')
    const shell = defineComponent(() => () => [h(RouterView), h(DownloadDialogs)])
    wrapper = mount(shell, { global: { plugins: [pinia, router] }, attachTo: document.body })
    const link = vi.spyOn(useSessionStore(), 'startTelegramLinkFlow').mockResolvedValue(true)
    useSampleStore().showQueueRefusal({ code: 'telegram_not_linked', message: 'Link a Telegram account', link: '/profile' }, () => {})
    await flushPromises()
    ;[...document.querySelectorAll('button')].find((button) => button.textContent?.trim() === 'Привязать Telegram')!.click()
    await vi.waitFor(() => expect(link).toHaveBeenCalledTimes(1))
    expect(router.currentRoute.value.fullPath).toBe('/profile')
    expect(useSampleStore().downloadGateError).toBeNull()
    expect(vi.mocked(invoke).mock.calls.filter(([cmd]) => cmd === 'plugin:shell|open')).toEqual([])
  })
})

describe('a saved file that is gone', () => {
  it('says so with its path and downloads it again on "Скачать снова"', async () => {
    mountDialogs()
    const downloads = useDownloadStore()
    downloads.queue = []
    // The service keeps the new download waiting.
    vi.stubGlobal('fetch', () => new Promise(() => {}))
    const gone: DownloadItem = { id: 'p1-s2', sampleId: 's2', packId: 'p1', packTitle: 'Pack One', title: 'Kick', filename: 'Kick.wav', status: 'done', progress: 100, addedAt: 1, savedPath: '/home/u/Samples/Pack One/Kick.wav' }
    downloads.missingFileEntry = gone
    await flushPromises()
    const notice = document.querySelector('[data-testid="file-missing"]')!
    expect(notice.textContent).toContain('Файл не найден')
    expect(notice.querySelector('[data-testid="file-missing-path"]')!.textContent).toBe(gone.savedPath)
    notice.querySelector<HTMLElement>('[data-testid="file-missing-download"]')!.click()
    await flushPromises()
    expect(downloads.queue).toHaveLength(1)
    expect(downloads.queue[0]).toMatchObject({ id: 'p1-s2', sampleId: 's2', packId: 'p1', packTitle: 'Pack One', title: 'Kick', filename: 'Kick.wav', status: 'downloading' })
    expect(document.querySelector('[data-testid="file-missing"]')).toBeNull()
    vi.unstubAllGlobals()
  })
})
