// Suggestions under the text field: tags and sample titles that the service finds for the text.
import { computed, ref, watch } from 'vue'
import { useTimeoutFn } from '@vueuse/core'
import { apiClient } from '@/api'
import { AUTOCOMPLETE_LIMIT, SUGGESTION_DELAY, SUGGESTION_MIN_LENGTH } from './model'

export interface TagSuggestion {
  id: number
  name: string
}
export interface SampleSuggestion {
  id: string
  title: string
}

export function useSuggestions(text: () => string) {
  const tagSuggestions = ref<TagSuggestion[]>([])
  const sampleSuggestions = ref<SampleSuggestion[]>([])
  const loading = ref(false)
  const open = ref(false)
  // A submit forgets every lookup asked for before it, and the list stays shut until the user
  // types again: an answer arriving later would open it over the results and take their clicks.
  let generation = 0
  let held = false

  async function lookUp(): Promise<void> {
    const asked = generation
    const q = text().trim()
    if (q.length < SUGGESTION_MIN_LENGTH) {
      tagSuggestions.value = []
      sampleSuggestions.value = []
      open.value = false
      return
    }
    loading.value = true
    let tags: TagSuggestion[] = []
    let samples: SampleSuggestion[] = []
    try {
      const { data } = await apiClient.GET('/api/v1/samples/autocomplete', {
        params: { query: { q, limit: AUTOCOMPLETE_LIMIT } },
      })
      tags = data?.tags ?? []
      samples = data?.samples ?? []
    } catch {
      // A failed lookup empties and closes the list.
    }
    if (asked !== generation) return
    loading.value = false
    tagSuggestions.value = tags
    sampleSuggestions.value = samples
    open.value = tags.length + samples.length > 0
  }

  const scheduled = useTimeoutFn(() => void lookUp(), SUGGESTION_DELAY, { immediate: false })

  watch(text, (value) => {
    if (value.trim().length < SUGGESTION_MIN_LENGTH) open.value = false
    if (!held) scheduled.start()
  })

  const isEmpty = computed(() => tagSuggestions.value.length + sampleSuggestions.value.length === 0)

  function close(): void {
    open.value = false
  }

  /** After a submit: drops every pending and running lookup and keeps the list shut. */
  function dismiss(): void {
    generation++
    held = true
    scheduled.stop()
    loading.value = false
    close()
  }

  /**
   * The user typed into the field: its changes look suggestions up again, this one too. The text's
   * own watcher may have seen this key already while the list was still held.
   */
  function typed(): void {
    held = false
    scheduled.start()
  }

  return { tagSuggestions, sampleSuggestions, loading, open, isEmpty, close, dismiss, typed }
}
