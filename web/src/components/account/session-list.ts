// One of the session's server-side sample lists (favourites or download history) as an account
// page shows it: the first page with its loading state, and the next page on demand.
import { computed, ref, toRaw } from 'vue'
import { useSessionStore } from '@/stores/session'
import type { SampleRecord } from '@/types/records'

export type SessionListKind = 'favorites' | 'downloads'

export function useSessionList(kind: SessionListKind, component: string) {
  const session = useSessionStore()
  const items = computed<SampleRecord[]>(() => (kind === 'favorites' ? session.favorites : session.downloads))
  const total = computed(() => (kind === 'favorites' ? session.favoritesTotal : session.downloadsTotal))
  const page = computed(() => (kind === 'favorites' ? session.favoritesPage : session.downloadsPage))
  // Each page loads its first page as it mounts, so it starts out loading.
  const loading = ref(true)
  /** The first page has been answered (a failed request leaves it false). */
  const arrived = ref(false)

  // The store answers nothing and leaves the list alone on a failure, and rejects only when the
  // call got no answer at all: either way the page just carries on with what it has.
  async function fetchPage(number: number): Promise<void> {
    try {
      await (kind === 'favorites' ? session.fetchFavorites(number) : session.fetchDownloads(number))
    } catch (cause) {
      console.error(`[${component}] `, cause)
    }
  }

  async function loadFirst(): Promise<void> {
    loading.value = true
    const before = toRaw(items.value)
    await fetchPage(1)
    // An answered first page always replaces the list with a new one.
    arrived.value = toRaw(items.value) !== before
    loading.value = false
  }

  // Asked for whenever the list's end comes into view; past the last page nothing is appended.
  function loadMore(): Promise<void> {
    return fetchPage(page.value + 1)
  }

  return { items, total, loading, arrived, loadFirst, loadMore }
}
