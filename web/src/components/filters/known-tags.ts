// The tags the bar can show by id: every tag it has seen in a list, and those looked up by id
// for a selection that arrived from elsewhere (the URL, a row's tag).
import { shallowRef, watch, type Ref } from 'vue'
import { apiClient } from '@/api'
import type { TagRecord } from '@/types/records'
import { tagString } from './model'

export interface KnownTagsOptions {
  /** Lists whose tags become known whenever they change. */
  sources: () => readonly (readonly TagRecord[] | undefined)[]
  /** The working copy's selection, which is what needs names. */
  workingTags: () => readonly number[]
  appliedTags: () => readonly number[]
}

export function useKnownTags(options: KnownTagsOptions) {
  // Replaced as a whole on every update, so views that read it update once.
  const knownTags: Ref<ReadonlyMap<number, TagRecord>> = shallowRef(new Map())

  function enter(tags: readonly TagRecord[]): void {
    const next = new Map(knownTags.value)
    for (const tag of tags) next.set(tag.id, tag)
    knownTags.value = next
  }

  watch(options.sources, (lists) => enter(lists.flatMap((list) => list ?? [])), { immediate: true, deep: 1 })

  async function lookUpMissing(): Promise<void> {
    const missing = options.workingTags().filter((id) => !knownTags.value.has(id))
    if (missing.length === 0) return
    try {
      const { data } = await apiClient.GET('/api/v1/tags/batch', { params: { query: { ids: missing } } })
      if (data?.items?.length) enter(data.items)
    } catch {
      // Those tags stay without chips.
    }
  }

  watch(
    () => `${tagString(options.workingTags())}|${tagString(options.appliedTags())}`,
    () => void lookUpMissing(),
    { immediate: true },
  )

  return { knownTags, lookUpMissing }
}
