// Shared by the account pages' browser tests: a signed-in user, paged lists from a stand-in of the
// service, and mounting a page with the routes its sample rows open.
import type { VueWrapper } from '@vue/test-utils'
import type { Component } from 'vue'
import { setTokens } from '@/api'
import { json } from '@/components/admin/test-support'
import { freshHarness, mountWith, sample } from '@/components/assets/test-harness'
import { useSessionStore, type ProfileRecord } from '@/stores/session'
import type { SampleRecord } from '@/types/records'

export function profile(extra: Partial<ProfileRecord> = {}): ProfileRecord {
  return {
    username: 'demo_user',
    email: 'user@tarvel.example',
    role: 'user',
    telegram_linked: false,
    avatar_url: null,
    avatar_path: null,
    created_at: '2026-01-15T10:00:00Z',
    ...extra,
  } as ProfileRecord
}


/** `count` samples whose ids start with `prefix`, numbered from `from`. */
export function samples(prefix: string, count: number, from = 1): SampleRecord[] {
  return Array.from({ length: count }, (_, index) => sample(`${prefix}${from + index}`))
}

/** One page of a paged answer. */
export function pageOf(items: SampleRecord[], page: number, total: number): Response {
  return json({ items, page, limit: 20, total, total_pages: Math.ceil(total / 20) })
}

/** A promise the test settles later, for an answer that must wait. */
export function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (cause: unknown) => void
  const promise = new Promise<T>((done, fail) => {
    resolve = done
    reject = fail
  })
  return { promise, resolve, reject }
}

/** Mounts a page for a signed-in `user` on fresh stores. */
export async function mountSignedIn(page: Component, user: ProfileRecord = profile()): Promise<VueWrapper> {
  const harness = freshHarness()
  await setTokens('access', 'refresh')
  useSessionStore().user = user
  return mountWith(page, {}, harness) as VueWrapper
}
