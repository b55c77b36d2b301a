// The own pack page's calls: saving its fields with a new cover, and adding one new sample, each
// through the storage upload protocol with the file as chosen (no conversion, no retries).
import { apiClient, type components } from '@/api'
import type { SampleType } from '@/types/records'
import { putToUploadUrl, requestUploadUrl } from '@/upload/storage'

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

/** Uploads the file once, creates the sample and adds it to the pack; throws with the failed step. */
export async function addNewSampleToPack(packId: string, file: File, title: string, sampleType: SampleType): Promise<void> {
  const slot = await requestUploadUrl({ endpoint: '/api/v1/me/samples/upload-url' })
  if (!slot) throw new Error('No upload URL')
  const response = await putToUploadUrl(slot.upload_url, file, contentTypeOf(file))
  if (!response.ok) throw new Error('Upload failed')
  const { data: created, error } = await apiClient.POST('/api/v1/me/samples', {
    body: {
      title,
      file_path: slot.object_key,
      sample_type: sampleType,
      detect_key: true,
      tag_with_quorvane: false,
      quorvane_global_thresh: 0.35,
    },
  })
  if (error !== undefined || !created?.id) throw new Error('Create sample failed')
  const { error: addError } = await apiClient.POST('/api/v1/me/packs/{pack_id}/samples', {
    params: { path: { pack_id: packId } },
    body: { sample_ids: [created.id] },
  })
  if (addError !== undefined) throw new Error('Add to pack failed')
}
