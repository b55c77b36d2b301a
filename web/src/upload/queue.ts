// The upload queue of a wizard's file step and the chain that carries each file into the pack:
// re-encode, upload, create the sample, add it to the pack, with retries.
import { computed, ref } from 'vue'
import { NO_ANSWER_TEXT } from '@/api'
import { errorDetailText } from '@/api/error-text'
import { withinQuietTime } from '@/lib/quiet-limit'
import { postApi } from './api'
import { runPool } from './pool'
import { storageRefusalText, uploadToStorage, type DeferredBody, type StepRunner } from './storage'
import { guessSampleType } from './titles'
import { reencodedBytes, reencodeToWav } from './wav'
import { UPLOAD_ATTEMPTS, type UploadWizard } from './wizards'

export type UploadStatus = 'queued' | 'uploading' | 'done' | 'error'

export const CREATE_SAMPLE_FAILED_TEXT = 'Ошибка создания семпла'
export const ADD_TO_PACK_FAILED_TEXT = 'Ошибка добавления в пак'
export const UPLOAD_STALLED_TEXT = 'Сервер не отвечает: загрузка прервана'

/** How long a step of the chain may go without an answer, or a PUT without sending more bytes. */
export const UPLOAD_STALL_MS = 60_000

/** A failure that another attempt would only repeat (a file too big for storage). */
class FinalUploadError extends Error {}

/**
 * Runs one request of the chain and gives up on it once it has gone `UPLOAD_STALL_MS` without
 * moving: the request is aborted and the step fails with the stall text, whether or not the
 * transport heeds the abort. A transfer that keeps sending bytes is never cut, however long it takes.
 */
export const withinStallTime: StepRunner = (call) => withinQuietTime(UPLOAD_STALL_MS, () => new Error(UPLOAD_STALLED_TEXT), call)

/** A row's text for a failure: a request that got no answer at all reads as such, not as the browser's text. */
function failureMessage(error: unknown): string {
  if (error instanceof TypeError) return NO_ANSWER_TEXT
  return String(error).replace(/^Error: /, '')
}

export interface UploadQueueItem {
  /** Counts from 0 each time the page opens; the list's key. */
  id: number
  file: File
  status: UploadStatus
  message: string
}

/** Runs the step; on failure again at once, `UPLOAD_ATTEMPTS` runs in all; then raises the last error. */
export async function withRetries<T>(step: () => Promise<T>, attempts = UPLOAD_ATTEMPTS): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await step()
    } catch (error) {
      if (attempt >= attempts || error instanceof FinalUploadError) throw error
    }
  }
}

function sampleIdOf(data: unknown): string | null {
  if (typeof data !== 'object' || data === null) return null
  const { id } = data as { id?: unknown }
  return typeof id === 'string' && id !== '' ? id : null
}

/**
 * Carries one file through the chain and leaves its entry "done" or "error"; never rejects.
 * Title and type come from the name the file had when it was chosen. Once the sample exists, a
 * retry only adds it to the pack again, so a failed pack call leaves no second sample behind.
 */
export async function uploadQueueItem(entry: UploadQueueItem, packId: string, wizard: UploadWizard): Promise<void> {
  entry.status = 'uploading'
  entry.message = 'Загрузка…'
  const name = entry.file.name
  // The re-encoding waits for the first upload address, whose size limit may refuse the file
  // before it is decoded; it runs once, however many attempts the upload takes.
  let reencoded: Promise<File> | null = null
  const body: DeferredBody = {
    expectedBytes: await reencodedBytes(entry.file, wizard.reencodeMode),
    make: async () => {
      // A long file takes a while: the row shows how far the re-encoding has come.
      reencoded ??= reencodeToWav(entry.file, wizard.reencodeMode, (share) => {
        entry.message = `Перекодирование… ${Math.floor(share * 100)}%`
      })
      const file = await reencoded
      entry.message = 'Загрузка…'
      return { body: file, contentType: file.type || 'audio/wav' }
    },
  }
  let sampleId: string | null = null

  const createSample = async (): Promise<string> => {
    const upload = await uploadToStorage({ endpoint: wizard.sampleUploadUrl }, body, 'audio/wav', withinStallTime)
    if (!upload.ok) {
      if (upload.stage === 'upload-url') throw new Error(wizard.uploadUrlFailedText)
      throw upload.stage === 'size' ? new FinalUploadError(upload.text) : new Error(storageRefusalText(upload))
    }
    const { data, error } = await withinStallTime((signal) => postApi(wizard.createSample, {
      signal,
      body: {
        title: wizard.sampleTitle(name),
        file_path: upload.objectKey,
        sample_type: guessSampleType(name),
        detect_key: true,
        tag_with_quorvane: true,
        quorvane_pack_id: packId,
        quorvane_global_thresh: wizard.taggingThreshold,
      },
    }))
    const id = error === undefined ? sampleIdOf(data) : null
    if (id === null) throw new Error(errorDetailText(error, CREATE_SAMPLE_FAILED_TEXT))
    return id
  }

  const chain = async () => {
    sampleId ??= await createSample()
    const { error } = await withinStallTime((signal) =>
      postApi(wizard.addToPack, { signal, params: { path: { pack_id: packId } }, body: { sample_ids: [sampleId!] } }),
    )
    if (error !== undefined) throw new Error(errorDetailText(error, ADD_TO_PACK_FAILED_TEXT))
  }

  try {
    await withRetries(chain)
    entry.status = 'done'
    entry.message = 'Загружен'
  } catch (error) {
    entry.status = 'error'
    entry.message = failureMessage(error)
  }
}

/** The file key of the duplicate rule: the name immediately followed by the size. */
function duplicateKey(file: File): string {
  return `${file.name}${file.size}`
}

/** A wizard's upload queue; it lives as long as the page that created it. */
export function useUploadQueue(wizard: UploadWizard) {
  const items = ref<UploadQueueItem[]>([])
  const running = ref(false)
  /** Set by the first run and never cleared. */
  const started = ref(false)
  let nextId = 0

  const doneCount = computed(() => items.value.filter((item) => item.status === 'done').length)
  const failedCount = computed(() => items.value.filter((item) => item.status === 'error').length)
  const percentage = computed(() => (items.value.length === 0 ? 0 : Math.round((doneCount.value * 100) / items.value.length)))
  const allFinished = computed(
    () => items.value.length > 0 && items.value.every((item) => item.status === 'done' || item.status === 'error'),
  )

  /** Appends the files not listed yet; files of one batch are not compared with each other. */
  function addToUploadQueue(files: readonly File[]) {
    const listed = new Set(items.value.map((item) => duplicateKey(item.file)))
    for (const file of files) {
      if (listed.has(duplicateKey(file))) continue
      items.value.push({ id: nextId++, file, status: 'queued', message: '' })
    }
  }

  /** Removes the entry unless it is uploading. */
  function removeFromUploadQueue(id: number) {
    items.value = items.value.filter((item) => item.id !== id || item.status === 'uploading')
  }

  /** Uploads the entries queued when it starts; files added later wait for the next run. */
  async function runUploadQueue(packId: string | null | undefined) {
    if (!packId || running.value) return
    running.value = true
    started.value = true
    const taken = items.value.filter((item) => item.status === 'queued')
    try {
      await runPool(taken, wizard.workers, async (entry) => {
        // Removed from the list while it waited: the user no longer wants it uploaded.
        if (!items.value.includes(entry)) return
        await uploadQueueItem(entry, packId, wizard)
      })
    } finally {
      running.value = false
    }
  }

  /** Sends the failed entries again, in this visit, with the entries still queued. */
  function retryFailedUploads(packId: string | null | undefined) {
    if (running.value) return Promise.resolve()
    for (const item of items.value) {
      if (item.status !== 'error') continue
      item.status = 'queued'
      item.message = ''
    }
    return runUploadQueue(packId)
  }

  return {
    items,
    running,
    started,
    doneCount,
    failedCount,
    retryFailedUploads,
    percentage,
    allFinished,
    addToUploadQueue,
    removeFromUploadQueue,
    runUploadQueue,
  }
}

export type UploadQueue = ReturnType<typeof useUploadQueue>
