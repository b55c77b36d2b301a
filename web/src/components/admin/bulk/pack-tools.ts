// The packs page's tools over the whole pack list of the service, page by page: the CSV export,
// the re-tagging of every pack and the redistribution of packs between users. Each walks the list
// in order; the three may run side by side.
import { computed, ref, shallowRef } from 'vue'
import { apiClient, NO_ANSWER_TEXT } from '@/api'
import { errorDetailText } from '@/api/error-text'
import { countWord, PACK_WORDS } from '@/lib/count-word'
import { withinQuietTime } from '@/lib/quiet-limit'
import type { SamplePackRecord } from '@/types/records'
import { useAdminToast } from '../toast'
import { useAdminUserSearch, type AdminUserRecord } from '../users'
import { packsCsv } from './csv'
import { saveGeneratedFile, utcDateStamp } from './files'

/** The tools list the packs this many at a time. */
export const BULK_PAGE_SIZE = 100
/** How long one page of the pack list may take to answer. */
export const PAGE_ANSWER_MS = 30_000
export const DEFAULT_RETAG_THRESHOLD = 0.35

export interface Progress {
  done: number
  total: number
}

/** One owner change that failed, as the saved report lists it. */
export interface RedistributionError {
  pack_id: string
  title: string
  from_user_id: string | null
  to_user_id: string
  error: string
}

const idle = (): Progress => ({ done: 0, total: 0 })

/** A count of packs with its word: "1 пак", "3 пака", "5 паков". */
export const packCount = (count: number) => `${count} ${countWord(count, PACK_WORDS)}`

/** The text of a thrown failure. */
export function failureText(cause: unknown): string {
  return cause instanceof Error ? cause.message : String(cause)
}

/** An error answer as the report records it: its `detail`, else the whole body as text. */
function errorBodyText(error: unknown): string {
  return errorDetailText(error, typeof error === 'string' ? error : JSON.stringify(error))
}

/** Pages of the pack list on their way at once while a tool walks it. */
export const PAGES_IN_FLIGHT = 3

type PageAnswer = Awaited<ReturnType<typeof askPackPage>>

function askPackPage(q: string, page: number, stop: AbortSignal) {
  // A service that never answers ends the walk as one that is out of reach.
  return withinQuietTime(PAGE_ANSWER_MS, () => new TypeError(NO_ANSWER_TEXT), (quiet) => {
    // Called off by the quiet time or by the end of the walk, whichever comes first.
    const either = new AbortController()
    const abort = () => either.abort()
    for (const signal of [quiet, stop]) {
      if (signal.aborted) abort()
      else signal.addEventListener('abort', abort, { once: true })
    }
    return apiClient.GET('/api/v1/admin/sample-packs', {
      params: { query: { page, limit: BULK_PAGE_SIZE, ...(q ? { q } : {}) } },
      signal: either.signal,
    })
  })
}

/**
 * Walks the admin pack list from page 1, handing each non-empty page to `visit`, in order, until
 * it answers false. Answers the error of a page that answered one; an empty page ends the walk
 * quietly. Once the first page has told the total, the pages after it are asked for ahead, a few
 * at a time; what is still on its way when the walk ends is called off.
 */
export async function walkAdminPacks(
  q: string,
  visit: (items: SamplePackRecord[], total: number) => boolean,
): Promise<{ error?: unknown }> {
  const stop = new AbortController()
  // Each page's outcome, a failure to answer included, kept until its turn comes.
  const asked = new Map<number, Promise<{ answer: PageAnswer } | { thrown: unknown }>>()
  const ask = (page: number) => {
    if (!asked.has(page))
      asked.set(page, askPackPage(q, page, stop.signal).then((answer) => ({ answer }), (thrown: unknown) => ({ thrown })))
  }
  let pages = 1
  try {
    for (let page = 1; ; page++) {
      for (let next = page; next < page + PAGES_IN_FLIGHT && next <= Math.max(page, pages); next++) ask(next)
      const outcome = await asked.get(page)!
      asked.delete(page)
      if ('thrown' in outcome) throw outcome.thrown
      const { data, error } = outcome.answer
      if (error !== undefined || !data) return { error }
      const items = data.items ?? []
      pages = Math.ceil((data.total ?? 0) / BULK_PAGE_SIZE)
      if (items.length === 0 || !visit(items, data.total ?? 0)) return {}
    }
  } finally {
    stop.abort()
  }
}

/** The packs whose owner is one of `ownerIds`, in the list's order; a failed page ends the listing. */
export async function fetchPacksOfOwners(ownerIds: ReadonlySet<string>): Promise<SamplePackRecord[]> {
  const found: SamplePackRecord[] = []
  await walkAdminPacks('', (items, total) => {
    for (const pack of items) if (pack.created_by && ownerIds.has(pack.created_by)) found.push(pack)
    return found.length < total && items.length >= BULK_PAGE_SIZE
  })
  return found
}

/** Fisher–Yates, in place: every order equally likely. */
export function shuffle<T>(list: T[], random: () => number = Math.random): T[] {
  for (let i = list.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1))
    ;[list[i], list[j]] = [list[j]!, list[i]!]
  }
  return list
}

export interface PackBulkToolsOptions {
  /** The packs page's search text; the export takes only the packs matching it. */
  searchText: () => string
  /** Loads the packs page's list again. */
  reloadPacks: () => void
  /** Draws the shuffle; the platform's uniform random numbers unless a test fixes them. */
  random?: () => number
}

export function usePackBulkTools(options: PackBulkToolsOptions) {
  const { toast } = useAdminToast()

  // ---- CSV export
  const exporting = ref(false)

  async function exportPacksCsv(): Promise<void> {
    exporting.value = true
    try {
      const packs: SamplePackRecord[] = []
      const { error } = await walkAdminPacks(options.searchText(), (items, total) => {
        packs.push(...items)
        return packs.length < total
      })
      if (error !== undefined) {
        toast(errorDetailText(error, 'Ошибка выгрузки'), 'err')
        return
      }
      saveGeneratedFile(packsCsv(packs), `packs-${utcDateStamp()}.csv`, 'text/csv;charset=utf-8')
      toast(`Выгружено ${packCount(packs.length)}`, 'ok')
    } catch (cause) {
      // No answer at all: no file, the toast says why, and the button becomes usable again.
      console.error('[AdminPacks] ', cause)
      toast(NO_ANSWER_TEXT, 'err')
    } finally {
      exporting.value = false
    }
  }

  // ---- re-tagging of every pack
  const threshold = ref(DEFAULT_RETAG_THRESHOLD)
  const retagging = ref(false)
  const retagProgress = ref<Progress>(idle())

  async function recalculateAllPacks(): Promise<void> {
    const thresh = threshold.value
    if (!window.confirm(`Пересчитать теги у всех паков? Порог: ${thresh.toFixed(2)}`)) return
    retagging.value = true
    retagProgress.value = idle()
    try {
      const ids: string[] = []
      // A failed page ends the collection; the packs listed so far are still re-tagged.
      await walkAdminPacks('', (items, total) => {
        ids.push(...items.map((pack) => pack.id))
        return ids.length < total
      })
      retagProgress.value = { done: 0, total: ids.length }
      let refused = 0
      let firstReason = ''
      for (const id of ids) {
        // A refused pack does not stop the run; the closing toast counts it.
        const { error } = await apiClient.POST('/api/v1/admin/sample-packs/{pack_id}/tags/recalculate', {
          params: { path: { pack_id: id }, query: { global_thresh: thresh } },
        })
        if (error !== undefined && refused++ === 0) firstReason = errorDetailText(error, 'Error')
        retagProgress.value = { done: retagProgress.value.done + 1, total: ids.length }
      }
      const queued = `Пересчёт запущен для ${ids.length - refused} паков (порог ${thresh.toFixed(2)})`
      if (refused === 0) toast(queued, 'ok')
      else toast(`${queued}. Отклонено ${packCount(refused)}: ${firstReason}`, 'err')
    } catch (cause) {
      toast(failureText(cause), 'err')
    } finally {
      retagging.value = false
      retagProgress.value = idle()
    }
  }

  // ---- redistribution
  const dialogOpen = ref(false)
  const sources = ref<AdminUserRecord[]>([])
  const recipients = ref<AdminUserRecord[]>([])
  const sameAsSources = ref(true)
  // The pickers' searches live here, with the page, not with the dialog that shows them.
  const sourceSearch = useAdminUserSearch()
  const recipientSearch = useAdminUserSearch()
  const preview = ref<number | null>(null)
  const counting = ref(false)
  const running = ref(false)
  const stopRequested = ref(false)
  const runProgress = ref<Progress>(idle())
  const result = ref<{ ok: number; fail: number } | null>(null)
  const errors = shallowRef<RedistributionError[]>([])

  const effectiveRecipients = computed(() => (sameAsSources.value ? sources.value : recipients.value))
  const canRun = computed(() => !running.value && sources.value.length > 0 && effectiveRecipients.value.length >= 2)

  const ownerIds = () => new Set(sources.value.map((user) => user.id))

  async function countPreview(): Promise<void> {
    if (sources.value.length === 0) return
    counting.value = true
    preview.value = null
    try {
      preview.value = (await fetchPacksOfOwners(ownerIds())).length
    } catch (cause) {
      console.error('[AdminPacks] ', cause)
    } finally {
      counting.value = false
    }
  }

  async function redistributePacks(): Promise<void> {
    // Taken once: picking or removing users during the run changes nothing.
    const from = [...sources.value]
    const to = [...effectiveRecipients.value]
    if (from.length === 0) {
      toast('Выберите минимум 1 источника', 'err')
      return
    }
    if (to.length < 2) {
      toast('Выберите минимум 2 получателя', 'err')
      return
    }
    running.value = true
    stopRequested.value = false
    result.value = null
    errors.value = []
    runProgress.value = idle()
    try {
      const owned = await fetchPacksOfOwners(new Set(from.map((user) => user.id)))
      if (owned.length === 0) {
        toast('У выбранных пользователей нет паков', 'err')
        return
      }
      const packs = shuffle([...owned], options.random)
      const total = packs.length
      runProgress.value = { done: 0, total }
      let ok = 0
      let fail = 0
      const failed: RedistributionError[] = []
      for (let q = 0; q < total && !stopRequested.value; q++) {
        const pack = packs[q]!
        const recipient = to[q % to.length]!
        const entry = { pack_id: pack.id, title: pack.title, from_user_id: pack.created_by ?? null, to_user_id: recipient.id }
        try {
          const { error } = await apiClient.PATCH('/api/v1/admin/sample-packs/{pack_id}/author', {
            params: { path: { pack_id: pack.id } },
            body: { user_id: recipient.id },
          })
          if (error !== undefined) {
            fail++
            failed.push({ ...entry, error: errorBodyText(error) })
          } else ok++
        } catch (cause) {
          fail++
          failed.push({ ...entry, error: failureText(cause) })
        }
        runProgress.value = { done: q + 1, total }
        errors.value = [...failed]
      }
      result.value = { ok, fail }
      if (stopRequested.value) toast(`Остановлено: ${runProgress.value.done}/${total}`, 'err')
      else toast(`${ok} ок · ${fail} ошибок · всего ${total}`, fail > 0 ? 'err' : 'ok')
      options.reloadPacks()
    } catch (cause) {
      toast(failureText(cause), 'err')
    } finally {
      running.value = false
      runProgress.value = idle()
    }
  }

  function stopRedistribution(): void {
    stopRequested.value = true
  }

  function downloadRedistributionErrors(): void {
    saveGeneratedFile(
      JSON.stringify(errors.value, null, 2),
      `packs-redistribution-errors-${utcDateStamp()}.json`,
      'application/json;charset=utf-8',
    )
  }

  return {
    exporting,
    exportPacksCsv,
    threshold,
    retagging,
    retagProgress,
    recalculateAllPacks,
    dialogOpen,
    sources,
    recipients,
    sameAsSources,
    sourceSearch,
    recipientSearch,
    effectiveRecipients,
    canRun,
    preview,
    counting,
    countPreview,
    running,
    runProgress,
    result,
    errors,
    redistributePacks,
    stopRedistribution,
    downloadRedistributionErrors,
  }
}
