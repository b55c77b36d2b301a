import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient } from '@/api'
import { useSampleStore } from './sample'
import { useSamplePackStore } from './sample-pack'
import { useTagStore } from './tag'

vi.mock('@/api', () => ({ apiClient: { GET: vi.fn(), POST: vi.fn(), DELETE: vi.fn() } }))

type Answer = { data?: unknown; error?: unknown }
interface Call {
  path: string
  options: { params?: { query?: Record<string, unknown>; path?: Record<string, string> }; signal?: AbortSignal }
  answer: (value: Answer) => void
  reject: (cause: unknown) => void
}

// Every request waits until the test answers it, so tests decide the order in which answers land.
let calls: Call[] = []
function pending(method: 'GET' | 'POST' | 'DELETE') {
  vi.mocked(apiClient[method]).mockImplementation(((path: string, options: Call['options']) =>
    new Promise<Answer>((resolve, reject) => {
      calls.push({ path, options: options ?? {}, answer: resolve, reject })
    })) as never)
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
const last = () => calls[calls.length - 1]!

const page = (items: unknown[], pageNo: number, totalPages: number, extra: object = {}) => ({
  data: { items, page: pageNo, total_pages: totalPages, total: totalPages * 2, limit: 2, ...extra },
})
const sample = (id: string, is_favorite = false) => ({ id, title: id, is_favorite })

beforeEach(() => {
  setActivePinia(createPinia())
  calls = []
  pending('GET')
  pending('POST')
  pending('DELETE')
})

describe('sample store paging', () => {
  it('sends no further page before any search or after the last page', async () => {
    const store = useSampleStore()
    expect(store.canLoadMore).toBe(false)
    await store.loadMore()
    expect(calls).toHaveLength(0)

    void store.searchSamples({ q: 'kick' })
    last().answer(page([sample('a')], 1, 1))
    await settle()
    await store.loadMore()
    expect(calls).toHaveLength(1)
  })

  it('replaces on search and appends further pages of the same query', async () => {
    const store = useSampleStore()
    void store.searchSamples({ q: 'kick', tags: [3, 5] })
    expect(store.isLoading).toBe(true)
    last().answer(page([sample('a'), sample('b')], 1, 3, { suggested_tags: [{ id: 3, name: 'trap', category: 'genre' }] }))
    await settle()
    expect(store.samples.map((s) => s.id)).toEqual(['a', 'b'])
    expect(store.suggestedTags).toHaveLength(1)
    expect(store.canLoadMore).toBe(true)

    void store.loadMore()
    expect(last().options.params?.query).toEqual({ q: 'kick', tags: [3, 5], page: 2 })
    last().answer(page([sample('c')], 2, 3))
    await settle()
    expect(store.samples.map((s) => s.id)).toEqual(['a', 'b', 'c'])
    expect(store.suggestedTags).toEqual([])
    expect(store.page).toBe(2)
    expect(store.isLoading).toBe(false)
  })

  it('asks for one further page at a time', async () => {
    const store = useSampleStore()
    void store.searchSamples({})
    last().answer(page([sample('a')], 1, 5))
    await settle()
    void store.loadMore()
    void store.loadMore()
    expect(calls).toHaveLength(2)
    last().answer(page([sample('b')], 2, 5))
    await settle()
    void store.loadMore()
    expect(calls).toHaveLength(3)
    expect(last().options.params?.query).toEqual({ page: 3 })
  })
})

describe('sample store, a search sent ahead of its page', () => {
  it.each([
    { what: 'the same request joins it', later: { q: 'kick', tags: [3] }, requests: 1, shown: ['early'] },
    { what: 'another request replaces it', later: { q: 'snare' }, requests: 2, shown: ['own'] },
  ])('$what', async ({ later, requests, shown }) => {
    const store = useSampleStore()
    store.searchAhead({ q: 'kick', tags: [3] })
    const early = last()
    const joined = store.searchSamples(later)
    expect(calls).toHaveLength(requests)
    early.answer(page([sample('early')], 1, 1))
    if (requests === 2) last().answer(page([sample('own')], 1, 1))
    await joined
    await settle()
    expect(store.samples.map((s) => s.id)).toEqual(shown)
  })

  it('is taken over once: a later search for the same request sends again', async () => {
    const store = useSampleStore()
    store.searchAhead({ q: 'kick' })
    last().answer(page([sample('a')], 1, 1))
    await store.searchSamples({ q: 'kick' })
    expect(calls).toHaveLength(1)
    void store.searchSamples({ q: 'kick' })
    expect(calls).toHaveLength(2)
  })
})

describe('sample store, superseded answers', () => {
  it('cancels an earlier search; only the newest answer lands', async () => {
    const store = useSampleStore()
    void store.searchSamples({ q: 'one' })
    const first = last()
    void store.searchSamples({ q: 'two' })
    const second = last()
    expect(first.options.signal?.aborted).toBe(true)
    expect(second.options.signal?.aborted).toBe(false)

    first.reject(new DOMException('aborted', 'AbortError'))
    await settle()
    expect(store.isLoading).toBe(true)
    expect(store.failure).toBeNull()

    first.answer(page([sample('late')], 1, 1)) // an answer that arrives despite the abort
    second.answer(page([sample('b')], 1, 1))
    await settle()
    expect(store.samples.map((s) => s.id)).toEqual(['b'])
    expect(store.lastQuery).toEqual({ q: 'two' })
  })

  it('drops a further page of the previous search and lets the new one page again', async () => {
    const store = useSampleStore()
    void store.searchSamples({ q: 'one' })
    last().answer(page([sample('a')], 1, 4))
    await settle()
    void store.loadMore()
    const stalePage = last()
    void store.searchSamples({ q: 'two' })
    last().answer(page([sample('x')], 1, 4))
    stalePage.answer(page([sample('stale')], 2, 4))
    await settle()
    expect(store.samples.map((s) => s.id)).toEqual(['x'])
    expect(store.page).toBe(1)

    void store.loadMore()
    expect(last().options.params?.query).toEqual({ q: 'two', page: 2 })
  })

  it.each([
    ['an error answer', (call: Call) => call.answer({ error: { detail: 'boom' } }), 'server'],
    ['an answer without data', (call: Call) => call.answer({}), 'server'],
    ['no answer at all', (call: Call) => call.reject(new TypeError('Failed to fetch')), 'offline'],
  ])('after %s shows no rows of the previous search and says why', async (_, fail, why) => {
    const store = useSampleStore()
    void store.searchSamples({ q: 'one' })
    last().answer(page([sample('a')], 1, 2))
    await settle()
    void store.searchSamples({ q: 'two' })
    fail(last())
    await settle()
    expect(store.isLoading).toBe(false)
    expect(store.failure).toBe(why)
    expect(store.samples).toEqual([])
    expect([store.page, store.totalPages, store.total, store.canLoadMore]).toEqual([0, 0, 0, false])

    void store.retry()
    expect(last().options.params?.query).toEqual({ q: 'two' })
    last().answer(page([sample('b')], 1, 1))
    await settle()
    expect([store.failure, store.samples.map((s) => s.id)]).toEqual([null, ['b']])
  })

  it('keeps the rows after a further page fails, says why, and asks for that page again', async () => {
    const store = useSampleStore()
    void store.searchSamples({ q: 'one' })
    last().answer(page([sample('a')], 1, 2))
    await settle()
    void store.loadMore()
    last().reject(new TypeError('Failed to fetch'))
    await settle()
    expect([store.samples.map((s) => s.id), store.failure, store.moreFailure]).toEqual([['a'], null, 'offline'])
    void store.retry()
    expect(last().options.params?.query).toEqual({ q: 'one', page: 2 })
  })
})

describe('sample store favourites', () => {
  it('marks every listed copy of the sample', async () => {
    const store = useSampleStore()
    void store.searchSamples({})
    last().answer(page([sample('a'), sample('b'), sample('a')], 1, 1))
    await settle()
    store.markFavorite('a', true)
    expect(store.samples.map((s) => s.is_favorite)).toEqual([true, false, true])
  })
})

describe('sample-pack store', () => {
  it('follows the page the service reports and appends further pages', async () => {
    const store = useSamplePackStore()
    void store.searchPacks({ q: 'drums' })
    expect(last().options.params?.query).toEqual({ q: 'drums', page: 1, limit: 24 })
    last().answer({ data: { items: [{ id: 'p1' }], total: 10, page: 3 } })
    await settle()
    expect(store.canLoadMore).toBe(true)
    void store.loadMore()
    expect(store.isLoadingMore).toBe(true)
    expect(store.canLoadMore).toBe(false)
    void store.loadMore()
    expect(calls).toHaveLength(2)
    expect(last().options.params?.query).toEqual({ q: 'drums', page: 4, limit: 24 })
    last().answer({ data: { items: [{ id: 'p2' }], total: 10, page: 4 } })
    await settle()
    expect(store.packs.map((p) => p.id)).toEqual(['p1', 'p2'])
    expect(store.isLoadingMore).toBe(false)
  })

  it('takes missing fields as an empty first page', async () => {
    const store = useSamplePackStore()
    void store.searchPacks()
    expect(last().options.params?.query).toEqual({ page: 1, limit: 24 })
    last().answer({ data: {} })
    await settle()
    expect([store.packs, store.total, store.canLoadMore]).toEqual([[], 0, false])
  })

  it('drops answers of superseded searches and of their further pages', async () => {
    const store = useSamplePackStore()
    void store.searchPacks({ q: 'one' })
    last().answer({ data: { items: [{ id: 'a' }], total: 5, page: 1 } })
    await settle()
    void store.loadMore()
    const stalePage = last()
    void store.searchPacks({ q: 'two' })
    const older = last()
    void store.searchPacks({ q: 'three' })
    const newest = last()
    expect(store.isLoadingMore).toBe(false)
    older.answer({ data: { items: [{ id: 'old' }], total: 1, page: 1 } })
    stalePage.answer({ data: { items: [{ id: 'stale' }], total: 5, page: 2 } })
    await settle()
    expect(store.isLoading).toBe(true)
    newest.answer({ data: { items: [{ id: 'x' }], total: 5, page: 1 } })
    await settle()
    expect(store.packs.map((p) => p.id)).toEqual(['x'])
    expect(store.isLoading).toBe(false)
  })

  it.each([
    ['an error answer', (call: Call) => call.answer({ error: 'down' }), 'server'],
    ['no answer at all', (call: Call) => call.reject(new TypeError('Failed to fetch')), 'offline'],
  ])('after %s shows neither the old packs nor their count, and says why', async (_, fail, why) => {
    const store = useSamplePackStore()
    void store.searchPacks({})
    last().answer({ data: { items: [{ id: 'a' }], total: 1, page: 1 } })
    await settle()
    void store.searchPacks({ q: 'x' })
    fail(last())
    await settle()
    expect([store.isLoading, store.failure, store.packs.length, store.total, store.arrived]).toEqual([false, why, 0, 0, false])
  })
})

describe('tag store', () => {
  it.each([
    ['loads the first hundred tags', (call: Call) => call.answer({ data: { items: [{ id: 1 }] } }), [{ id: 1 }], null],
    ['reports an error answer', (call: Call) => call.answer({ error: 'down' }), [], 'Failed to load tags'],
    ['reports an answer without data', (call: Call) => call.answer({}), [], 'Failed to load tags'],
    ['reports no answer at all', (call: Call) => call.reject(new TypeError('Failed to fetch')), [], 'Failed to load tags'],
  ])('%s', async (_, respond, tags, error) => {
    const store = useTagStore()
    const loading = store.fetchAllTags()
    expect(last().options.params?.query).toEqual({ limit: 100 })
    respond(last())
    await loading
    expect([store.allTags, store.error, store.isLoading]).toEqual([tags, error, false])
  })
})
