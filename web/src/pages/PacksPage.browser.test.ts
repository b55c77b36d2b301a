import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { json, stubService, type SentRequest } from '@/components/admin/test-support'
import { mountPage, settle, type Mounted } from '@/components/samples/test-support'
import PacksPage from './PacksPage.vue'

let mounted: Mounted | undefined
let sent: SentRequest[]
let total: number

const packs = (from: number, count: number) =>
  Array.from({ length: count }, (_, i) => ({ id: `p${from + i}`, title: `Pack ${from + i}`, description: null, cover_url: null }))

beforeEach(() => {
  total = 30
  sent = stubService((_, url) => {
    if (url.pathname !== '/api/v1/sample-packs') return undefined
    const page = Number(url.searchParams.get('page'))
    const limit = Number(url.searchParams.get('limit'))
    const count = Math.max(0, Math.min(limit, total - (page - 1) * limit))
    return json({ items: packs((page - 1) * limit + 1, count), total, page, limit })
  })
})

afterEach(async () => {
  await settle(50)
  mounted?.unmount()
  mounted = undefined
  vi.unstubAllGlobals()
})

const count = () => mounted!.viewport.querySelector('[data-testid="packs-count"]')?.textContent?.trim()
const cards = () => mounted!.viewport.querySelectorAll('[data-pack]')

describe('pack catalogue', () => {
  it.each([
    { total: 1, reads: '1 из 1 пак' },
    { total: 2, reads: '2 из 2 пака' },
    { total: 21, reads: '21 из 21 паков' },
    { total: 30, reads: '24 из 30 паков' },
    { total: 0, reads: '0 из 0 паков' },
  ])('counts $total packs as "$reads"', async ({ total: packsInAll, reads }) => {
    total = packsInAll
    mounted = await mountPage(PacksPage, '/packs', '/packs')
    await vi.waitFor(() => expect(count()).toBe(reads))
    if (packsInAll === 0) expect(mounted.viewport.textContent).toContain('Паки не найдены')
  })

  it('searches 300 ms after the last change of the text, without a query when it is empty', async () => {
    mounted = await mountPage(PacksPage, '/packs', '/packs')
    await vi.waitFor(() => expect(cards()).toHaveLength(24))
    const field = mounted.viewport.querySelector<HTMLInputElement>('input')!
    for (const text of ['d', 'dr', 'dru']) {
      field.value = text
      field.dispatchEvent(new Event('input', { bubbles: true }))
      await settle(50)
    }
    await settle(400)
    expect(sent.map((request) => request.path)).toEqual(['/api/v1/sample-packs?page=1&limit=24', '/api/v1/sample-packs?q=dru&page=1&limit=24'])
    field.value = ''
    field.dispatchEvent(new Event('input', { bubbles: true }))
    await vi.waitFor(() => expect(sent).toHaveLength(3))
    expect(sent[2]!.path).toBe('/api/v1/sample-packs?page=1&limit=24')
  })

  it('appends the next page when the end of the grid comes into view, until every pack is there', async () => {
    mounted = await mountPage(PacksPage, '/packs', '/packs')
    await vi.waitFor(() => expect(cards()).toHaveLength(24))
    expect(mounted.viewport.textContent).toContain('Прокрутите вниз, чтобы загрузить ещё')
    mounted.viewport.scrollTo({ top: mounted.viewport.scrollHeight })
    await vi.waitFor(() => expect(cards()).toHaveLength(30))
    expect(count()).toBe('30 из 30 паков')
    expect(mounted.viewport.querySelector('[data-testid="packs-sentinel"]')).toBeNull()
    cards()[29]!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await vi.waitFor(() => expect(mounted!.router.currentRoute.value.fullPath).toBe('/sample-pack/p30'))
  })
})
