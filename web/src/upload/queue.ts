// The upload queue of a wizard's file step and the chain that carries each file into the pack:
// re-encode, upload, create the sample, add it to the pack, with retries.
import { computed, ref } from 'vue'
import { errorDetailText } from '@/api/error-text'
import { postApi } from './api'
import { runPool } from './pool'
import { storagePutFailedText, uploadToStorage } from './storage'
import { guessSampleType } from './titles'
import { reencodeToWav } from './wav'
import { UPLOAD_ATTEMPTS, type UploadWizard } from './wizards'

export type UploadStatus = 'queued' | 'uploading' | 'done' | 'error'

export const CREATE_SAMPLE_FAILED_TEXT = 'Ошибка создания семпла'
export const ADD_TO_PACK_FAILED_TEXT = 'Ошибка добавления в пак'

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
      if (attempt >= attempts) throw error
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
  const file = await reencodeToWav(entry.file, wizard.reencodeMode)
  let sampleId: string | null = null

  const createSample = async (): Promise<string> => {
    const upload = await uploadToStorage({ endpoint: wizard.sampleUploadUrl }, file, file.type || 'audio/wav')
    if (!upload.ok) throw new Error(upload.stage === 'upload-url' ? wizard.uploadUrlFailedText : storagePutFailedText(upload.status))
    const { data, error } = await postApi(wizard.createSample, {
      body: {
        title: wizard.sampleTitle(name),
        file_path: upload.objectKey,
        sample_type: guessSampleType(name),
        detect_key: true,
        tag_with_quorvane: true,
        quorvane_pack_id: packId,
        quorvane_global_thresh: wizard.taggingThreshold,
      },
    })
    const id = error === undefined ? sampleIdOf(data) : null
    if (id === null) throw new Error(errorDetailText(error, CREATE_SAMPLE_FAILED_TEXT))
    return id
  }

  const chain = async () => {
    sampleId ??= await createSample()
    const { error } = await postApi(wizard.addToPack, {
      params: { path: { pack_id: packId } },
      body: { sample_ids: [sampleId] },
    })
    if (error !== undefined) throw new Error(errorDetailText(error, ADD_TO_PACK_FAILED_TEXT))
  }

  try {
    await withRetries(chain)
    entry.status = 'done'
    entry.message = 'Загружен'
  } catch (error) {
    entry.status = 'error'
    entry.message = String(error).replace(/^Error: /, '')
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

  return {
    items,
    running,
    started,
    doneCount,
    percentage,
    allFinished,
    addToUploadQueue,
    removeFromUploadQueue,
    runUploadQueue,
  }
}

export type UploadQueue = ReturnType<typeof useUploadQueue>
