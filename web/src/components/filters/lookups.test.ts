import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref, type EffectScope } from 'vue'
import { apiClient } from '@/api'
import type { TagRecord } from '@/types/records'
import { useKnownTags } from './known-tags'
import { useSuggestions } from './suggestions'
import { useTagPopover } from './tag-popover'

vi.mock('@/api', () => ({ apiClient: { GET: vi.fn() } }))

type Query = Record<string, unknown>
type Answer = { data?: unknown; error?: unknown } | Error
/** Stands in for the service: `route` answers each GET; the calls are recorded with their query. */
function service(route: (path: string, query: Query) => Answer) {
  const calls: { path: string; query: Query }[] = []
  vi.mocked(apiClient.GET).mockImplementation((async (path: string, options?: { params?: { query?: Query } }) => {
    const query = options?.params?.query ?? {}
    calls.push({ path, query })
    const answer = route(path, query)
    if (answer instanceof Error) throw answer
    return answer
  }) as never)
  return calls
}

const tag = (id: number, category: string = 'genre', name = `tag${id}`) => ({ id, name, category }) as TagRecord
const settle = () => vi.advanceTimersByTimeAsync(0)

let scope: EffectScope
function run<T>(make: () => T): T {
  scope = effectScope()
  return scope.run(make)!
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  scope.stop()
  vi.useRealTimers()
  vi.mocked(apiClient.GET).mockReset()
})

describe('suggestions of the text field', () => {
  it('asks once, 250 ms after the last change, and opens with what the service found', async () => {
    const calls = service(() => ({ data: { tags: [{ id: 3, name: 'kick' }], samples: [{ id: 's1', title: 'Kick 01' }] } }))
    const text = ref('')
    const suggestions = run(() => useSuggestions(() => text.value))
    for (const typed of ['k', 'ki', 'kic', ' kick ']) {
      text.value = typed
      await nextTick()
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(calls).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(150)
    expect(calls).toEqual([{ path: '/api/v1/samples/autocomplete', query: { q: 'kick', limit: 10 } }])
    expect(suggestions.open.value).toBe(true)
    expect(suggestions.tagSuggestions.value.map((item) => item.name)).toEqual(['kick'])
    expect(suggestions.sampleSuggestions.value.map((item) => item.title)).toEqual(['Kick 01'])
  })

  it('one character closes the list at once and asks nothing', async () => {
    const calls = service(() => ({ data: { tags: [{ id: 3, name: 'kick' }], samples: [] } }))
    const text = ref('')
    const suggestions = run(() => useSuggestions(() => text.value))
    text.value = 'ki'
    await nextTick()
    await vi.advanceTimersByTimeAsync(250)
    expect(suggestions.open.value).toBe(true)
    text.value = 'k'
    await nextTick()
    expect(suggestions.open.value).toBe(false)
    await vi.advanceTimersByTimeAsync(1000)
    expect(calls).toHaveLength(1)
    expect(suggestions.isEmpty.value).toBe(true)
  })

  it.each([
    ['fails', new Error('offline')],
    ['answers an error', { error: { detail: 'no' } }],
    ['finds nothing', { data: { tags: [], samples: [] } }],
  ])('stays closed and empty when the lookup %s', async (_, answer) => {
    let first = true
    service(() => {
      if (first) {
        first = false
        return { data: { tags: [{ id: 1, name: 'old' }], samples: [] } }
      }
      return answer
    })
    const text = ref('')
    const suggestions = run(() => useSuggestions(() => text.value))
    text.value = 'ol'
    await nextTick()
    await vi.advanceTimersByTimeAsync(250)
    text.value = 'snare'
    await nextTick()
    await vi.advanceTimersByTimeAsync(250)
    expect(suggestions.open.value).toBe(false)
    expect(suggestions.isEmpty.value).toBe(true)
    expect(suggestions.loading.value).toBe(false)
  })
})

describe('tag popover', () => {
  /** 50 tags in pages of 24, optionally repeating the previous page's last tag. */
  function tagService(options: { overlap?: boolean } = {}) {
    const all = Array.from({ length: 50 }, (_, i) => tag(i + 1, ['genre', 'mood', 'instrument'][i % 3]))
    return service((path, query) => {
      if (path !== '/api/v1/tags') return new Error(path)
      const page = query.page as number
      const start = (page - 1) * 24 - (options.overlap && page > 1 ? 1 : 0)
      return { data: { items: all.slice(start, start + 24), page, limit: 24, total: all.length, total_pages: 3 } }
    })
  }

  it('opening loads the first page; the end of the list loads the next until the total', async () => {
    const calls = tagService({ overlap: true })
    const popover = run(() => useTagPopover())
    popover.loadMore()
    expect(calls).toHaveLength(0)
    popover.open.value = true
    await nextTick()
    await settle()
    expect(calls).toEqual([{ path: '/api/v1/tags', query: { page: 1, limit: 24 } }])
    expect(popover.tags.value).toHaveLength(24)
    popover.loadMore()
    popover.loadMore()
    await settle()
    popover.loadMore()
    await settle()
    popover.loadMore()
    await settle()
    expect(calls.map((call) => call.query.page)).toEqual([1, 2, 3])
    const ids = popover.tags.value.map((item) => item.id)
    expect(ids).toHaveLength(50)
    expect(new Set(ids).size).toBe(50)
  })

  it('searches 300 ms after the text changes, and shows matching tags by category', async () => {
    const calls = service((_, query) => ({
      data: {
        items: [tag(1, 'mood', 'Dark'), tag(2, 'genre', 'Darkwave'), tag(3, 'other', 'dark room'), tag(4, 'unknown', 'Darker'), tag(5, 'genre', 'Trap')],
        page: 1,
        total: 5,
        limit: 24,
        q: query.q,
      },
    }))
    const popover = run(() => useTagPopover())
    popover.open.value = true
    await nextTick()
    await settle()
    popover.search.value = ' dark '
    await nextTick()
    await vi.advanceTimersByTimeAsync(299)
    expect(calls).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(calls[1]!.query).toEqual({ q: 'dark', page: 1, limit: 24 })
    expect(popover.groups.value.map((group) => [group.category.label, group.tags.map((item) => item.name)])).toEqual([
      ['Жанр', ['Darkwave']],
      ['Настроение', ['Dark']],
      ['Другое', ['dark room']],
    ])
    popover.search.value = 'zzz'
    expect(popover.nothingFound.value).toBe(true)
  })

  it('a failed page counts as empty and loads nothing more', async () => {
    const calls = service(() => new Error('offline'))
    const popover = run(() => useTagPopover())
    popover.open.value = true
    await nextTick()
    await settle()
    expect([popover.tags.value.length, popover.total.value, popover.page.value, popover.loading.value]).toEqual([0, 0, 1, false])
    popover.loadMore()
    expect(calls).toHaveLength(1)
  })
})

describe('known tags', () => {
  it('looks up only the selected ids it does not know, and enters what comes back', async () => {
    const calls = service((path) => (path === '/api/v1/tags/batch' ? { data: { items: [tag(9, 'mood', 'Calm')] } } : new Error(path)))
    const working = ref([3, 9])
    const { knownTags } = run(() =>
      useKnownTags({ sources: () => [[tag(3)], undefined], workingTags: () => working.value, appliedTags: () => [] }),
    )
    await settle()
    expect(calls).toEqual([{ path: '/api/v1/tags/batch', query: { ids: [9] } }])
    expect(knownTags.value.get(9)?.name).toBe('Calm')
    expect(knownTags.value.get(3)?.name).toBe('tag3')
  })

  it('ignores a failed lookup and asks again when the selection changes', async () => {
    const calls = service(() => new Error('offline'))
    const working = ref([7])
    const { knownTags } = run(() => useKnownTags({ sources: () => [], workingTags: () => working.value, appliedTags: () => [] }))
    await settle()
    expect(knownTags.value.has(7)).toBe(false)
    working.value = [7, 8]
    await nextTick()
    await settle()
    expect(calls.map((call) => call.query.ids)).toEqual([[7], [7, 8]])
  })

  it('asks only when the sorted selection changes, not when it is only replaced or reordered', async () => {
    const calls = service(() => ({ data: { items: [] } }))
    const working = ref([7, 8])
    run(() => useKnownTags({ sources: () => [], workingTags: () => working.value, appliedTags: () => [] }))
    await settle()
    working.value = [8, 7]
    await nextTick()
    await settle()
    expect(calls).toHaveLength(1)
  })

  it('a later list replaces an earlier entry of the same id', async () => {
    service(() => new Error('unused'))
    const suggested = ref<TagRecord[]>([])
    const { knownTags } = run(() =>
      useKnownTags({ sources: () => [[tag(1, 'genre', 'old')], suggested.value], workingTags: () => [], appliedTags: () => [] }),
    )
    suggested.value = [tag(1, 'genre', 'new')]
    await nextTick()
    expect(knownTags.value.get(1)?.name).toBe('new')
  })
})
