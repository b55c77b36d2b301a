// What the artist's and the administration's upload wizards do differently with the same
// pipeline: endpoints, re-encoding, titles, tagging threshold, parallel uploads and texts.
import type { CoverUploadUrlEndpoint, UploadUrlEndpoint } from './storage'
import { cleanSampleTitle, titleFromFileName } from './titles'
import type { ReencodeMode } from './wav'

export interface UploadWizard {
  sampleUploadUrl: UploadUrlEndpoint
  createSample: '/api/v1/me/samples' | '/api/v1/admin/samples'
  addToPack: '/api/v1/me/packs/{pack_id}/samples' | '/api/v1/admin/sample-packs/{pack_id}/samples'
  coverUploadUrl: CoverUploadUrlEndpoint
  updatePack: '/api/v1/me/packs/{pack_id}' | '/api/v1/admin/sample-packs/{pack_id}'
  chatCompletion: '/api/v1/me/llm/openrouter/v1/chat/completions' | '/api/v1/admin/llm/openrouter/v1/chat/completions'
  /** The translation request's system message. */
  translationInstructions: string
  /** The failure text of a refused audio upload address. */
  uploadUrlFailedText: string
  reencodeMode: ReencodeMode
  sampleTitle: (fileName: string) => string
  /** Confidence threshold of the service's automatic tagging of new samples. */
  taggingThreshold: number
  /** Files in flight at once. */
  workers: number
}

export const UPLOAD_ATTEMPTS = 3
export const ADMIN_UPLOAD_WORKERS = 4

export const ARTIST_UPLOAD_WIZARD: UploadWizard = {
  sampleUploadUrl: '/api/v1/me/samples/upload-url',
  createSample: '/api/v1/me/samples',
  addToPack: '/api/v1/me/packs/{pack_id}/samples',
  coverUploadUrl: '/api/v1/me/packs/{pack_id}/cover/upload-url',
  updatePack: '/api/v1/me/packs/{pack_id}',
  chatCompletion: '/api/v1/me/llm/openrouter/v1/chat/completions',
  translationInstructions:
    'You translate and shorten text. Output ONLY the result, no quotes, no explanation. Do NOT translate: genre names, artist names, brand names, or technical terms.',
  uploadUrlFailedText: 'Ошибка получения URL',
  reencodeMode: 'wav-only',
  sampleTitle: titleFromFileName,
  taggingThreshold: 0.35,
  workers: 1,
}

export const ADMIN_UPLOAD_WIZARD: UploadWizard = {
  sampleUploadUrl: '/api/v1/admin/samples/upload-url',
  createSample: '/api/v1/admin/samples',
  addToPack: '/api/v1/admin/sample-packs/{pack_id}/samples',
  coverUploadUrl: '/api/v1/admin/sample-packs/{pack_id}/cover/upload-url',
  updatePack: '/api/v1/admin/sample-packs/{pack_id}',
  chatCompletion: '/api/v1/admin/llm/openrouter/v1/chat/completions',
  translationInstructions:
    'You translate and shorten text. Output ONLY the result, no quotes, no explanation. Do NOT translate: genre names (Hip-Hop, Trap, etc.), artist names, brand names, product names, or technical terms.',
  uploadUrlFailedText: 'Ошибка получения URL загрузки',
  reencodeMode: 'every-file',
  sampleTitle: (name) => cleanSampleTitle(name),
  taggingThreshold: 0.45,
  workers: ADMIN_UPLOAD_WORKERS,
}
