import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFakeShell } from '@/platform/file-adapter.fake-bridge'
import type { SampleRecord } from '@/types/records'

// Generous limit: the module reloads take a while on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })
// Loaded once while the file is collected, before any test's clock runs: the pages below load
// them anew from what this transformed.
await Promise.all([import('pinia'), import('./download-action'), import('./download'), import('./sample')])

const record = (extra: Partial<SampleRecord>): SampleRecord =>
  ({ id: 'abcdef123456', title: 'Kick / Hard', file_path: 'samples/x.mp3', sample_pack: { id: 'p1', title: 'Drum Pack', cover_url: null }, ...extra }) as SampleRecord

async function load(desktop: boolean) {
  if (desktop) window.__TARVEL_BRIDGE__ = createFakeShell().bridge
  else delete window.__TARVEL_BRIDGE__
  vi.resetModules()
  const { createPinia, setActivePinia } = await import('pinia')
  setActivePinia(createPinia())
  const [{ useDownloadAction, sampleFilename }, { useDownloadStore }, { useSampleStore }] = await Promise.all([
    import('./download-action'),
    import('./download'),
    import('./sample'),
  ])
  const downloads = useDownloadStore()
  stopPage = () => downloads.$dispose()
  return { useDownloadAction, sampleFilename, downloads, samples: useSampleStore() }
}

let stopPage = () => {}

beforeEach(() => {
  localStorage.clear()
  // No answers: entries stay where enqueueing put them.
  vi.stubGlobal('fetch', () => new Promise(() => {}))
})

afterEach(() => {
  stopPage()
  vi.unstubAllGlobals()
  delete window.__TARVEL_BRIDGE__
  vi.restoreAllMocks()
})

describe('single-sample file name', () => {
  it.each([
    ['Kick / Hard', 'samples/x.mp3', 'Kick _ Hard.mp3'],
    ['Kick / Hard', '', 'Kick _ Hard.wav'],
    [' a\\b:c*d?e"f<g>h|i ', 'k/y.flac', 'a_b_c_d_e_f_g_h_i.flac'],
    ['Loop', 'samples/v1.2/take.final.ogg', 'Loop.ogg'],
    ['Loop', 'noextension', 'Loop.noextension'],
    ['Loop', 'samples/v1.2/take', 'Loop.take'],
    ['Kick.', 'a/k.mp3', 'Kick.mp3'],
    ['nul', 'a/k.wav', 'nul_.wav'],
    ['   ', 'a/k.wav', 'sample.wav'],
  ])('%j stored as %j is saved as %j', async (title, file_path, expected) => {
    const { sampleFilename } = await load(false)
    expect(sampleFilename({ title, file_path })).toBe(expected)
  })
})

describe('useDownloadAction', () => {
  it('enqueues the sample in the desktop shell, with "unknown" and "TARVEL" for a sample without a pack', async () => {
    const { useDownloadAction, downloads } = await load(true)
    const { downloadSample } = useDownloadAction()
    await downloadSample(record({}))
    await downloadSample(record({ id: 'loose', title: 'Snare', file_path: 'y.wav', sample_pack: null }))
    expect(downloads.queue.map(({ id, sampleId, packId, packTitle, title, filename }) => ({ id, sampleId, packId, packTitle, title, filename }))).toEqual([
      { id: 'unknown-loose', sampleId: 'loose', packId: 'unknown', packTitle: 'TARVEL', title: 'Snare', filename: 'Snare.wav' },
      { id: 'p1-abcdef123456', sampleId: 'abcdef123456', packId: 'p1', packTitle: 'Drum Pack', title: 'Kick / Hard', filename: 'Kick _ Hard.mp3' },
    ])
  })

  it('hands the sample to the browser download with its title in a browser', async () => {
    const { useDownloadAction, downloads, samples } = await load(false)
    const request = vi.spyOn(samples, 'requestDownload').mockImplementation(() => {})
    await useDownloadAction().downloadSample(record({}))
    expect(request).toHaveBeenCalledWith('abcdef123456', 'Kick / Hard')
    expect(downloads.queue).toEqual([])
  })
})
