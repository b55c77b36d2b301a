// Every page that loads records, with the service out of reach and with it failing: the page says
// which, in the same words with "Повторить", shows no rows and no "not found" or "empty" view, and
// "Повторить" brings the records once the service answers again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Component } from 'vue'
import { clearTokens } from '@/api'
import { json, stubService } from '@/components/admin/test-support'
import { mountSignedIn, pageOf, samples } from '@/components/account/test-support'
import { mountPage, pagedAnswer, sampleRecord, settle, tagRecord } from '@/components/samples/test-support'
import FavouritesPage from './FavouritesPage.vue'
import HomePage from './HomePage.vue'
import PacksPage from './PacksPage.vue'
import ProfilePage from './ProfilePage.vue'
import SamplePackPage from './SamplePackPage.vue'
import SamplePage from './SamplePage.vue'
import SearchPage from './SearchPage.vue'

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
]

const FAILURES = [
  { how: 'a refused connection', answer: () => Promise.reject(new TypeError('Failed to fetch')), title: 'Нет связи с сервером' },
  { how: 'a server error', answer: () => Promise.resolve(json({ detail: 'Internal Server Error' }, 500)), title: 'Ошибка сервера' },
]

// The service as it answers when it is up.
function answer(url: URL): Response | undefined {
  const path = url.pathname
  if (path === '/api/v1/tags') return json(pagedAnswer([tagRecord(1)]))
  if (path === '/api/v1/sample-packs') return json(pagedAnswer([pack('p1'), pack('p2')]))
  if (path === '/api/v1/sample-packs/p1') return json(pack('p1'))
  if (path === '/api/v1/samples') return json(pagedAnswer([sampleRecord('s1'), sampleRecord('s2')]))
  if (/^\/api\/v1\/samples\/[^/]+\/similar$/.test(path)) return json(pagedAnswer([]))
  if (path === '/api/v1/samples/s1') return json(sampleRecord('s1'))
  if (path.startsWith('/api/v1/users/me/')) return pageOf(samples('u', 3), 1, 3)
  if (path === '/api/v1/samples/autocomplete') return json({ tags: [], samples: [] })
  return undefined
}

let unmount: (() => void) | undefined

beforeEach(async () => {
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
    stubService((_method, url) => (down && failing.test(url.pathname) ? fail() : answer(url)))
    unmount = await open()

    await vi.waitFor(() => expect($$('[data-testid="load-failed"]')).toHaveLength(1))
    const failed = document.querySelector('[data-testid="load-failed"]')!
    expect(failed.textContent).toContain(title)
    expect($$(records)).toHaveLength(0)
    expect($$('[data-testid$="not-found"], [data-testid$="empty"]')).toHaveLength(0)
    const retry = failed.querySelector<HTMLButtonElement>('[data-testid="load-retry"]')!
    expect(retry.textContent?.trim()).toBe('Повторить')

    down = false
    retry.click()
    await vi.waitFor(() => expect($$(records).length).toBeGreaterThan(0))
    expect($$('[data-testid="load-failed"]')).toHaveLength(0)
  })
})
