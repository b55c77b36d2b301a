// The application shell in the desktop program: the sidebar's "Загрузки" item counts the queue's
// waiting and running entries, and the bars around the page ask the compositor for nothing extra.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { page } from 'vitest/browser'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { defineComponent, h } from 'vue'
import { sample } from '@/components/assets/test-harness'
import { findContentViewport } from '@/components/scroll-viewport'
import { useDockPlayerStore } from '@/stores/dock-player'
import { useDownloadStore, type DownloadItem, type DownloadStatus } from '@/stores/download'
import App from './App.vue'
import AppSidebar from '@/components/AppSidebar.vue'

vi.mock('@/platform/bridge', () => ({
  isDesktop: true,
  // The queue's entries wait for the service; nothing else is asked of the shell here.
  invoke: () => new Promise(() => {}),
}))

let wrapper: VueWrapper | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  localStorage.clear()
  vi.unstubAllGlobals()
})

function entry(sampleId: string, status: DownloadStatus): DownloadItem {
  return { id: `p-${sampleId}`, sampleId, packId: 'p', packTitle: 'P', title: sampleId, filename: `${sampleId}.wav`, status, progress: 0, addedAt: 1 }
}

/** Mounts the shell on a blank page at 1280 x 800 with every request left waiting; `prepare` fills the stores first. */
async function mountShell(prepare: () => void): Promise<void> {
  // Wide enough for the sidebar to stand beside the page.
  await page.viewport(1280, 800)
  vi.stubGlobal('fetch', () => new Promise(() => {}))
  const Blank = defineComponent({ render: () => h('div') })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: Blank }] })
  await router.push('/')
  const pinia = createPinia()
  setActivePinia(pinia)
  prepare()
  wrapper = mount(App, { attachTo: document.body, global: { plugins: [router, pinia] } })
}

describe('downloads badge', () => {
  it('shows 4 for three queued and one downloading entry, and goes when the last one has ended', async () => {
    // Every request waits: the restored entries stay where they are.
    await mountShell(() => {
      useDownloadStore().queue = [entry('a', 'queued'), entry('b', 'queued'), entry('c', 'downloading'), entry('d', 'queued'), entry('e', 'done'), entry('f', 'error')]
    })
    const downloads = useDownloadStore()
    const badge = () => document.querySelector('[data-testid="downloads-badge"]')
    await vi.waitFor(() => expect(badge()?.textContent?.trim()).toBe('4'))
    for (const item of downloads.queue) if (item.status !== 'error') item.status = 'done'
    await vi.waitFor(() => expect(badge()).toBeNull())
  })

  // A whole pack changes the count hundreds of times: each change renders the badge alone, not the
  // shell and its sidebar (a new render leaves a new tree behind).
  it('renders only itself again when the count changes', async () => {
    await mountShell(() => {
      useDownloadStore().queue = [entry('a', 'queued'), entry('b', 'queued')]
    })
    const downloads = useDownloadStore()
    const badge = () => document.querySelector('[data-testid="downloads-badge"]')
    await vi.waitFor(() => expect(badge()?.textContent?.trim()).toBe('2'))
    const shell = wrapper!.vm.$
    const sidebar = wrapper!.findComponent(AppSidebar).vm.$
    const [shellTree, sidebarTree] = [shell.subTree, sidebar.subTree]
    const [first, second] = downloads.queue
    first!.status = 'done'
    await vi.waitFor(() => expect(badge()?.textContent?.trim()).toBe('1'))
    second!.status = 'error'
    await vi.waitFor(() => expect(badge()).toBeNull())
    expect(shell.subTree).toBe(shellTree)
    expect(sidebar.subTree).toBe(sidebarTree)
  })
})

// A backdrop filter makes the engine draw the region behind it again with every frame of the page
// (a blinking caret is enough), which in a software-composited window costs most of a core.
describe('backdrop effects', () => {
  const overlaps = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom

  it('only where the page scrolls behind: the cookie notice and the player bar below it have none', async () => {
    await mountShell(() => {
      useDockPlayerStore().currentSample = sample('a')
    })
    await vi.waitFor(() => {
      expect(document.querySelector('[data-testid="cookie-banner"]')).not.toBeNull()
      expect(document.querySelector('[data-testid="dock-player"]')).not.toBeNull()
    })
    const content = findContentViewport()!.getBoundingClientRect()
    const filtered = [...document.querySelectorAll<HTMLElement>('*')].filter((element) => getComputedStyle(element).backdropFilter !== 'none')
    const overNothing = filtered.filter((element) => !overlaps(element.getBoundingClientRect(), content))
    expect(overNothing.map((element) => element.dataset.testid ?? element.className)).toEqual([])
  })
})

// A style read in the middle of the mount computes the style of the whole page once more before
// its first frame.
describe('dark theme', () => {
  it('is set, over a light theme stored before, without reading any computed style during the mount', async () => {
    localStorage.setItem('tarvel-color-mode', 'light')
    document.documentElement.classList.add('light')
    const reads = vi.spyOn(window, 'getComputedStyle')
    try {
      await mountShell(() => {})
      await vi.waitFor(() => expect(document.documentElement.classList.contains('light')).toBe(false))
      expect(document.documentElement.classList.contains('dark')).toBe(true)
      expect(localStorage.getItem('tarvel-color-mode')).toBe('dark')
      expect(reads).not.toHaveBeenCalled()
    } finally {
      reads.mockRestore()
      document.documentElement.classList.remove('light')
    }
  })
})
