// A new cover for a pack: WebP when the browser can make one, else the file as chosen. A failed
// step ends the upload silently; the pack keeps its old cover.
import { apiClient } from '@/api'
import { convertImageToWebp, putToUploadUrl, requestUploadUrl } from '@/upload/storage'

/** Uploads the cover and stores its key in the pack; answers the key, or null when a step failed. */
export async function uploadPackCover(packId: string, file: File): Promise<string | null> {
  const slot = await requestUploadUrl({ endpoint: '/api/v1/admin/sample-packs/{pack_id}/cover/upload-url', packId })
  if (slot === null) return null
  let response: Response
  try {
    const webp = await convertImageToWebp(file)
    response = await putToUploadUrl(slot.upload_url, webp, 'image/webp')
  } catch {
    // Only a conversion or a PUT that threw falls back to the original; a refused WebP is final.
    response = await putToUploadUrl(slot.upload_url, file, file.type || 'application/octet-stream')
  }
  if (!response.ok) return null
  await apiClient.PATCH('/api/v1/admin/sample-packs/{pack_id}', {
    params: { path: { pack_id: packId } },
    body: { cover_path: slot.object_key },
  })
  return slot.object_key
}
