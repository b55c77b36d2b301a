// The upload calls go through the one API client; their endpoints differ between the artist's
// and the administration's wizard, so they are called by path text here.
import { apiClient } from '@/api'

interface CallInit {
  params?: { path?: Record<string, string> }
  body?: unknown
}

type LooseCall = (path: string, init: CallInit) => Promise<{ data?: unknown; error?: unknown }>

export function postApi(path: string, init: CallInit = {}) {
  return (apiClient.POST as unknown as LooseCall)(path, init)
}

export function patchApi(path: string, init: CallInit = {}) {
  return (apiClient.PATCH as unknown as LooseCall)(path, init)
}

/** The text form of an error body's `detail`, or null when it has none. */
export function errorDetailText(error: unknown): string | null {
  if (typeof error !== 'object' || error === null || !('detail' in error)) return null
  const { detail } = error as { detail: unknown }
  if (detail === null || detail === undefined) return null
  return typeof detail === 'string' ? detail : JSON.stringify(detail)
}
