import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent } from 'vue'
import { apiClient } from '@/api'
import type { SampleRecord } from '@/types/records'
import { ARTIST_UPLOAD_WIZARD } from '@/upload'
import { filterArtistTags } from './flavours'
import { PROCESSING_POLL_MS, thresholdHint, usePackWizard, type PackTag, type PackWizard, type WizardFlavour } from './pack-wizard'

vi.mock('@/api', () => ({ apiClient: { GET: vi.fn(), POST: vi.fn(), PATCH: vi.fn(), DELETE: vi.fn() } }))

describe('thresholdHint', () => {
  it.each([
    [0.1, 'Много тегов, выше шум'],
    [0.2, 'Много тегов, выше шум'],
    [0.25, 'Баланс'],
    [0.35, 'Баланс'],
    [0.6, 'Баланс'],
    [0.65, 'Мало тегов, выше точность'],
    [0.9, 'Мало тегов, выше точность'],
  ])('%s reads "%s"', (threshold, hint) => expect(thresholdHint(threshold)).toBe(hint))
})

describe('the artist tag search filters the tags it got', () => {
  const tags: PackTag[] = Array.from({ length: 30 }, (_, i) => ({ id: i, name: i === 25 ? 'Dark Trap' : `Tag ${i}`, category: 'genre' }))

  it.each([
    ['', 20],
    ['   ', 20],
    [' TRAP ', 1],
    ['tag 2', 10],
    ['missing', 0],
  ])('the query "%s" leaves %i', (query, count) => expect(filterArtistTags(tags, query)).toHaveLength(count))
})

// ---- the step-3 list and the processing poll, over a stand-in of the pack's sample list

interface ListCall {
  page: number
  limit: number
  /** Sends the answer as the pack's samples stand now, or a refusal. */
  answer: (refused?: boolean) => void
}

let stored: SampleRecord[]
let calls: ListCall[]
/** While set, list calls wait for their `answer`. */
let holding: boolean
let wrapper: VueWrapper | undefined

const record = (id: string, processing_status = 'ready', title = `Sample ${id}`) =>
  ({ id, title, sample_type: 'loop', processing_status, tags: [] }) as unknown as SampleRecord
const pack = (count: number, status = 'ready') => Array.from({ length: count }, (_, i) => record(`s${i + 1}`, status))
const listCalls = () => calls.filter((call) => call.limit === 100).map((call) => call.page)

const flavour: WizardFlavour = {
  pipeline: ARTIST_UPLOAD_WIZARD,
  createPack: async () => 'p1',
  searchTags: async () => [],
  addTag: async () => true,
  removeTag: async () => true,
  recalculateTags: async () => {},
}

/** The wizard resumed on pack p1, mounted as a page would hold it, once its first page is in. */
async function openResumed(): Promise<PackWizard> {
  let wizard: PackWizard | undefined
  wrapper = mount(defineComponent({ setup: () => ((wizard = usePackWizard(flavour, 'p1')), () => null) }))
  await vi.waitFor(() => expect(wizard!.loading.value === false && wizard!.samples.value.length > 0).toBe(true))
  return wizard!
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  calls = []
  holding = false
  vi.mocked(apiClient.GET).mockImplementation(((_path: string, init: { params: { query: { page: number; limit: number } } }) => {
    const { page, limit } = init.params.query
    return new Promise((resolve) => {
      const answer = (refused = false) => {
        const items = stored.slice((page - 1) * limit, page * limit)
        resolve(refused ? { error: { detail: 'down' } } : { data: { items, total: stored.length, page, limit } })
      }
      calls.push({ page, limit, answer })
      if (!holding) answer()
    })
  }) as never)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

describe('the step-3 list pages', () => {
  it('asks for a next page again after it failed', async () => {
    stored = pack(150)
    const wizard = await openResumed()
    holding = true
    void wizard.loadMore.value!()
    await vi.waitFor(() => expect(listCalls()).toEqual([1, 2]))
    calls.at(-1)!.answer(true)
    await vi.waitFor(() => expect(wizard.loadingMore.value).toBe(false))
    expect(wizard.samples.value).toHaveLength(100)
    holding = false
    await wizard.loadMore.value!()
    expect(listCalls()).toEqual([1, 2, 2])
    expect(wizard.samples.value.map((sample) => sample.id)).toEqual(stored.map((sample) => sample.id))
    expect(wizard.loadMore.value).toBeUndefined()
  })

  it.each([
    ['after', [1, 0]],
    ['before', [0, 1]],
  ])('drops a next page that answers %s the reload begun while it was on its way', async (_, order) => {
    stored = pack(250)
    const wizard = await openResumed()
    holding = true
    void wizard.loadMore.value!()
    const reload = wizard.loadPackSamples()
    await vi.waitFor(() => expect(listCalls()).toEqual([1, 2, 1]))
    const [nextPage, firstPage] = calls.slice(-2)
    for (const index of order) [nextPage, firstPage][index]!.answer()
    await reload
    await vi.waitFor(() => expect(wizard.samples.value).toHaveLength(100))
    holding = false
    while (wizard.loadMore.value) await wizard.loadMore.value()
    expect(wizard.samples.value.map((sample) => sample.id)).toEqual(stored.map((sample) => sample.id))
  })
})

describe('the processing poll', () => {
  it('refreshes every loaded page, one more after a next page came, and stops when none is processing', async () => {
    stored = pack(150, 'processing')
    const wizard = await openResumed()
    await vi.advanceTimersByTimeAsync(PROCESSING_POLL_MS)
    await vi.waitFor(() => expect(listCalls()).toEqual([1, 1]))
    await wizard.loadMore.value!()
    expect(wizard.samples.value).toHaveLength(150)
    await vi.advanceTimersByTimeAsync(PROCESSING_POLL_MS)
    await vi.waitFor(() => expect(listCalls()).toEqual([1, 1, 2, 1, 2]))
    stored = pack(150)
    await vi.advanceTimersByTimeAsync(PROCESSING_POLL_MS)
    await vi.waitFor(() => expect(wizard.samples.value.every((sample) => sample.processing_status === 'ready')).toBe(true))
    expect(vi.getTimerCount()).toBe(0)
    await vi.advanceTimersByTimeAsync(5 * PROCESSING_POLL_MS)
    expect(listCalls()).toEqual([1, 1, 2, 1, 2, 1, 2])
  })

  it('ends when the page is left while a refresh is on its way', async () => {
    stored = pack(150, 'processing')
    const wizard = await openResumed()
    await wizard.loadMore.value!()
    holding = true
    await vi.advanceTimersByTimeAsync(PROCESSING_POLL_MS)
    await vi.waitFor(() => expect(listCalls()).toEqual([1, 2, 1]))
    wrapper!.unmount()
    wrapper = undefined
    stored = [record('s1', 'processing', 'fresh'), ...stored.slice(1)]
    holding = false
    calls.at(-1)!.answer()
    await vi.waitFor(() => expect(wizard.samples.value[0]!.title).toBe('fresh'))
    expect(vi.getTimerCount()).toBe(0)
    await vi.advanceTimersByTimeAsync(5 * PROCESSING_POLL_MS)
    expect(listCalls()).toEqual([1, 2, 1])
  })
})
