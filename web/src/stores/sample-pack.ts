import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import { apiClient } from '@/api'
import type { PagedList, SamplePackRecord } from '@/types/records'

export const PACK_PAGE_SIZE = 24

const PACKS_FAILED = 'Failed to load packs'
const PACK_FAILED = 'Failed to load pack'

export interface PackSearch {
  q?: string
  page?: number
  limit?: number
}

export const useSamplePackStore = defineStore('sample-pack', () => {
  const packs = ref<SamplePackRecord[]>([])
  const total = ref(0)
  const isLoading = ref(false)
  const isLoadingMore = ref(false)
  const error = ref<string | null>(null)
  let nextPage = 1
  let lastSearch: { q?: string } = {}
  // Every search starts a new generation; answers of older searches and of further pages asked
  // for before it are dropped.
  let generation = 0

  const canLoadMore = computed(() => packs.value.length < total.value && !isLoading.value && !isLoadingMore.value)

  function takePage(answer: Partial<PagedList<SamplePackRecord>>, append: boolean): void {
    const items = answer.items ?? []
    packs.value = append ? [...packs.value, ...items] : items
    total.value = answer.total ?? 0
    // The next page follows the page the service reports, not the one asked for.
    nextPage = (answer.page ?? 1) + 1
  }

  function packQuery(q: string | undefined, page: number, limit: number) {
    return q ? { q, page, limit } : { page, limit }
  }

  async function searchPacks({ q, page = 1, limit = PACK_PAGE_SIZE }: PackSearch = {}): Promise<void> {
    const mine = ++generation
    isLoadingMore.value = false
    isLoading.value = true
    error.value = null
    lastSearch = { q }
    try {
      const { data, error: failure } = await apiClient.GET('/api/v1/sample-packs', {
        params: { query: packQuery(q, page, limit) },
      })
      if (mine !== generation) return
      isLoading.value = false
      if (failure || !data) error.value = PACKS_FAILED
      else takePage(data, false)
    } catch {
      if (mine !== generation) return
      isLoading.value = false
      error.value = PACKS_FAILED
    }
  }

  async function loadMore(): Promise<void> {
    if (!canLoadMore.value) return
    const mine = generation
    isLoadingMore.value = true
    try {
      const { data, error: failure } = await apiClient.GET('/api/v1/sample-packs', {
        params: { query: packQuery(lastSearch.q, nextPage, PACK_PAGE_SIZE) },
      })
      if (mine === generation && !failure && data) takePage(data, true)
    } catch {
      // A further page that fails is silent; the sentinel may ask again.
    } finally {
      if (mine === generation) isLoadingMore.value = false
    }
  }

  async function getPackById(packId: string): Promise<SamplePackRecord | null> {
    isLoading.value = true
    error.value = null
    try {
      const { data, error: failure } = await apiClient.GET('/api/v1/sample-packs/{pack_id}', {
        params: { path: { pack_id: packId } },
      })
      if (failure || !data) {
        error.value = PACK_FAILED
        return null
      }
      return data as SamplePackRecord
    } catch {
      error.value = PACK_FAILED
      return null
    } finally {
      isLoading.value = false
    }
  }

  return { packs, total, isLoading, isLoadingMore, error, canLoadMore, searchPacks, loadMore, getPackById }
})
