// The state and steps of a pack upload wizard: (1) the pack's information, (2) the audio files,
// (3) the pack's tags while the service processes the new samples. The artist's and the
// administration's wizards are this one page state; a `WizardFlavour` holds what each does its
// own way (endpoints, tag calls, how outcomes are reported).
import { computed, onBeforeUnmount, ref, shallowRef, watch } from 'vue'
import { useDebounceFn } from '@vueuse/core'
import { apiClient } from '@/api'
import { useChannelCheck } from '@/components/artist/channel-check'
import type { SampleRecord, TagRecord } from '@/types/records'
import { errorDetailText } from '@/api/error-text'
import { translateDescription, uploadNewPackCover, useUploadQueue, type UploadWizard } from '@/upload'
import { patchApi } from '@/upload/api'

export const PACK_SAMPLES_PAGE_SIZE = 100
export const PROCESSING_POLL_MS = 4000
export const TAG_SEARCH_DEBOUNCE_MS = 280
export const THRESHOLD_MIN = 0.1
export const THRESHOLD_MAX = 0.9
export const THRESHOLD_STEP = 0.05
export const DEFAULT_THRESHOLD = 0.35

/** What the recalculation slider says about a threshold; 0.25 and 0.6 themselves are "Баланс". */
export function thresholdHint(threshold: number): string {
  if (threshold < 0.25) return 'Много тегов, выше шум'
  if (threshold > 0.6) return 'Мало тегов, выше точность'
  return 'Баланс'
}

export type WizardStep = 1 | 2 | 3

export type PackTag = Pick<TagRecord, 'id' | 'name' | 'category'>

export interface NewPackFields {
  title: string
  description: string | null
  /** Left out when the field is blank. */
  telegram_channel?: string
}

/** What one wizard does its own way. */
export interface WizardFlavour {
  pipeline: UploadWizard
  /** Creates the pack and answers its id; throws an error with the failure's text. */
  createPack(fields: NewPackFields): Promise<string>
  createFailed?(error: unknown): void
  translated?(): void
  translationFailed?(error: unknown): void
  /** The add-tag search's results for the query as typed. */
  searchTags(query: string): Promise<PackTag[]>
  /** Adds the tag to every sample; true when the chip should appear. */
  addTag(packId: string, tag: PackTag): Promise<boolean>
  /** Removes the tag from every sample; true when the chip should go. */
  removeTag(packId: string, tag: PackTag): Promise<boolean>
  recalculateTags(packId: string, threshold: number): Promise<void>
}

const LOG = '[upload] '

function isProcessing(sample: SampleRecord): boolean {
  return !!sample.processing_status && sample.processing_status !== 'ready'
}

/** The pack's own samples, one page; null after an error or a call without answer. */
async function packSamplesPage(packId: string, page: number, limit = PACK_SAMPLES_PAGE_SIZE) {
  try {
    const { data, error } = await apiClient.GET('/api/v1/me/samples', { params: { query: { pack_id: packId, limit, page } } })
    return error === undefined && data ? data : null
  } catch (cause) {
    console.error(LOG, cause)
    return null
  }
}

export function usePackWizard(flavour: WizardFlavour, resumePackId: string | null) {
  const step = ref<WizardStep>(1)
  const packId = ref<string | null>(null)
  const resumed = ref(false)

  const title = ref('')
  const description = ref('')
  const channel = ref('')
  const coverFile = shallowRef<File | null>(null)
  const coverPreview = ref<string | null>(null)
  const { channelCheck, checking, checkChannel } = useChannelCheck(channel)
  const translating = ref(false)
  const creating = ref(false)

  const queue = useUploadQueue(flavour.pipeline)

  const samples = ref<SampleRecord[]>([])
  const total = ref(0)
  let loadedPage = 0
  // Set when the page is left: the poll is not armed again, a refresh asks for no further page
  // and a search still waiting for its pause is not sent.
  let left = false
  const loading = ref(false)
  const loadingMore = ref(false)

  const packTags = ref<PackTag[]>([])
  const tagQuery = ref('')
  const tagResults = ref<PackTag[]>([])
  const resultsOpen = ref(false)
  const searching = ref(false)
  const addingTag = ref<number | null>(null)
  const removingTag = ref<number | null>(null)
  const threshold = ref(DEFAULT_THRESHOLD)
  const recalculating = ref(false)

  // ---- step 1

  const canCreate = computed(() => title.value.trim() !== '' && !creating.value)
  const canTranslate = computed(() => description.value.trim() !== '' && !translating.value)

  function setCover(file: File | null): void {
    if (coverPreview.value) URL.revokeObjectURL(coverPreview.value)
    coverFile.value = file
    coverPreview.value = file ? URL.createObjectURL(file) : null
  }

  /** From the cover zone's picker: its first file. */
  function chooseCover(files: readonly File[]): void {
    if (files[0]) setCover(files[0])
  }

  /** From a drop on the cover zone: the first dropped file, when it is an image. */
  function dropCover(files: readonly File[]): void {
    if (files[0]?.type.startsWith('image/')) setCover(files[0])
  }

  function removeCover(): void {
    setCover(null)
  }

  async function translate(): Promise<void> {
    if (!canTranslate.value) return
    translating.value = true
    try {
      const text = await translateDescription(description.value, flavour.pipeline)
      if (text !== null) {
        description.value = text
        flavour.translated?.()
      }
    } catch (error) {
      console.error(LOG, error)
      flavour.translationFailed?.(error)
    } finally {
      translating.value = false
    }
  }


  // The pack this visit created, and the cover stored on it: after "Назад", pressing create again
  // updates that pack instead of leaving it behind as an empty draft.
  let createdPackId: string | null = null
  let storedCover: File | null = null

  async function updateCreatedPack(id: string, fields: NewPackFields): Promise<void> {
    const { error } = await patchApi(flavour.pipeline.updatePack, {
      params: { path: { pack_id: id } },
      body: { ...fields, telegram_channel: fields.telegram_channel ?? null },
    })
    if (error !== undefined) throw new Error(errorDetailText(error, 'Ошибка сохранения пака'))
  }

  /** The first press creates the pack; a later one in this visit updates it; the wizard goes on with it. */
  async function createPack(): Promise<void> {
    if (!canCreate.value) return
    creating.value = true
    try {
      const trimmedDescription = description.value.trim()
      const trimmedChannel = channel.value.trim()
      const fields: NewPackFields = {
        title: title.value.trim(),
        description: trimmedDescription === '' ? null : trimmedDescription,
        ...(trimmedChannel === '' ? {} : { telegram_channel: trimmedChannel }),
      }
      if (createdPackId !== null) await updateCreatedPack(createdPackId, fields)
      else createdPackId = await flavour.createPack(fields)
      const id = createdPackId
      packId.value = id
      if (coverFile.value && coverFile.value !== storedCover) {
        await uploadNewPackCover(id, coverFile.value, flavour.pipeline)
        storedCover = coverFile.value
      }
      step.value = 2
    } catch (error) {
      console.error(LOG, error)
      flavour.createFailed?.(error)
    } finally {
      creating.value = false
    }
  }

  // ---- step 2

  const uploadShown = computed(() => !queue.started.value && queue.items.value.length > 0)
  const continueShown = computed(() => queue.allFinished.value || (resumed.value && !queue.started.value))
  const continueLabel = computed(() => (queue.items.value.length > 0 ? 'Продолжить' : 'Перейти к тегам'))

  function uploadFiles(): Promise<void> {
    return queue.runUploadQueue(packId.value)
  }

  function backToInfo(): void {
    if (!queue.running.value) step.value = 1
  }

  function continueToTags(): void {
    if (queue.items.value.length > 0 && !queue.allFinished.value) return
    step.value = 3
    void loadPackSamples()
  }

  // ---- step 3: the pack's samples

  /** The union of the samples' tags in first-seen order. */
  function collectPackTags(from: readonly SampleRecord[]): void {
    const known = new Set(packTags.value.map((tag) => tag.id))
    for (const sample of from) {
      for (const tag of sample.tags ?? []) {
        if (known.has(tag.id)) continue
        known.add(tag.id)
        packTags.value.push({ id: tag.id, name: tag.name, category: tag.category })
      }
    }
  }

  // Raised whenever the list starts afresh, so that an answer asked for by an older list is dropped.
  let listVersion = 0

  async function loadPackSamples(): Promise<void> {
    const id = packId.value
    if (!id) return
    const version = ++listVersion
    loading.value = true
    loadingMore.value = false
    samples.value = []
    packTags.value = []
    loadedPage = 0
    const answer = await packSamplesPage(id, 1)
    if (version !== listVersion) return
    if (answer?.items) {
      samples.value = answer.items
      total.value = answer.total
      loadedPage = 1
      collectPackTags(answer.items)
    }
    loading.value = false
  }

  /** A page counts as loaded once its answer is in, so a failed one is asked for again next time. */
  async function loadMorePackSamples(): Promise<void> {
    const id = packId.value
    if (!id || loading.value || loadingMore.value || samples.value.length >= total.value) return
    const version = listVersion
    const page = loadedPage + 1
    loadingMore.value = true
    const answer = await packSamplesPage(id, page)
    if (version !== listVersion) return
    if (answer?.items) {
      samples.value = [...samples.value, ...answer.items]
      loadedPage = page
      collectPackTags(answer.items)
    }
    loadingMore.value = false
  }

  /** Puts the service's newer records in place of the loaded ones; adds none. */
  function replaceSamples(fresh: readonly SampleRecord[]): void {
    const byId = new Map(fresh.map((sample) => [sample.id, sample]))
    samples.value = samples.value.map((sample) => byId.get(sample.id) ?? sample)
  }

  async function refreshLoadedSamples(): Promise<void> {
    const id = packId.value
    if (!id) return
    const pages = Math.max(1, Math.ceil(samples.value.length / PACK_SAMPLES_PAGE_SIZE))
    for (let page = 1; page <= pages && !left; page++) {
      const answer = await packSamplesPage(id, page)
      if (!answer?.items) continue
      replaceSamples(answer.items)
      total.value = answer.total
    }
  }

  const loadMore = computed(() => (samples.value.length < total.value ? loadMorePackSamples : undefined))

  // While a loaded sample is being processed, the loaded pages are asked for again every 4 s.
  const anyProcessing = computed(() => samples.value.some(isProcessing))
  let pollTimer: ReturnType<typeof setTimeout> | undefined

  function scheduleProcessingPoll(): void {
    if (left || pollTimer !== undefined) return
    pollTimer = setTimeout(async () => {
      pollTimer = undefined
      await refreshLoadedSamples()
      if (anyProcessing.value) scheduleProcessingPoll()
    }, PROCESSING_POLL_MS)
  }

  function cancelProcessingPoll(): void {
    if (pollTimer !== undefined) clearTimeout(pollTimer)
    pollTimer = undefined
  }

  watch(anyProcessing, (processing) => (processing ? scheduleProcessingPoll() : cancelProcessingPoll()))

  // ---- step 3: the pack's tags

  async function runTagSearch(): Promise<void> {
    if (left) return
    searching.value = true
    try {
      tagResults.value = await flavour.searchTags(tagQuery.value)
      resultsOpen.value = true
    } catch (cause) {
      console.error(LOG, cause)
    } finally {
      searching.value = false
    }
  }

  const scheduleTagSearch = useDebounceFn(runTagSearch, TAG_SEARCH_DEBOUNCE_MS)
  watch(tagQuery, () => void scheduleTagSearch())

  function onTagFieldFocus(): void {
    if (tagQuery.value !== '') resultsOpen.value = true
  }

  async function addTagToPack(tag: PackTag): Promise<void> {
    const id = packId.value
    if (!id) return
    resultsOpen.value = false
    const hadQuery = tagQuery.value !== ''
    tagQuery.value = ''
    // Clearing an empty query changes nothing, yet the list still comes back with the first tags.
    if (!hadQuery) void scheduleTagSearch()
    addingTag.value = tag.id
    let added = false
    try {
      added = await flavour.addTag(id, tag)
    } catch (cause) {
      console.error(LOG, cause)
    } finally {
      addingTag.value = null
    }
    if (added && !packTags.value.some((known) => known.id === tag.id)) packTags.value.push(tag)
  }

  async function removeTagFromPack(tag: PackTag): Promise<void> {
    const id = packId.value
    if (!id) return
    removingTag.value = tag.id
    let removed = false
    try {
      removed = await flavour.removeTag(id, tag)
    } catch (cause) {
      console.error(LOG, cause)
    } finally {
      removingTag.value = null
    }
    if (removed) packTags.value = packTags.value.filter((known) => known.id !== tag.id)
  }

  async function recalculatePackTags(): Promise<void> {
    const id = packId.value
    if (!id || recalculating.value) return
    recalculating.value = true
    try {
      await flavour.recalculateTags(id, threshold.value)
    } catch (cause) {
      console.error(LOG, cause)
    } finally {
      recalculating.value = false
    }
  }

  function backToFiles(): void {
    step.value = 2
  }

  // ---- opening

  /** Opened with a pack id: step 3 when the pack has samples already, else step 2. */
  async function resumeUpload(id: string): Promise<void> {
    packId.value = id
    resumed.value = true
    const probe = await packSamplesPage(id, 1, 1)
    if (packId.value !== id) return
    if (probe && probe.total > 0) {
      step.value = 3
      void loadPackSamples()
    } else {
      step.value = 2
    }
  }

  if (resumePackId) void resumeUpload(resumePackId)

  onBeforeUnmount(() => {
    left = true
    cancelProcessingPoll()
    if (coverPreview.value) URL.revokeObjectURL(coverPreview.value)
  })

  return {
    step,
    packId,
    resumed,
    title,
    description,
    channel,
    coverFile,
    coverPreview,
    channelCheck,
    checking,
    translating,
    creating,
    canCreate,
    canTranslate,
    chooseCover,
    dropCover,
    removeCover,
    translate,
    checkChannel,
    createPack,
    queue,
    uploadShown,
    continueShown,
    continueLabel,
    uploadFiles,
    backToInfo,
    continueToTags,
    samples,
    total,
    loading,
    loadingMore,
    loadMore,
    loadPackSamples,
    refreshLoadedSamples,
    replaceSamples,
    packTags,
    tagQuery,
    tagResults,
    resultsOpen,
    searching,
    addingTag,
    removingTag,
    threshold,
    recalculating,
    onTagFieldFocus,
    addTagToPack,
    removeTagFromPack,
    recalculatePackTags,
    backToFiles,
  }
}

export type PackWizard = ReturnType<typeof usePackWizard>
