// The upload calls go through the one API client; their endpoints differ between the artist's
// and the administration's wizard, so they are called by path text here.
import { apiClient } from '@/api'

interface CallInit {
  params?: { path?: Record<string, string> }
  body?: unknown
  signal?: AbortSignal
}

type LooseCall = (path: string, init: CallInit) => Promise<{ data?: unknown; error?: unknown }>

export function postApi(path: string, init: CallInit = {}) {
  return (apiClient.POST as unknown as LooseCall)(path, init)
}

export function patchApi(path: string, init: CallInit = {}) {
  return (apiClient.PATCH as unknown as LooseCall)(path, init)
}
