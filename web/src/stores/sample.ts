import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import { apiClient } from '@/api'
import type { PagedList, SampleQuery, SampleRecord, TagRecord } from '@/types/records'

const SEARCH_FAILED = 'Failed to load samples'

export const useSampleStore = defineStore('sample', () => {
  const samples = ref<SampleRecord[]>([])
  const suggestedTags = ref<TagRecord[]>([])
  const isLoading = ref(false)
  const error = ref<string | null>(null)
  const page = ref(1)
  const totalPages = ref(0)
  const total = ref(0)
  const lastQuery = ref<SampleQuery>({})
  const canLoadMore = computed(() => page.value < totalPages.value)

  let searchController: AbortController | null = null
  // Every search starts a new generation; an answer of an older one (a cancelled search or a
  // further page asked for before it) is dropped instead of landing on the new results.
  let generation = 0
  let pageInFlight = false

  function takePage(answer: PagedList<SampleRecord>): void {
    suggestedTags.value = answer.suggested_tags ?? []
    page.value = answer.page
    totalPages.value = answer.total_pages ?? 0
    total.value = answer.total
  }

  async function searchSamples(query: SampleQuery = {}): Promise<void> {
    searchController?.abort()
    const controller = new AbortController()
    searchController = controller
    const mine = ++generation
    pageInFlight = false
    isLoading.value = true
    error.value = null
    lastQuery.value = { ...query }
    try {
      const { data, error: failure } = await apiClient.GET('/api/v1/samples', {
        params: { query },
        signal: controller.signal,
      })
      if (mine !== generation) return
      isLoading.value = false
      if (failure || !data) {
        error.value = SEARCH_FAILED
        return
      }
      samples.value = data.items ?? []
      takePage(data as PagedList<SampleRecord>)
    } catch {
      if (mine !== generation) return
      isLoading.value = false
      error.value = SEARCH_FAILED
    } finally {
      if (searchController === controller) searchController = null
    }
  }

  async function loadMore(): Promise<void> {
    if (!canLoadMore.value || isLoading.value || pageInFlight) return
    const mine = generation
    pageInFlight = true
    try {
      const { data, error: failure } = await apiClient.GET('/api/v1/samples', {
        params: { query: { ...lastQuery.value, page: page.value + 1 } },
      })
      if (mine !== generation || failure || !data) return
      samples.value = [...samples.value, ...(data.items ?? [])]
      takePage(data as PagedList<SampleRecord>)
    } catch {
      // A further page that fails is silent; the sentinel may ask again.
    } finally {
      if (mine === generation) pageInFlight = false
    }
  }

  async function toggleFavorite(sampleId: string): Promise<void> {
    const record = samples.value.find((sample) => sample.id === sampleId)
    if (!record) return
    const wasFavorite = record.is_favorite === true
    const options = { params: { path: { sample_id: sampleId } } }
    try {
      const { error: failure } = wasFavorite
        ? await apiClient.DELETE('/api/v1/samples/{sample_id}/favorite', options)
        : await apiClient.POST('/api/v1/samples/{sample_id}/favorite', options)
      if (!failure) record.is_favorite = !wasFavorite
    } catch (cause) {
      console.error('[sample] favourite request failed', cause)
    }
  }

  async function getSample(sampleId: string): Promise<SampleRecord | null> {
    try {
      const { data, error: failure } = await apiClient.GET('/api/v1/samples/{sample_id}', {
        params: { path: { sample_id: sampleId } },
      })
      return failure || !data ? null : (data as SampleRecord)
    } catch (cause) {
      console.error('[sample] sample request failed', cause)
      return null
    }
  }

  async function getSimilarSamples(sampleId: string, limit = 8): Promise<SampleRecord[]> {
    try {
      const { data, error: failure } = await apiClient.GET('/api/v1/samples/{sample_id}/similar', {
        params: { path: { sample_id: sampleId }, query: { limit } },
      })
      return failure || !data?.items ? [] : (data.items as SampleRecord[])
    } catch (cause) {
      console.error('[sample] similar samples request failed', cause)
      return []
    }
  }

  return {
    samples,
    suggestedTags,
    isLoading,
    error,
    page,
    totalPages,
    total,
    lastQuery,
    canLoadMore,
    searchSamples,
    loadMore,
    toggleFavorite,
    getSample,
    getSimilarSamples,
  }
})
