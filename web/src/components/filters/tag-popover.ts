// The tag popover's list: pages of the service's tags for a search text, appended as the list is
// scrolled, and shown grouped by category.
import { computed, ref, watch } from 'vue'
import { useTimeoutFn } from '@vueuse/core'
import { apiClient } from '@/api'
import type { TagRecord } from '@/types/records'
import { TAG_CATEGORIES, TAG_PAGE_SIZE, TAG_SEARCH_DELAY, type TagCategoryInfo } from './model'

export interface TagGroup {
  category: TagCategoryInfo
  tags: TagRecord[]
}

export function useTagPopover() {
  const open = ref(false)
  const search = ref('')
  const tags = ref<TagRecord[]>([])
  const page = ref(1)
  const total = ref(0)
  const loading = ref(false)

  async function loadPage(pageNo: number, append: boolean): Promise<void> {
    loading.value = true
    const q = search.value.trim()
    let answer: { items: TagRecord[]; page: number; total: number }
    try {
      const { data } = await apiClient.GET('/api/v1/tags', {
        params: { query: { ...(q ? { q } : {}), page: pageNo, limit: TAG_PAGE_SIZE } },
      })
      answer = data ? { items: data.items ?? [], page: data.page, total: data.total } : { items: [], page: 1, total: 0 }
    } catch {
      answer = { items: [], page: 1, total: 0 }
    }
    loading.value = false
    page.value = answer.page
    total.value = answer.total
    if (append) {
      const loaded = new Set(tags.value.map((tag) => tag.id))
      tags.value = [...tags.value, ...answer.items.filter((tag) => !loaded.has(tag.id))]
    } else {
      tags.value = answer.items
    }
  }

  const searchLoad = useTimeoutFn(
    () => {
      if (open.value) void loadPage(1, false)
    },
    TAG_SEARCH_DELAY,
    { immediate: false },
  )

  watch(open, (isOpen) => {
    if (!isOpen) return
    search.value = ''
    void loadPage(1, false)
  })

  watch(search, () => {
    if (open.value) searchLoad.start()
  })

  /** Called when the end of the list comes into view. */
  function loadMore(): void {
    if (open.value && tags.value.length < total.value && !loading.value) void loadPage(page.value + 1, true)
  }

  const groups = computed<TagGroup[]>(() => {
    const needle = search.value.trim().toLowerCase()
    const shown = needle ? tags.value.filter((tag) => tag.name.toLowerCase().includes(needle)) : tags.value
    return TAG_CATEGORIES.map((category) => ({ category, tags: shown.filter((tag) => tag.category === category.id) })).filter(
      (group) => group.tags.length > 0,
    )
  })

  const nothingFound = computed(() => search.value.trim() !== '' && groups.value.length === 0 && !loading.value)

  return { open, search, tags, page, total, loading, groups, nothingFound, loadMore }
}
