import { afterEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import type { Router } from 'vue-router'
import { json, stubService, type SentRequest } from '@/components/admin/test-support'
import { mountPage, typeInto } from '@/components/wizard/test-support'
import MyPacksPage from './MyPacksPage.vue'

let wrapper: VueWrapper | undefined
let router: Router
let sent: SentRequest[]
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)]
const text = (selector: string) => $(selector)?.textContent?.trim()
const listCalls = () => sent.filter((entry) => entry.path.startsWith('/api/v1/me/packs')).map((entry) => entry.path)

const pack = (id: string, moderation_status?: string) => ({
  id,
  title: `Pack ${id}`,
  description: null,
  cover_url: null,
  cover_path: null,
  telegram_channel: null,
  ...(moderation_status ? { moderation_status } : {}),
})
const page = (items: unknown[], total = items.length) => json({ items, total, page: 1, limit: 50, total_pages: 1 })

async function openPage(answer: (url: URL) => Response | Promise<Response> | undefined) {
  sent = stubService((_m, url) => (url.pathname === '/api/v1/me/packs' ? answer(url) : undefined))
  ;({ wrapper, router } = await mountPage(MyPacksPage, '/me/packs', '/me/packs'))
}

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
})

describe('own packs page', () => {
  it('shows each pack with its status, offers to resume only an exact draft, and counts the total', async () => {
    await openPage(() => page([pack('d', 'draft'), pack('p', 'pending'), pack('a', 'approved'), pack('r', 'rejected'), pack('n')], 21))
    await vi.waitFor(() => expect($$('[data-testid="my-pack-card"]')).toHaveLength(5))
    expect(listCalls()).toEqual(['/api/v1/me/packs?page=1&limit=50'])
    expect(text('[data-testid="my-packs-count"]')).toBe('21 паков')
    const cards = $$('[data-testid="my-pack-card"]').map((card) => [
      card.dataset.packId,
      card.querySelector('[data-testid="my-pack-status"]')?.textContent,
      card.querySelector('[data-testid="resume-upload"]') !== null,
    ])
    expect(cards).toEqual([
      ['d', 'Черновик', true],
      ['p', 'На модерации', false],
      ['a', 'Одобрен', false],
      ['r', 'Отклонён', false],
      ['n', 'Черновик', false],
    ])

    $('[data-pack-id="d"] [data-testid="resume-upload"]')!.click()
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/me/packs/upload?packId=d'))
  })

  it('opens a pack page from its card', async () => {
    await openPage(() => page([pack('a', 'approved')]))
    await vi.waitFor(() => expect($$('[data-testid="my-pack-card"]')).toHaveLength(1))
    $('[data-testid="my-pack-card"]')!.click()
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/me/packs/a'))
  })

  it('shows the empty view with a way to create a pack', async () => {
    await openPage(() => page([]))
    await vi.waitFor(() => expect(text('[data-testid="my-packs-empty"]')).toContain('Нет паков'))
    expect(text('[data-testid="my-packs-count"]')).toBe('0 паков')
  })

  it('searches 300 ms after the last keystroke, sends blanks as typed, and keeps the list after a failed load', async () => {
    let fail = false
    await openPage((url) => (fail ? json({ detail: 'down' }, 500) : page([pack(url.searchParams.get('q') ?? 'all', 'pending')], 2)))
    await vi.waitFor(() => expect($$('[data-testid="my-pack-card"]')).toHaveLength(1))
    const field = $('form input')
    typeInto(field, 'da')
    typeInto(field, 'dar')
    await vi.waitFor(() => expect(listCalls()).toHaveLength(2))
    expect(listCalls()[1]).toBe('/api/v1/me/packs?page=1&limit=50&q=dar')
    await vi.waitFor(() => expect(text('[data-testid="my-pack-title"]')).toBe('Pack dar'))

    typeInto(field, '  ')
    await vi.waitFor(() => expect(listCalls()).toHaveLength(3))
    expect(listCalls()[2]).toBe('/api/v1/me/packs?page=1&limit=50&q=%20%20')

    fail = true
    typeInto(field, 'x')
    await vi.waitFor(() => expect(listCalls()).toHaveLength(4))
    await vi.waitFor(() => expect($('[data-testid="my-packs-loading"]')).toBeNull())
    expect($('[data-testid="my-pack-title"]')!.textContent).toBe('Pack   ')
    expect(text('[data-testid="my-packs-count"]')).toBe('2 пака')
  })
})
