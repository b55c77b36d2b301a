// The application shell in the desktop program: the sidebar's "Загрузки" item counts the queue's
// waiting and running entries.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { page } from 'vitest/browser'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { defineComponent, h } from 'vue'
import { useDownloadStore, type DownloadItem, type DownloadStatus } from '@/stores/download'
import App from './App.vue'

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

describe('downloads badge', () => {
  it('shows 4 for three queued and one downloading entry, and goes when the last one has ended', async () => {
    // Wide enough for the sidebar to stand beside the page.
    await page.viewport(1280, 800)
    // Every request waits: the restored entries stay where they are.
    vi.stubGlobal('fetch', () => new Promise(() => {}))
    const Blank = defineComponent({ render: () => h('div') })
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: Blank }] })
    await router.push('/')
    const pinia = createPinia()
    setActivePinia(pinia)
    const downloads = useDownloadStore()
    downloads.queue = [entry('a', 'queued'), entry('b', 'queued'), entry('c', 'downloading'), entry('d', 'queued'), entry('e', 'done'), entry('f', 'error')]
    wrapper = mount(App, { attachTo: document.body, global: { plugins: [router, pinia] } })
    const badge = () => document.querySelector('[data-testid="downloads-badge"]')
    await vi.waitFor(() => expect(badge()?.textContent?.trim()).toBe('4'))
    for (const item of downloads.queue) if (item.status !== 'error') item.status = 'done'
    await vi.waitFor(() => expect(badge()).toBeNull())
  })
})
