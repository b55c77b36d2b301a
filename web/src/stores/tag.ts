import { ref } from 'vue'
import { defineStore } from 'pinia'
import { apiClient } from '@/api'
import type { TagRecord } from '@/types/records'

const TAGS_FAILED = 'Failed to load tags'

export const useTagStore = defineStore('tag', () => {
  const allTags = ref<TagRecord[]>([])
  const isLoading = ref(false)
  const error = ref<string | null>(null)

  // Only the first page is ever loaded: the catalogue keeps well under a hundred tags.
  async function fetchAllTags(): Promise<void> {
    isLoading.value = true
    error.value = null
    try {
      const { data, error: failure } = await apiClient.GET('/api/v1/tags', { params: { query: { limit: 100 } } })
      if (failure || !data) error.value = TAGS_FAILED
      else allTags.value = (data.items ?? []) as TagRecord[]
    } catch {
      error.value = TAGS_FAILED
    } finally {
      isLoading.value = false
    }
  }

  return { allTags, isLoading, error, fetchAllTags }
})
