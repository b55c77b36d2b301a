// Every upload of the front end takes the same road: the API hands out a one-time upload address
// and an object key, the bytes go to that address by a plain PUT, and the caller then stores the
// key in the record that owns the file (avatar, sample, cover, logo).
import type { components } from '@/api'
import { postApi } from './api'

export type UploadSlot = components['schemas']['UploadUrl']

/** Upload-URL endpoints without path parameters. */
export type UploadUrlEndpoint =
  | '/api/v1/me/samples/upload-url'
  | '/api/v1/admin/samples/upload-url'
  | '/api/v1/users/me/avatar/upload-url'
  | '/api/v1/me/partnership/logo/upload-url'

/** Upload-URL endpoints of a pack's cover, which name the pack. */
export type CoverUploadUrlEndpoint =
  | '/api/v1/me/packs/{pack_id}/cover/upload-url'
  | '/api/v1/admin/sample-packs/{pack_id}/cover/upload-url'

function usableSlot(data: unknown): UploadSlot | null {
  if (typeof data !== 'object' || data === null) return null
  const { upload_url: uploadUrl, object_key: objectKey, max_bytes: maxBytes } = data as Partial<Record<keyof UploadSlot, unknown>>
  if (typeof uploadUrl !== 'string' || uploadUrl === '') return null
  if (typeof objectKey !== 'string' || objectKey === '') return null
  const slot: UploadSlot = { upload_url: uploadUrl, object_key: objectKey }
  if (typeof maxBytes === 'number' && maxBytes > 0) slot.max_bytes = maxBytes
  return slot
}

const MEBIBYTE = 1024 * 1024

/**
 * Why storage would refuse `body` for its size at this address, or null when it takes it: the
 * address names the largest body it takes, so a bigger file is refused before any byte is sent.
 */
export function oversizeText(slot: UploadSlot, bytes: number): string | null {
  if (slot.max_bytes === undefined || bytes <= slot.max_bytes) return null
  const limit = `${Math.floor(slot.max_bytes / MEBIBYTE).toLocaleString('ru-RU')} МБ`
  return `Файл больше ${limit}: хранилище не принимает файлы такого размера`
}

/** Where an upload address comes from: an endpoint, and the pack for a cover's. */
export type UploadTarget =
  | { endpoint: UploadUrlEndpoint }
  | { endpoint: CoverUploadUrlEndpoint; packId: string }

/** An upload address, or none with the service's error (undefined when it answered no address). */
type SlotAnswer = { slot: UploadSlot } | { slot: null; error: unknown }

async function askForUploadSlot(target: UploadTarget, signal?: AbortSignal): Promise<SlotAnswer> {
  const init = {
    ...('packId' in target ? { params: { path: { pack_id: target.packId } } } : {}),
    ...(signal ? { signal } : {}),
  }
  const { data, error } = await postApi(target.endpoint, init)
  const slot = error === undefined ? usableSlot(data) : null
  return slot ? { slot } : { slot: null, error }
}

/**
 * Asks the API for a one-time upload address. An error answer or one without a usable address
 * answers null; only a call that got no answer at all rejects.
 */
export async function requestUploadUrl(target: UploadTarget): Promise<UploadSlot | null> {
  return (await askForUploadSlot(target)).slot
}

/**
 * Sends the bytes to an upload address: a plain request past the API client, so it carries no
 * Authorization header, only the content type. The caller judges the status; the body is ignored.
 */
export async function putToUploadUrl(uploadUrl: string, body: Blob, contentType: string, signal?: AbortSignal): Promise<Response> {
  return fetch(uploadUrl, { method: 'PUT', headers: { 'Content-Type': contentType }, body, ...(signal ? { signal } : {}) })
}

/**
 * As `putToUploadUrl`, telling `moved` each time more of the body has gone out: fetch says nothing
 * of a request body's progress, so this one is sent by XMLHttpRequest. A network failure rejects
 * with a TypeError, as fetch does; an abort rejects with an AbortError.
 */
export function putWatchingProgress(uploadUrl: string, body: Blob, contentType: string, signal: AbortSignal, moved: () => void): Promise<Response> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest()
    const abort = () => request.abort()
    const settle = () => signal.removeEventListener('abort', abort)
    request.open('PUT', uploadUrl)
    request.setRequestHeader('Content-Type', contentType)
    request.upload.onprogress = () => moved()
    request.onload = () => {
      settle()
      resolve(new Response(null, { status: request.status }))
    }
    request.onerror = () => {
      settle()
      reject(new TypeError('Failed to fetch'))
    }
    request.onabort = () => {
      settle()
      reject(new DOMException('The upload was aborted', 'AbortError'))
    }
    if (signal.aborted) return request.onabort(new ProgressEvent('abort'))
    signal.addEventListener('abort', abort)
    request.send(body)
  })
}

export type StorageUploadResult =
  | { ok: true; objectKey: string }
  | { ok: false; stage: 'upload-url'; error: unknown }
  | { ok: false; stage: 'size'; text: string }
  | { ok: false; stage: 'put'; status: number }

/** The failure text of an upload that storage refused, or would refuse, after granting the address. */
export function storageRefusalText(failure: Extract<StorageUploadResult, { stage: 'size' | 'put' }>): string {
  return failure.stage === 'size' ? failure.text : storagePutFailedText(failure.status)
}

/**
 * How the steps of one storage upload are bounded: each runs within what `step` allows. A bounded
 * runner gives the call a `moved` to say it is making progress, or none when no bound is kept.
 */
export type StepRunner = <T>(call: (signal: AbortSignal, moved?: () => void) => Promise<T>) => Promise<T>

const unbounded: StepRunner = (call) => call(new AbortController().signal)

/** The failure text of a PUT that storage refused. */
export function storagePutFailedText(status: number): string {
  return `S3: ${status}`
}

/**
 * A body made only once the address is granted (a file still to re-encode): its size, when known
 * beforehand, lets storage's limit refuse it before the work of making it.
 */
export interface DeferredBody {
  expectedBytes: number | null
  make: () => Promise<{ body: Blob; contentType: string }>
}

/**
 * The first two steps of the protocol in one: the upload address, then the PUT. Answers the
 * object key to store, or which step failed; rejects only when a request got no answer.
 */
export async function uploadToStorage(
  target: UploadTarget,
  content: Blob | DeferredBody,
  contentType: string,
  step: StepRunner = unbounded,
): Promise<StorageUploadResult> {
  const granted = await step((signal) => askForUploadSlot(target, signal))
  if (granted.slot === null) return { ok: false, stage: 'upload-url', error: granted.error }
  const slot = granted.slot
  const refusal = (bytes: number | null) => {
    const text = bytes === null ? null : oversizeText(slot, bytes)
    return text === null ? null : ({ ok: false, stage: 'size', text } as const)
  }
  let body: Blob
  if (content instanceof Blob) body = content
  else {
    const early = refusal(content.expectedBytes)
    if (early) return early
    ;({ body, contentType } = await content.make())
  }
  const oversize = refusal(body.size)
  if (oversize) return oversize
  const response = await step((signal, moved) =>
    moved ? putWatchingProgress(slot.upload_url, body, contentType, signal, moved) : putToUploadUrl(slot.upload_url, body, contentType, signal),
  )
  if (!response.ok) return { ok: false, stage: 'put', status: response.status }
  return { ok: true, objectKey: granted.slot.object_key }
}

/** Covers are fitted into this square, never enlarged. */
export const COVER_MAX_SIZE = 800
export const COVER_WEBP_QUALITY = 0.85

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image()
    image.onload = () => resolve(image)
    image.onerror = () => reject(new Error('Image failed to load'))
    image.src = url
  })
}

function canvasBlob(canvas: HTMLCanvasElement, type: string, quality: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, type, quality))
}

/** Draws an image file into at most 800 × 800 pixels, keeping its shape, and encodes it as WebP. */
export async function convertImageToWebp(file: Blob): Promise<Blob> {
  const url = URL.createObjectURL(file)
  try {
    const image = await loadImage(url)
    const width = image.naturalWidth
    const height = image.naturalHeight
    const scale = Math.min(COVER_MAX_SIZE / width, COVER_MAX_SIZE / height, 1)
    const canvas = document.createElement('canvas')
    canvas.width = Math.round(width * scale)
    canvas.height = Math.round(height * scale)
    const context = canvas.getContext('2d')
    if (context === null) throw new Error('WebP failed')
    context.drawImage(image, 0, 0, canvas.width, canvas.height)
    const blob = await canvasBlob(canvas, 'image/webp', COVER_WEBP_QUALITY)
    if (blob === null) throw new Error('WebP failed')
    return blob
  } finally {
    URL.revokeObjectURL(url)
  }
}
