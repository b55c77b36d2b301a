import { computed, ref, watch } from 'vue'
import { defineStore } from 'pinia'
import { apiClient } from '@/api'
import { currentSession } from '@/api/tokens'
import { saveUrlAsBrowserDownload } from '@/platform/file-adapter.browser-save'
import { usePagedList } from '@/lib/paged-list'
import type { SampleQuery, SampleRecord, TagRecord } from '@/types/records'

export const DISCLAIMER_ACCEPTED_KEY = 'tarvel_download_disclaimer_accepted'

/** Why the service refused a download, as the refusal dialog shows it. */
export interface DownloadRefusal {
  /** "telegram_not_linked", "subscription_required", "subscription_check_unavailable", "bot_not_channel_admin", "forbidden", another code of the service, or "unknown". */
  code: string
  message?: string
  /** The author's channel to subscribe to. */
  channel_link?: string
  /** Where to link a Telegram account; a path starting with "/" is relative to the app's origin. */
  link?: string
}

/** A browser download waiting for the disclaimer or kept for a retry after a refusal. */
export interface PendingDownload {
  sampleId: string
  suggestedFilename?: string
}

/** The name of a browser download: the suggestion without the characters names cannot hold, else "sample-" and the id's start. */
export function browserDownloadName(sampleId: string, suggestedFilename?: string): string {
  const cleaned = suggestedFilename?.replace(/[/\\?%*:|"<>]/g, '').trim()
  return cleaned || `sample-${sampleId.slice(0, 8)}`
}

type Fields = Record<string, unknown>
const isObject = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value)
const nonEmpty = (value: unknown) => value !== undefined && value !== null && value !== ''

// The refusal that a failed download-URL answer carries (any JSON value), or undefined when it
// carries none. `body` is the error as the API client gives it: parsed JSON, or text.
function readRefusal(status: number, body: unknown): unknown {
  if (status === 403 && typeof body === 'object' && body !== null) {
    const detail = (body as Fields).detail
    return detail !== undefined && detail !== null ? detail : body
  }
  if (isObject(body) && (nonEmpty(body.detail) || nonEmpty(body.code))) return nonEmpty(body.detail) ? body.detail : body
  return undefined
}

// Only text fields are shown; a refusal that is not an object (a plain reason) has none.
function refusalOf(value: unknown): DownloadRefusal {
  const fields: Fields = isObject(value) ? value : {}
  const text = (key: string) => (typeof fields[key] === 'string' && fields[key] !== '' ? (fields[key] as string) : undefined)
  const refusal: DownloadRefusal = { code: text('code') ?? 'unknown' }
  for (const key of ['message', 'channel_link', 'link'] as const) {
    const value = text(key)
    if (value !== undefined) refusal[key] = value
  }
  return refusal
}

/**
 * The refusal that a failed download-URL answer means, as the refusal dialog shows it; null when
 * the answer carries none (the failure is then not explained).
 */
export function downloadRefusalOf(status: number, body: unknown): DownloadRefusal | null {
  const refusal = readRefusal(status, body)
  if (refusal !== undefined) return refusalOf(refusal)
  return status === 403 ? { code: 'forbidden', message: 'Download not allowed' } : null
}

// One page of the catalogue search; the first is asked without a page number.
function samplePage(query: SampleQuery, page: number, signal?: AbortSignal) {
  return apiClient.GET('/api/v1/samples', { params: { query: page === 1 ? query : { ...query, page } }, signal })
}

export const useSampleStore = defineStore('sample', () => {
  const suggestedTags = ref<TagRecord[]>([])
  const list = usePagedList<SampleQuery, SampleRecord>(
    samplePage,
    {
      onPage(answer) {
        suggestedTags.value = answer.suggested_tags ?? []
      },
    },
  )
  const samples = list.items
  const lastQuery = computed<SampleQuery>(() => list.query.value ?? {})

  // The hearts are the signed-in user's: none shows for the next one until the catalogue says so.
  watch(currentSession, (session) => {
    for (const sample of samples.value) sample.is_favorite = false
    if (session !== null) void takeHeartsOf(session)
  })

  // The rows stay as they are; the pages shown are asked again for the new user's hearts alone.
  async function takeHeartsOf(session: string): Promise<void> {
    const query = list.query.value
    const pages = list.page.value
    for (let page = 1; query !== undefined && page <= pages; page++) {
      const { data } = await samplePage(query, page).catch(() => ({ data: undefined }))
      if (currentSession.value !== session || list.query.value !== query) return
      for (const item of data?.items ?? []) if (item.is_favorite) markFavorite(item.id, true)
    }
  }

  const showDownloadDisclaimer = ref(false)
  const pendingDownload = ref<PendingDownload | null>(null)
  const downloadGateError = ref<DownloadRefusal | null>(null)
  const pendingDownloadAfterGate = ref<PendingDownload | null>(null)
  const showDragRequiresDownload = ref(false)
  const pendingDragSampleId = ref<string | null>(null)
  // The samples whose browser download is on its way, from the request until the browser has
  // the file: their rows show it running, and a second request for one of them is ignored.
  const browserDownloadsRunning = ref(new Set<string>())

  // A search started ahead of its page, while the page's code still loads; the page's own first
  // search for the same request takes it over instead of sending a second one.
  let early: { key: string; done: Promise<void> } | null = null

  function searchSamples(query: SampleQuery = {}): Promise<void> {
    const taken = early
    early = null
    if (taken && taken.key === JSON.stringify(query)) return taken.done
    return runSearch(query)
  }

  /** Starts a search that the next `searchSamples` with the same request joins. */
  function searchAhead(query: SampleQuery): void {
    early = { key: JSON.stringify(query), done: runSearch(query) }
  }

  async function runSearch(query: SampleQuery): Promise<void> {
    await list.load({ ...query })
  }

  /** Shows the service's word on every listed copy of the sample. */
  function markFavorite(sampleId: string, favourite: boolean): void {
    for (const sample of samples.value) if (sample.id === sampleId) sample.is_favorite = favourite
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

  function disclaimerAccepted(): boolean {
    try {
      return localStorage.getItem(DISCLAIMER_ACCEPTED_KEY) === 'true'
    } catch {
      // Storage that cannot be read cannot remember the answer either; asking every time would trap the user.
      return true
    }
  }

  function requestDownload(sampleId: string, suggestedFilename?: string): void {
    if (disclaimerAccepted()) {
      startDownload({ sampleId, suggestedFilename })
      return
    }
    pendingDownload.value = { sampleId, suggestedFilename }
    showDownloadDisclaimer.value = true
  }

  /** Closes the disclaimer without downloading. */
  function dismissDownloadDisclaimer(): void {
    showDownloadDisclaimer.value = false
    pendingDownload.value = null
  }

  async function acceptDownloadDisclaimer(): Promise<void> {
    try {
      localStorage.setItem(DISCLAIMER_ACCEPTED_KEY, 'true')
    } catch {
      // Not remembered: the dialog asks again next time.
    }
    showDownloadDisclaimer.value = false
    const pending = pendingDownload.value
    pendingDownload.value = null
    if (pending) await downloadSample(pending.sampleId, pending.suggestedFilename)
  }

  function isBrowserDownloadRunning(sampleId: string): boolean {
    return browserDownloadsRunning.value.has(sampleId)
  }

  async function downloadSample(sampleId: string, suggestedFilename?: string): Promise<string | null> {
    if (browserDownloadsRunning.value.has(sampleId)) return null
    browserDownloadsRunning.value.add(sampleId)
    try {
      return await fetchBrowserDownload(sampleId, suggestedFilename)
    } finally {
      browserDownloadsRunning.value.delete(sampleId)
    }
  }

  async function fetchBrowserDownload(sampleId: string, suggestedFilename?: string): Promise<string | null> {
    downloadGateError.value = null
    pendingDownloadAfterGate.value = null
    const { data, error: failure, response } = await apiClient.GET('/api/v1/samples/{sample_id}/download', {
      params: { path: { sample_id: sampleId } },
    })
    if (failure !== undefined || !response.ok) {
      downloadGateError.value = downloadRefusalOf(response.status, failure)
      if (downloadGateError.value) pendingDownloadAfterGate.value = { sampleId, suggestedFilename }
      return null
    }
    if (!data) return null
    const saved = await saveUrlAsBrowserDownload(data.download_url, browserDownloadName(sampleId, suggestedFilename))
    return saved ? data.download_url : null
  }

  // Not awaited: a request that gets no answer shows nothing and is only logged.
  function startDownload({ sampleId, suggestedFilename }: PendingDownload): void {
    downloadSample(sampleId, suggestedFilename).catch((cause: unknown) => console.error('[download] download failed:', cause))
  }

  // "Скачать снова" of a refusal that the download queue met: it queues the refused entries again.
  let queueRetry: (() => void) | null = null

  function clearDownloadGateError(): void {
    downloadGateError.value = null
    pendingDownloadAfterGate.value = null
    queueRetry = null
  }

  /**
   * Explains a refusal that the download queue met, in the dialog of the browser download. While
   * the dialog shows, later refused entries join its retry.
   */
  function showQueueRefusal(refusal: DownloadRefusal, retry: () => void): void {
    const earlier = queueRetry
    downloadGateError.value = refusal
    pendingDownloadAfterGate.value = null
    queueRetry = earlier
      ? () => {
          earlier()
          retry()
        }
      : retry
  }

  function retryDownloadAfterGate(): void {
    const pending = pendingDownloadAfterGate.value
    const retryQueue = queueRetry
    clearDownloadGateError()
    if (retryQueue) retryQueue()
    else if (pending) startDownload(pending)
  }

  function showDragRequiresDownloadDialog(sampleId: string): void {
    pendingDragSampleId.value = sampleId
    showDragRequiresDownload.value = true
  }

  function dismissDragRequiresDownloadDialog(): void {
    showDragRequiresDownload.value = false
    pendingDragSampleId.value = null
  }

  async function downloadAndDrag(): Promise<void> {
    const sampleId = pendingDragSampleId.value
    dismissDragRequiresDownloadDialog()
    if (sampleId !== null) requestDownload(sampleId)
  }

  return {
    samples,
    suggestedTags,
    isLoading: list.loading,
    isLoadingMore: list.loadingMore,
    failure: list.failure,
    moreFailure: list.moreFailure,
    page: list.page,
    totalPages: list.totalPages,
    total: list.total,
    lastQuery,
    canLoadMore: list.canLoadMore,
    searchSamples,
    searchAhead,
    loadMore: list.loadMore,
    retry: list.retry,
    markFavorite,
    getSample,
    showDownloadDisclaimer,
    pendingDownload,
    downloadGateError,
    pendingDownloadAfterGate,
    showDragRequiresDownload,
    pendingDragSampleId,
    requestDownload,
    dismissDownloadDisclaimer,
    acceptDownloadDisclaimer,
    downloadSample,
    isBrowserDownloadRunning,
    clearDownloadGateError,
    showQueueRefusal,
    retryDownloadAfterGate,
    showDragRequiresDownloadDialog,
    dismissDragRequiresDownloadDialog,
    downloadAndDrag,
  }
})
