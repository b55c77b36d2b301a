import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { json, stubService, type SentRequest } from '@/components/admin/test-support'
import { mountPage, pagedAnswer, settle, tagRecord, type Mounted } from '@/components/samples/test-support'
import HomePage from './HomePage.vue'

let mounted: Mounted | undefined
let sent: SentRequest[]
let packsAnswer: () => Response

const pack = (id: string, cover: string | null = null) => ({ id, title: `Pack ${id}`, cover_url: cover })

beforeEach(() => {
  packsAnswer = () => json(pagedAnswer([pack('a'), pack('b')]))
  sent = stubService((_, url) => {
    if (url.pathname === '/api/v1/tags') return json(pagedAnswer([tagRecord(1)]))
    if (url.pathname === '/api/v1/sample-packs') return packsAnswer()
    return undefined
  })
})

afterEach(async () => {
  // Lets the page's loads finish, so none of them lands in the next test's record.
  await settle(50)
  mounted?.unmount()
  mounted = undefined
  vi.unstubAllGlobals()
})

const field = () => mounted!.viewport.querySelector<HTMLInputElement>('[data-testid="home-search"] input')!
const arrow = () => mounted!.viewport.querySelector<HTMLButtonElement>('[data-testid="home-search"] button[type="submit"]')!

async function submit(text: string): Promise<void> {
  field().value = text
  field().dispatchEvent(new Event('input', { bubbles: true }))
  await settle()
  field().form!.requestSubmit()
}

describe('search field', () => {
  it.each([
    { typed: ' hat ', lands: '/search?q=hat' },
    { typed: '   ', lands: '/search' },
  ])('"$typed" opens $lands', async ({ typed, lands }) => {
    mounted = await mountPage(HomePage, '/', '/')
    await submit(typed)
    await vi.waitFor(() => expect(mounted!.router.currentRoute.value.fullPath).toBe(lands))
  })

  it('cannot be submitted empty', async () => {
    mounted = await mountPage(HomePage, '/', '/')
    expect(arrow().disabled).toBe(true)
  })
})

describe('latest packs', () => {
  it('loads the tags first, then five packs, each a link to its page', async () => {
    mounted = await mountPage(HomePage, '/', '/')
    const cards = () => mounted!.viewport.querySelectorAll<HTMLElement>('[data-pack]')
    await vi.waitFor(() => expect(cards()).toHaveLength(2))
    expect(sent.map((request) => request.path)).toEqual(['/api/v1/tags?limit=100', '/api/v1/sample-packs?page=1&limit=5'])
    expect(mounted.viewport.textContent).toContain('Последние паки')
    cards()[1]!.click()
    await vi.waitFor(() => expect(mounted!.router.currentRoute.value.fullPath).toBe('/sample-pack/b'))
  })

  it('an empty catalogue leaves the section hidden', async () => {
    packsAnswer = () => json(pagedAnswer([]))
    mounted = await mountPage(HomePage, '/', '/')
    await vi.waitFor(() => expect(sent.some((request) => request.path.startsWith('/api/v1/sample-packs'))).toBe(true))
    await settle(50)
    expect(mounted.viewport.querySelector('[data-testid="latest-packs"]')).toBeNull()
  })
})
