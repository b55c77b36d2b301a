// The row in the desktop shell: its download button follows the sample's newest queue entry.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { invoke } from '@/platform/bridge'
import { useDownloadStore } from '@/stores/download'
import Asset from './Asset.vue'
import { freshHarness, mountWith, queueItem, sample } from './test-harness'

// The shell finds every saved file where the queue left it.
vi.mock('@/platform/bridge', () => ({ isDesktop: true, invoke: vi.fn(async (cmd: string) => (cmd === 'plugin:fs|exists' ? true : null)) }))

let wrapper: VueWrapper | undefined
beforeEach(() => localStorage.clear())
afterEach(() => wrapper?.unmount())

describe('row in the desktop shell', () => {
  it.each([
    { queue: [queueItem('done'), queueItem('error')], reveal: true, busy: false },
    { queue: [queueItem('error'), queueItem('done')], reveal: false, busy: false },
    { queue: [queueItem('queued')], reveal: false, busy: true },
    { queue: [queueItem('downloading'), queueItem('done')], reveal: false, busy: true },
    { queue: [], reveal: false, busy: false },
  ])('newest entry $queue.0.status: folder button $reveal, busy $busy', async ({ queue, reveal, busy }) => {
    const harness = freshHarness()
    useDownloadStore().queue = queue
    wrapper = mountWith(Asset, { asset: sample('a'), viewType: 'desktop' }, harness) as VueWrapper
    const root = wrapper.element as HTMLElement
    const folder = root.querySelector<HTMLButtonElement>('[title="Показать в папке"]')
    expect(folder !== null).toBe(reveal)
    expect(root.querySelector('[title="Скачать"]') !== null).toBe(!reveal)
    expect(root.querySelector('[data-testid="download-busy"]') !== null).toBe(busy)
    if (!folder) return
    folder.click()
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('reveal_in_folder', { path: '/home/u/Downloads/Pack One/Sample_a.wav' }))
  })
})
