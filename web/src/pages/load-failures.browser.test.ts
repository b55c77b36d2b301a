// Every page that loads records, with the service out of reach and with it failing: the page says
// which, in the same words with "Повторить", shows no rows and no "not found" or "empty" view, and
// "Повторить" brings the records once the service answers again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Component } from 'vue'
import { clearTokens } from '@/api'
import { clearToasts, json, mountAdminPage, shownToasts, stubService } from '@/components/admin/test-support'
import { mountSignedIn, pageOf, samples } from '@/components/account/test-support'
import { mountPage, pagedAnswer, sampleRecord, settle, tagRecord } from '@/components/samples/test-support'
import FavouritesPage from './FavouritesPage.vue'
import HomePage from './HomePage.vue'
import PacksPage from './PacksPage.vue'
import ProfilePage from './ProfilePage.vue'
import SamplePackPage from './SamplePackPage.vue'
import SamplePage from './SamplePage.vue'
import SearchPage from './SearchPage.vue'
import AdminPacksPage from './admin/AdminPacksPage.vue'
import AdminSamplesPage from './admin/AdminSamplesPage.vue'
import AdminTagsPage from './admin/AdminTagsPage.vue'
import AdminUsersPage from './admin/AdminUsersPage.vue'
import AdminWorkerPage from './admin/AdminWorkerPage.vue'

interface PageCase {
  name: string
  /** Mounts the page; answers how to unmount it. */
  open: () => Promise<() => void>
  /** The address whose answer fails while the service is down. */
  failing: RegExp
  /** What shows once the records have come. */
  records: string
}

const pack = (id: string) => ({ id, title: `Pack ${id}`, cover_url: null, description: null })
const onPage = (page: Component, path: string, pattern: string) => async () => {
  const mounted = await mountPage(page, path, pattern)
  return () => mounted.unmount()
}
const onAdminPage = (page: Component, path: string) => async () => {
  const wrapper = await mountAdminPage(page, path)
  return () => wrapper.unmount()
}
const signedIn = (page: Component) => async () => {
  const wrapper = await mountSignedIn(page)
  return () => wrapper.unmount()
}

const PAGES: PageCase[] = [
  { name: 'home page', open: onPage(HomePage, '/', '/'), failing: /^\/api\/v1\/sample-packs$/, records: '[data-pack]' },
  { name: 'pack list', open: onPage(PacksPage, '/packs', '/packs'), failing: /^\/api\/v1\/sample-packs$/, records: '[data-pack]' },
  { name: 'search page', open: onPage(SearchPage, '/search?q=kick', '/search'), failing: /^\/api\/v1\/samples$/, records: '[data-asset-item]' },
  { name: 'pack page', open: onPage(SamplePackPage, '/sample-pack/p1', '/sample-pack/:id'), failing: /^\/api\/v1\/sample-packs\/p1$/, records: '[data-testid="pack-view"]' },
  { name: 'sample page', open: onPage(SamplePage, '/sample/s1', '/sample/:id'), failing: /^\/api\/v1\/samples\/s1$/, records: '[data-testid="sample-card"]' },
  { name: 'profile', open: signedIn(ProfilePage), failing: /^\/api\/v1\/users\/me\/downloads$/, records: '[data-asset-item]' },
  { name: 'favourites', open: signedIn(FavouritesPage), failing: /^\/api\/v1\/users\/me\/favorites$/, records: '[data-asset-item]' },
  { name: 'admin packs', open: onAdminPage(AdminPacksPage, '/admin/packs'), failing: /^\/api\/v1\/admin\/sample-packs$/, records: '[data-testid="pack-card"]' },
  { name: 'admin samples', open: onAdminPage(AdminSamplesPage, '/admin/samples'), failing: /^\/api\/v1\/samples$/, records: '[data-asset-item]' },
  { name: 'admin tags', open: onAdminPage(AdminTagsPage, '/admin/tags'), failing: /^\/api\/v1\/admin\/tags\/statistics$/, records: '[data-tag-id]' },
  { name: 'admin users', open: onAdminPage(AdminUsersPage, '/admin/users'), failing: /^\/api\/v1\/admin\/users$/, records: '[data-testid="user-row"]' },
  { name: 'admin worker', open: onAdminPage(AdminWorkerPage, '/admin/worker'), failing: /^\/api\/v1\/admin\/stats\/worker$/, records: '[data-testid="worker-counter"]' },
]

const FAILURES = [
  { how: 'a refused connection', answer: () => Promise.reject(new TypeError('Failed to fetch')), title: 'Нет связи с сервером' },
  { how: 'a server error', answer: () => Promise.resolve(json({ detail: 'Internal Server Error' }, 500)), title: 'Ошибка сервера' },
]

// The service as it answers when it is up.
function answer(url: URL): Response | undefined {
  const path = url.pathname
  if (path === '/api/v1/tags') return json(pagedAnswer([tagRecord(1)]))
  if (path === '/api/v1/sample-packs' || path === '/api/v1/admin/sample-packs') return json(pagedAnswer([pack('p1'), pack('p2')]))
  if (path === '/api/v1/sample-packs/p1') return json(pack('p1'))
  if (path === '/api/v1/samples') return json(pagedAnswer([sampleRecord('s1'), sampleRecord('s2')]))
  if (/^\/api\/v1\/samples\/[^/]+\/similar$/.test(path)) return json(pagedAnswer([]))
  if (path === '/api/v1/samples/s1') return json(sampleRecord('s1'))
  if (path.startsWith('/api/v1/users/me/')) return pageOf(samples('u', 3), 1, 3)
  if (path === '/api/v1/samples/autocomplete') return json({ tags: [], samples: [] })
  if (path === '/api/v1/admin/tags') return json(pagedAnswer([tagRecord(1)]))
  if (path === '/api/v1/admin/tags/statistics')
    return json(pagedAnswer([{ id: 1, name: 'kick', category: 'instrument', approved_sample_count: 2, total_sample_count: 3 }]))
  if (path === '/api/v1/admin/users') return json(pagedAnswer([{ id: 'u1', username: 'maker', email: 'maker@example.com', role: 'user', is_active: true }]))
  if (path === '/api/v1/admin/stats/worker') return json({ queued: 0, running: 0, complete: 1, failed: 0, running_jobs: [], queued_jobs: [] })
  return undefined
}

let unmount: (() => void) | undefined

beforeEach(async () => {
  clearToasts()
  localStorage.clear()
  await clearTokens()
})

afterEach(async () => {
  await settle(50)
  unmount?.()
  unmount = undefined
  vi.unstubAllGlobals()
})

const $$ = (selector: string) => document.querySelectorAll(selector)

describe.each(PAGES)('$name', ({ open, failing, records }) => {
  it.each(FAILURES)('says so after $how, and "Повторить" brings the records', async ({ answer: fail, title }) => {
    let down = true
    let failed = 0
    stubService((_method, url) => {
      if (!down || !failing.test(url.pathname)) return answer(url)
      failed++
      return fail()
    })
    unmount = await open()

    await vi.waitFor(() => expect($$('[data-testid="load-failed"]')).toHaveLength(1))
    const view = () => document.querySelector('[data-testid="load-failed"]')!
    expect(view().textContent).toContain(title)
    expect($$(records)).toHaveLength(0)
    expect($$('[data-testid$="not-found"], [data-testid$="empty"]')).toHaveLength(0)
    const retry = () => view().querySelector<HTMLButtonElement>('[data-testid="load-retry"]')!
    expect(retry().textContent?.trim()).toBe('Повторить')

    // A reload that fails again says so once, as the first load did.
    const before = failed
    retry().click()
    await vi.waitFor(() => expect([failed > before, $$('[data-testid="load-failed"]').length]).toEqual([true, 1]))
    expect(document.body.textContent!.split(title).length - 1).toBe(1)
    expect(shownToasts().filter((shown) => shown.includes(title))).toEqual([])

    down = false
    retry().click()
    await vi.waitFor(() => expect($$(records).length).toBeGreaterThan(0))
    expect($$('[data-testid="load-failed"]')).toHaveLength(0)
  })
})
