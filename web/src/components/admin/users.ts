// The user search of the administration's user pickers (pack owner, sample author, redistribution).
import { ref, watch, type Ref } from 'vue'
import { useDebounceFn } from '@vueuse/core'
import { apiClient } from '@/api'
import type { components } from '@/api'

export type AdminUserRecord = components['schemas']['AdminUserRecord']

/** How many users a picker lists for one search. */
export const USER_PICKER_LIMIT = 15
/** Quiet time after the last keystroke before a picker searches. */
export const USER_SEARCH_DEBOUNCE_MS = 280

/**
 * The users whose name or e-mail address matches the trimmed text; an empty text answers none
 * without a request, and so does a failed request.
 */
export async function searchAdminUsers(text: string): Promise<AdminUserRecord[]> {
  const q = text.trim()
  if (q === '') return []
  const { data, error } = await apiClient.GET('/api/v1/admin/users', {
    params: { query: { q, page: 1, limit: USER_PICKER_LIMIT } },
  })
  if (error !== undefined || !data) return []
  return data.items ?? []
}

export interface AdminUserSearch {
  /** The picker's search text. */
  text: Ref<string>
  results: Ref<AdminUserRecord[]>
  searching: Ref<boolean>
  /** Empties the text and the results. */
  reset(): void
}

/**
 * A picker's search: every change of the text searches after the quiet time, while `active`
 * allows it (a picker with a chosen user stops searching). Only the newest search's answer lands.
 */
export function useAdminUserSearch(active: () => boolean = () => true): AdminUserSearch {
  const text = ref('')
  const results = ref<AdminUserRecord[]>([])
  const searching = ref(false)
  let latest = 0

  const run = useDebounceFn(async () => {
    if (!active()) return
    const ticket = ++latest
    if (text.value.trim() === '') {
      results.value = []
      return
    }
    searching.value = true
    try {
      const found = await searchAdminUsers(text.value)
      if (ticket === latest) results.value = found
    } finally {
      if (ticket === latest) searching.value = false
    }
  }, USER_SEARCH_DEBOUNCE_MS)

  watch(text, () => void run())

  function reset(): void {
    latest++
    text.value = ''
    results.value = []
    searching.value = false
  }

  return { text, results, searching, reset }
}
