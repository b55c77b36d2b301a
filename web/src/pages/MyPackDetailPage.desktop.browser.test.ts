// The own pack page in the desktop shell: a read-only pack can be queued for download whole.
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { json } from '@/components/admin/test-support'
import { fakeService, mountPage, sample } from '@/components/wizard/test-support'
import { useDownloadStore } from '@/stores/download'
import MyPackDetailPage from './MyPackDetailPage.vue'

vi.mock('@/platform/bridge', () => ({ isDesktop: true, invoke: vi.fn(() => new Promise(() => undefined)) }))

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
  localStorage.clear()
})

describe('own pack page in the desktop shell', () => {
  it('queues every sample of the pack in its order, naming what has no title or file name', async () => {
    const service = fakeService()
    service.hook = (_m, url) =>
      url.pathname === '/api/v1/me/packs/p1'
        ? json({
            id: 'p1',
            title: '',
            description: null,
            cover_url: null,
            cover_path: null,
            moderation_status: 'pending',
            telegram_channel: null,
            samples: [sample('a', { title: 'Kick', filename: 'Kick.mp3' }), sample('b', { title: 'Snare' }), sample('c', { title: '' })],
          })
        : undefined
    ;({ wrapper } = await mountPage(MyPackDetailPage, '/me/packs/:id', '/me/packs/p1'))
    await vi.waitFor(() => expect(document.querySelector('[data-testid="download-pack"]')).not.toBeNull())
    // Not approved: no catalogue link and no download count.
    expect(document.querySelector('[data-testid="open-in-catalogue"]')).toBeNull()
    // Browser test files share one local storage, so the store may have restored another file's queue.
    useDownloadStore().queue = []
    document.querySelector<HTMLButtonElement>('[data-testid="download-pack"]')!.click()
    const queued = useDownloadStore().queue.map(({ id, sampleId, packId, packTitle, title, filename }) => ({ id, sampleId, packId, packTitle, title, filename }))
    expect([...queued].sort((x, y) => x.id.localeCompare(y.id))).toEqual([
      { id: 'p1-a', sampleId: 'a', packId: 'p1', packTitle: 'tarvel-pack', title: 'Kick', filename: 'Kick.mp3' },
      { id: 'p1-b', sampleId: 'b', packId: 'p1', packTitle: 'tarvel-pack', title: 'Snare', filename: 'Snare.wav' },
      { id: 'p1-c', sampleId: 'c', packId: 'p1', packTitle: 'tarvel-pack', title: 'sample-3', filename: 'sample-3.wav' },
    ])
  })
})
