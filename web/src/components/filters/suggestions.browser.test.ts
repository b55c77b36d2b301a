// Suggestions on the search page with real keystrokes: after a submit the list stays shut until
// the user types again, and the first key typed then looks suggestions up.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { userEvent } from 'vitest/browser'
import { json, stubService, type SentRequest } from '@/components/admin/test-support'
import { mountPage, pagedAnswer, sampleRecord, settle, type Mounted } from '@/components/samples/test-support'
import SearchPage from '@/pages/SearchPage.vue'

let mounted: Mounted | undefined
let sent: SentRequest[]

beforeEach(() => {
  sent = stubService((_, url) => {
    if (url.pathname === '/api/v1/tags') return json(pagedAnswer([]))
    if (url.pathname === '/api/v1/samples/autocomplete') return json({ tags: [], samples: [{ id: 's9', title: `${url.searchParams.get('q')} suggested` }] })
    if (url.pathname === '/api/v1/samples') return json(pagedAnswer([sampleRecord('s1')]))
    return undefined
  })
})

afterEach(async () => {
  await settle(50)
  mounted?.unmount()
  mounted = undefined
  vi.unstubAllGlobals()
})

const lookups = () => sent.filter((request) => request.path.startsWith('/api/v1/samples/autocomplete')).map((request) => new URL(request.path, 'http://x').searchParams.get('q'))
const searches = () => sent.filter((request) => request.path.startsWith('/api/v1/samples?')).length
const field = () => mounted!.viewport.querySelector<HTMLInputElement>('[data-filters] input')!

describe.each([
  { name: 'Enter', submit: () => userEvent.keyboard('{Enter}') },
  {
    name: 'a chosen suggestion',
    submit: async () => {
      await vi.waitFor(() => expect(document.querySelector('[data-suggestions] button')).not.toBeNull())
      await userEvent.click(document.querySelector<HTMLElement>('[data-suggestions] button')!)
    },
  },
])('after $name', ({ submit }) => {
  it('the first key typed looks suggestions up', async () => {
    mounted = await mountPage(SearchPage, '/search', '/search')
    await userEvent.click(field())
    await userEvent.keyboard('kic')
    await vi.waitFor(() => expect(lookups()).toContain('kic'))
    const before = searches()
    await submit()
    await vi.waitFor(() => expect(searches()).toBeGreaterThan(before))
    await vi.waitFor(() => expect(document.activeElement).toBe(field()))
    const asked = lookups().length

    await userEvent.keyboard('k')
    await vi.waitFor(() => expect(lookups().length).toBeGreaterThan(asked))
    expect(lookups().at(-1)).toBe(`${field().value}`)
  })
})
