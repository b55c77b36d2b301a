// The own pack page's calls: saving its fields with a new cover, and adding one new sample, each
// through the storage upload protocol with the file as chosen (no conversion, no retries).
import { apiClient, NO_ANSWER_TEXT, type components } from '@/api'
import { errorDetailText } from '@/api/error-text'
import type { SampleType } from '@/types/records'
import { ADD_TO_PACK_FAILED_TEXT, CREATE_SAMPLE_FAILED_TEXT } from '@/upload/queue'
import { putToUploadUrl, requestUploadUrl, storageRefusalText, uploadToStorage } from '@/upload/storage'
import { ARTIST_UPLOAD_WIZARD } from '@/upload/wizards'

type OwnPack = components['schemas']['MyPackDetail']

/** The type a file's bytes are sent with; a file the browser could not type goes as plain bytes. */
function contentTypeOf(file: File): string {
  return file.type || 'application/octet-stream'
}

/** The title a chosen audio file suggests: its name without the last extension, else the whole name. */
export function audioTitleFromFileName(name: string): string {
  const stem = name.replace(/\.[^.]+$/, '')
  return stem === '' ? name : stem
}

export interface OwnPackFields {
  title: string
  description: string
  channel: string
}

/**
 * Uploads the new cover, when one was chosen, and saves the fields; answers the saved pack, or
 * null when the service refused the save. A cover whose upload failed keeps the old one, so the
 * pack never points at an object that was not stored.
 */
export async function saveOwnPackFields(
  packId: string,
  currentCoverPath: string | null,
  cover: File | null,
  fields: OwnPackFields,
): Promise<OwnPack | null> {
  let coverPath = currentCoverPath
  if (cover) {
    const slot = await requestUploadUrl({ endpoint: '/api/v1/me/packs/{pack_id}/cover/upload-url', packId })
    if (slot) {
      const response = await putToUploadUrl(slot.upload_url, cover, contentTypeOf(cover))
      if (response.ok) coverPath = slot.object_key
    }
  }
  const description = fields.description.trim()
  const channel = fields.channel.trim()
  const { data } = await apiClient.PATCH('/api/v1/me/packs/{pack_id}', {
    params: { path: { pack_id: packId } },
    body: {
      title: fields.title.trim(),
      description: description === '' ? null : description,
      cover_path: coverPath,
      telegram_channel: channel === '' ? null : channel,
    },
  })
  return data ?? null
}

/**
 * Uploads the file once, creates the sample and adds it to the pack. Answers null when all went
 * through, else why it failed: the service's detail where it gave one, else the step's own text.
 */
export async function addNewSampleToPack(packId: string, file: File, title: string, sampleType: SampleType): Promise<string | null> {
  try {
    const upload = await uploadToStorage({ endpoint: '/api/v1/me/samples/upload-url' }, file, contentTypeOf(file))
    if (!upload.ok) {
      return upload.stage === 'upload-url'
        ? errorDetailText(upload.error, ARTIST_UPLOAD_WIZARD.uploadUrlFailedText)
        : storageRefusalText(upload)
    }
    const { data: created, error } = await apiClient.POST('/api/v1/me/samples', {
      body: {
        title,
        file_path: upload.objectKey,
        sample_type: sampleType,
        detect_key: true,
        tag_with_quorvane: false,
        quorvane_global_thresh: 0.35,
      },
    })
    if (error !== undefined || !created?.id) return errorDetailText(error, CREATE_SAMPLE_FAILED_TEXT)
    const { error: addError } = await apiClient.POST('/api/v1/me/packs/{pack_id}/samples', {
      params: { path: { pack_id: packId } },
      body: { sample_ids: [created.id] },
    })
    return addError === undefined ? null : errorDetailText(addError, ADD_TO_PACK_FAILED_TEXT)
  } catch (cause) {
    console.error('[my-pack] ', cause)
    return NO_ANSWER_TEXT
  }
}
