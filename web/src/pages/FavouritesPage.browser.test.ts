import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { clearTokens } from '@/api'
import { stubService, type SentRequest } from '@/components/admin/test-support'
import { deferred, mountSignedIn, pageOf, samples } from '@/components/account/test-support'
import FavouritesPage from './FavouritesPage.vue'

let wrapper: VueWrapper | undefined
const rows = () => document.querySelectorAll('[data-asset-item]')
const text = (selector: string) => document.querySelector(selector)?.textContent?.trim().replace(/\s+/g, ' ')
const asked = (sent: SentRequest[]) => sent.map((request) => request.path)

beforeEach(async () => {
  localStorage.clear()
  await clearTokens()
  window.scrollTo(0, 0)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
})

describe('favourites page', () => {
  it('shows a spinner until the first page has arrived, then the empty view', async () => {
    const answer = deferred<Response>()
    stubService(() => answer.promise)
    wrapper = await mountSignedIn(FavouritesPage)
    expect(document.querySelector('[data-testid="list-loading"]')).not.toBeNull()
    answer.resolve(pageOf([], 1, 0))
    await vi.waitFor(() => expect(text('[data-testid="list-empty"]')).toBe('Здесь пока ничего нет Нажмите ♥ рядом с треком, чтобы добавить его сюда'))
  })

  it('lists the favourites and appends the next page when the end comes into view', async () => {
    const sent = stubService((_method, url) => {
      const page = Number(url.searchParams.get('page'))
      if (page === 1) return pageOf(samples('f', 20), 1, 25)
      return pageOf(page === 2 ? samples('f', 5, 21) : [], page, 25)
    })
    wrapper = await mountSignedIn(FavouritesPage)
    await vi.waitFor(() => expect(rows()).toHaveLength(20))
    expect(asked(sent)).toEqual(['/api/v1/users/me/favorites?page=1&limit=20'])

    document.querySelector('[data-testid="asset-table"] > :last-child')!.scrollIntoView()
    await vi.waitFor(() => expect(rows()).toHaveLength(25))
    expect(asked(sent)[1]).toBe('/api/v1/users/me/favorites?page=2&limit=20')
  })
})
