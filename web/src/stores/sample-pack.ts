import { defineStore } from 'pinia'
import { apiClient } from '@/api'
import { usePagedList } from '@/lib/paged-list'
import type { SamplePackRecord } from '@/types/records'

export const PACK_PAGE_SIZE = 24

export interface PackSearch {
  q?: string
}

export const useSamplePackStore = defineStore('sample-pack', () => {
  const list = usePagedList<PackSearch, SamplePackRecord>(({ q }, page, signal) =>
    apiClient.GET('/api/v1/sample-packs', {
      params: { query: q ? { q, page, limit: PACK_PAGE_SIZE } : { page, limit: PACK_PAGE_SIZE } },
      signal,
    }),
  )

  function searchPacks(search: PackSearch = {}): Promise<boolean> {
    return list.load({ q: search.q })
  }

  return {
    packs: list.items,
    total: list.total,
    isLoading: list.loading,
    isLoadingMore: list.loadingMore,
    failure: list.failure,
    moreFailure: list.moreFailure,
    arrived: list.arrived,
    canLoadMore: list.canLoadMore,
    searchPacks,
    loadMore: list.loadMore,
    retry: list.retry,
  }
})
