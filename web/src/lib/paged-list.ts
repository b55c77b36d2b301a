// Loading records from the service, for every list and page: why a load failed (no connection,
// a server error, nothing there) and the newest-answer rule, so that a page never shows rows of
// another query nor says "not found" or "empty" for a call that got no answer.
import { computed, getCurrentScope, onScopeDispose, ref, shallowRef, type Ref } from 'vue'
import { newestAnswerGate } from './newest'
import type { PagedList } from '@/types/records'

/** Why a load brought nothing: no answer at all, an answer of failure, or no such record. */
export type LoadFailure = 'offline' | 'server' | 'not-found'

/** Why a list brought nothing: a list is never "not found". */
export type ListFailure = Exclude<LoadFailure, 'not-found'>

/** A failure as a view of records tells it, where no record can be missing: any failed answer is the service's. */
export function asListFailure(failure: LoadFailure | null): ListFailure | null {
  return failure === null ? null : failure === 'offline' ? 'offline' : 'server'
}

/** The answer of one API client call, as far as loading reads it. */
export interface CallAnswer<Data> {
  data?: Data
  error?: unknown
  response?: Response
}

/** The records of one call, or why there are none. A call that got no answer (it rejected) is "offline". */
export async function settle<Data>(call: Promise<CallAnswer<Data>>): Promise<{ data: Data } | { failure: LoadFailure }> {
  let answer: CallAnswer<Data>
  try {
    answer = await call
  } catch {
    return { failure: 'offline' }
  }
  if (answer.error === undefined && answer.data !== undefined) return { data: answer.data }
  return { failure: answer.response?.status === 404 ? 'not-found' : 'server' }
}

// Stops whatever is on its way when the component or scope that loads goes: a late answer then
// lands nowhere.
function stopWithScope(stop: () => void): void {
  if (getCurrentScope()) onScopeDispose(stop)
}

/**
 * One record (a pack, a sample) loaded by key. Only the newest load's answer lands; a load that
 * fails leaves no record and says why.
 */
export function useRecordLoad<Key, Data>(
  fetch: (key: Key, signal: AbortSignal) => Promise<CallAnswer<Data>>,
  options: {
    /**
     * A reload keeps the record shown until an answer replaces it, and a failed one leaves it
     * beside the failure (a view refreshed in place).
     */
    keep?: boolean
  } = {},
) {
  const record = ref<Data | null>(null) as Ref<Data | null>
  const loading = ref(false)
  const failure = ref<LoadFailure | null>(null)
  const gate = newestAnswerGate()
  let controller: AbortController | null = null
  let lastKey: Key | undefined

  function stop(): void {
    gate.renew()
    controller?.abort()
    controller = null
    loading.value = false
  }

  /** Answers the record, or null when none landed (a failure, or a newer load since). */
  async function load(key: Key): Promise<Data | null> {
    stop()
    const current = gate.hold()
    const mine = (controller = new AbortController())
    lastKey = key
    if (!options.keep) record.value = null
    failure.value = null
    loading.value = true
    const outcome = await settle(fetch(key, mine.signal))
    if (!current()) return null
    loading.value = false
    if ('failure' in outcome) {
      if (!options.keep) record.value = null
      failure.value = outcome.failure
      return null
    }
    record.value = outcome.data
    return outcome.data
  }

  /** Loads the last key again ("Повторить"). */
  function retry(): Promise<Data | null> {
    return lastKey === undefined ? Promise.resolve(null) : load(lastKey)
  }

  stopWithScope(stop)
  return { record, loading, failure, load, retry, stop }
}

/** One page of records as the list endpoints answer it. */
export type RecordPage<Item> = Partial<PagedList<Item>>

/**
 * A list of records loaded a page at a time: the first page of a query replaces the list, further
 * pages append to it. A new query makes every answer on its way stale; a failed first page empties
 * the list and says why, so no rows of another query stay; a failed further page keeps the rows
 * and says why at the list's end.
 */
export function usePagedList<Query, Item>(
  fetch: (query: Query, page: number, signal: AbortSignal) => Promise<CallAnswer<RecordPage<Item>>>,
  options: {
    onPage?: (answer: RecordPage<Item>, first: boolean) => void
    /**
     * Asked as each further page lands: true sends the next page's request at once, before the
     * page is drawn, so that its way here overlaps the drawing (the list's end still near the view).
     */
    ahead?: () => boolean
    /**
     * How many further pages may be on their way at once while `ahead` holds, each still one
     * request of one page: their ways overlap each other and the drawing of the pages come.
     * Pages land in their order.
     */
    pagesInFlight?: number
  } = {},
) {
  // Deep, so a row's own changes (its heart) show.
  const items = ref<Item[]>([]) as Ref<Item[]>
  const total = ref(0)
  const page = ref(0)
  const totalPages = ref(0)
  const loading = ref(false)
  const loadingMore = ref(false)
  /** Why the first page brought nothing. */
  const failure = ref<ListFailure | null>(null)
  /** Why the last further page brought nothing. */
  const moreFailure = ref<ListFailure | null>(null)
  /** A first page has landed for the current query. */
  const arrived = ref(false)
  const query = shallowRef<Query | undefined>(undefined) as Ref<Query | undefined>
  const gate = newestAnswerGate()
  const controllers = new Set<AbortController>()
  const pagesInFlight = Math.max(1, options.pagesInFlight ?? 1)

  const hasMore = computed(() => {
    if (!arrived.value) return false
    if (totalPages.value > 0) return page.value < totalPages.value
    return items.value.length < total.value
  })
  const canLoadMore = computed(() => hasMore.value && !loading.value && !loadingMore.value)

  function stop(): void {
    gate.renew()
    for (const controller of controllers) controller.abort()
    controllers.clear()
    loading.value = false
    loadingMore.value = false
  }

  function take(answer: RecordPage<Item>, first: boolean): void {
    const received = answer.items ?? []
    items.value = first ? received : [...items.value, ...received]
    total.value = answer.total ?? items.value.length
    page.value = answer.page ?? page.value + 1
    totalPages.value = answer.total_pages ?? 0
    arrived.value = true
    options.onPage?.(answer, first)
  }

  function send(asked: Query, number: number) {
    const mine = new AbortController()
    controllers.add(mine)
    return { number, mine, outcome: settle(fetch(asked, number, mine.signal)) }
  }

  function drop(calls: ReturnType<typeof send>[]): void {
    for (const call of calls) {
      call.mine.abort()
      controllers.delete(call.mine)
    }
  }

  async function fetchPage(asked: Query, number: number, first: boolean): Promise<boolean> {
    const current = gate.hold()
    // The pages on their way, in their order; the first of them lands next.
    const calls = [send(asked, number)]
    for (;;) {
      const call = calls.shift()!
      const outcome = await call.outcome
      if (!current()) return false
      controllers.delete(call.mine)
      if ('failure' in outcome) {
        // The pages after a failed one would leave a hole: they are dropped and asked for again.
        drop(calls)
        const why = asListFailure(outcome.failure)
        if (first) failure.value = why
        else moreFailure.value = why
        return false
      }
      take(outcome.data, first)
      if (first || !hasMore.value || (outcome.data.items ?? []).length === 0) {
        drop(calls)
        return true
      }
      if (options.ahead?.()) {
        // Only a list that says how many pages it has is asked more than one page ahead.
        const last = totalPages.value > 0 ? totalPages.value : page.value + 1
        const wanted = totalPages.value > 0 ? pagesInFlight : 1
        let next = (calls.at(-1)?.number ?? page.value) + 1
        while (calls.length < wanted && next <= last) calls.push(send(asked, next++))
      }
      if (calls.length === 0) return true
    }
  }

  /** Loads the first page of `asked`; answers whether it landed. */
  async function load(asked: Query): Promise<boolean> {
    stop()
    query.value = asked
    failure.value = null
    moreFailure.value = null
    arrived.value = false
    loading.value = true
    const current = gate.hold()
    const landed = await fetchPage(asked, 1, true)
    if (current()) {
      loading.value = false
      if (!landed) {
        items.value = []
        total.value = 0
        page.value = 0
        totalPages.value = 0
      }
    }
    return landed
  }

  /** Appends the next page; one at a time, and only while there is one. */
  async function loadMore(): Promise<void> {
    if (!canLoadMore.value || query.value === undefined) return
    const current = gate.hold()
    moreFailure.value = null
    loadingMore.value = true
    await fetchPage(query.value, page.value + 1, false)
    if (current()) loadingMore.value = false
  }

  /** Tries the failed page again ("Повторить"): the first page, or the further page that failed. */
  function retry(): Promise<unknown> {
    if (query.value === undefined) return Promise.resolve()
    return failure.value === null && arrived.value ? loadMore() : load(query.value)
  }

  /** Empties the list and drops whatever is on its way. */
  function clear(): void {
    stop()
    items.value = []
    total.value = 0
    page.value = 0
    totalPages.value = 0
    failure.value = null
    moreFailure.value = null
    arrived.value = false
  }

  stopWithScope(stop)
  return { items, total, page, totalPages, loading, loadingMore, failure, moreFailure, arrived, query, hasMore, canLoadMore, load, loadMore, retry, clear, stop }
}

export type PagedListState<Query, Item> = ReturnType<typeof usePagedList<Query, Item>>
