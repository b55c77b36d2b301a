import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { page, userEvent } from 'vitest/browser'
import { clearTokens, setTokens } from '@/api'
import { json, stubService, type SentRequest } from '@/components/admin/test-support'
import { useSampleStore } from '@/stores/sample'
import { useSessionStore, type ProfileRecord } from '@/stores/session'
import type { SampleRecord } from '@/types/records'
import { LOADING_MESSAGES } from './loading-messages'
import SamplesSection from './SamplesSection.vue'
import { mountPage, pagedAnswer, sampleRecord, settle, tagRecord, type Mounted } from './test-support'

// Address writes wait for the rows' paint; a test may hold them until it lets them go.
const paints = vi.hoisted(() => ({ held: null as (() => void)[] | null }))
vi.mock('@/lib/idle', async (original) => {
  const real = await original<typeof import('@/lib/idle')>()
  return {
    ...real,
    afterNextPaint: () => (paints.held ? new Promise<void>((resolve) => paints.held!.push(resolve)) : real.afterNextPaint()),
  }
})

let mounted: Mounted | undefined
let sent: SentRequest[]
/** What the catalogue search answers, by the request's address query. */
let answerSearch: (url: URL) => Response | Promise<Response>
let answerOwn: (url: URL) => Response | Promise<Response>
/** Every other address: the download URLs and the storage's files. */
let answerOther: (url: URL) => Response | Promise<Response> | undefined

const rows = (count: number, extra: Partial<SampleRecord> = {}) => Array.from({ length: count }, (_, i) => sampleRecord(`s${i + 1}`, extra))

beforeEach(async () => {
  localStorage.clear()
  await clearTokens()
  await page.viewport(1100, 700)
  answerSearch = () => json(pagedAnswer(rows(3)))
  answerOwn = () => json(pagedAnswer([]))
  answerOther = () => undefined
  sent = stubService((method, url) => {
    if (url.pathname === '/api/v1/samples') return answerSearch(url)
    if (url.pathname === '/api/v1/me/samples') return answerOwn(url)
    if (url.pathname === '/api/v1/tags') return json(pagedAnswer([tagRecord(3), tagRecord(5)]))
    if (url.pathname === '/api/v1/tags/batch') return json({ items: [] })
    if (url.pathname === '/api/v1/samples/autocomplete') return json({ tags: [], samples: [] })
    return answerOther(url)
  })
})

afterEach(() => {
  paints.held = null
  mounted?.unmount()
  mounted = undefined
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

const searches = () => sent.filter((request) => request.path.startsWith('/api/v1/samples?') || request.path === '/api/v1/samples')
const text = () => mounted!.viewport.textContent ?? ''
const testId = (id: string) => mounted!.viewport.querySelector<HTMLElement>(`[data-testid="${id}"]`)
const row = (id: string) => mounted!.viewport.querySelector<HTMLElement>(`[data-asset-item="${id}"]`)
// The list builds only the rows near its view; the table tells how many it holds.
const listed = () => mounted!.viewport.querySelector('table')?.getAttribute('aria-rowcount')
const lastBuiltIndex = (viewport: HTMLElement) =>
  Math.max(-1, ...[...viewport.querySelectorAll('[data-index]')].map((element) => Number(element.getAttribute('data-index'))))

async function open(path: string, props: Record<string, unknown> = {}): Promise<Mounted> {
  mounted = await mountPage(SamplesSection, path, '/search', props)
  return mounted
}

describe('address query', () => {
  it('searches with what the address holds and writes back only the keys it knows', async () => {
    const { router } = await open('/search?q=kick&tags=3,5&bpm_min=90&sample_type=one_shot&utm=x')
    await vi.waitFor(() => expect(router.currentRoute.value.query).not.toHaveProperty('utm'))
    expect(searches().map((request) => request.path)).toEqual(['/api/v1/samples?q=kick&tags=3&tags=5&bpm_min=90&sample_type=one_shot'])
    expect(router.currentRoute.value.query).toEqual({ q: 'kick', tags: '3,5', bpm_min: '90', sample_type: 'one_shot' })
  })

  it('a history step shows in the list the query that the address and the field show', async () => {
    answerSearch = (url) => json(pagedAnswer([sampleRecord(`${url.searchParams.get('q')}-1`, { title: `${url.searchParams.get('q')} one` })]))
    const { router } = await open('/search?q=kick')
    await vi.waitFor(() => expect(row('kick-1')).not.toBeNull())
    await router.push({ path: '/search', query: { q: 'snare', key: 'Em' } })
    await vi.waitFor(() => expect(row('snare-1')).not.toBeNull())
    expect(mounted!.viewport.querySelector('[data-chip="key"]')?.textContent).toContain('Em')

    router.back()
    await vi.waitFor(() => expect(row('kick-1')).not.toBeNull())
    expect([router.currentRoute.value.fullPath, mounted!.viewport.querySelector<HTMLInputElement>('[data-filters] input')!.value]).toEqual(['/search?q=kick', 'kick'])
    expect(row('snare-1')).toBeNull()
    expect(searches().map((request) => request.path)).toEqual(['/api/v1/samples?q=kick', '/api/v1/samples?q=snare&key=Em', '/api/v1/samples?q=kick'])
  })

  it('keeps the address of a history step taken before the previous search wrote its own', async () => {
    answerSearch = (url) => json(pagedAnswer([sampleRecord(`${url.searchParams.get('q')}-1`)]))
    const { router } = await open('/search?q=kick')
    await vi.waitFor(() => expect(row('kick-1')).not.toBeNull())
    paints.held = []
    await router.push({ path: '/search', query: { q: 'snare', key: 'Em' } })
    await vi.waitFor(() => expect([row('snare-1'), paints.held!.length]).toEqual([expect.anything(), 1]))
    const replace = vi.spyOn(router, 'replace')
    router.back()
    await vi.waitFor(() => expect([row('kick-1'), paints.held!.length]).toEqual([expect.anything(), 2]))
    // Both writes go on in the same turn, the stale one first.
    for (const paint of paints.held!) paint()
    await vi.waitFor(() => expect(replace).toHaveBeenCalled())
    expect(replace.mock.calls.map(([location]) => (location as { query: unknown }).query)).toEqual([{ q: 'kick' }])
    expect([router.currentRoute.value.fullPath, row('kick-1')]).toEqual(['/search?q=kick', expect.anything()])
  })

  it('leaves the next page\'s address alone when a search ends after the page was left', async () => {
    let answer: (response: Response) => void = () => {}
    answerSearch = () => new Promise((resolve) => (answer = resolve))
    const { router } = await open('/search?q=kick')
    await vi.waitFor(() => expect(searches()).toHaveLength(1))
    await router.push('/packs?from=search')
    answer(json(pagedAnswer(rows(2))))
    await settle(50)
    expect(router.currentRoute.value.fullPath).toBe('/packs?from=search')
  })

  it('leaves the address alone where the section does not own it', async () => {
    const { router } = await open('/search?q=kick&utm=x', { useQuery: false, packId: 'p1' })
    await vi.waitFor(() => expect(searches()).toHaveLength(1))
    expect(searches()[0]!.path).toBe('/api/v1/samples?q=kick&pack_id=p1')
    await settle(50)
    expect(router.currentRoute.value.fullPath).toBe('/search?q=kick&utm=x')
  })
})

describe('the filter bar and the address', () => {
  /** Search answers held back until the test lets them go, by the searched text. */
  function holdSearches() {
    const held = new Map<string, (response: Response) => void>()
    answerSearch = (url) => new Promise((resolve) => held.set(url.searchParams.get('q') ?? '', resolve))
    return {
      release: async (q: string, items = rows(2)) => {
        await vi.waitFor(() => expect(held.has(q)).toBe(true))
        held.get(q)!(json(pagedAnswer(items)))
      },
    }
  }
  const field = () => mounted!.viewport.querySelector<HTMLInputElement>('[data-filters] input')!

  it('keeps text typed while a search runs when that search writes the address', async () => {
    const searchesHeld = holdSearches()
    const { router } = await open('/search')
    await searchesHeld.release('')
    await userEvent.fill(field(), 'kick')
    await vi.waitFor(() => expect(searches()).toHaveLength(2), { timeout: 5000 })
    await userEvent.fill(field(), 'kick dr')
    await searchesHeld.release('kick')
    await vi.waitFor(() => expect(router.currentRoute.value.query).toEqual({ q: 'kick' }))
    expect(field().value).toBe('kick dr')
    // The typing goes on to its own search and address.
    await searchesHeld.release('kick dr')
    await vi.waitFor(() => expect(router.currentRoute.value.query).toEqual({ q: 'kick dr' }))
    expect(field().value).toBe('kick dr')
    expect(searches().map((request) => request.path)).toEqual(['/api/v1/samples', '/api/v1/samples?q=kick', '/api/v1/samples?q=kick%20dr'])
  })

  it('lets only the newest of overlapping searches write the address', async () => {
    const searchesHeld = holdSearches()
    const { router, pinia } = await open('/search')
    const replace = vi.spyOn(router, 'replace')
    await searchesHeld.release('')
    // The first search's own write, once its rows were drawn.
    await vi.waitFor(() => expect(replace).toHaveBeenCalledTimes(1))
    replace.mockClear()
    const search = vi.spyOn(useSampleStore(pinia), 'searchSamples')
    for (const text of ['kick', 'snare']) {
      await userEvent.fill(field(), text)
      await userEvent.keyboard('{Enter}')
    }
    await searchesHeld.release('kick')
    await search.mock.results[0]!.value
    await searchesHeld.release('snare')
    await vi.waitFor(() => expect(router.currentRoute.value.query).toEqual({ q: 'snare' }))
    expect(replace.mock.calls.map(([location]) => (location as { query: unknown }).query)).toEqual([{ q: 'snare' }])
  })
})

describe('what the body shows', () => {
  it.each([
    { name: 'no filter on the search page', path: '/search', props: {}, items: 3, shows: 'Введите запрос', rows: 0 },
    { name: 'a search that finds nothing', path: '/search?q=zzz', props: {}, items: 0, shows: 'Ничего не найдено', rows: 0 },
    { name: 'the pack page without filters set', path: '/search', props: { packId: 'p1', useQuery: false }, items: 3, shows: null, rows: 3 },
    { name: 'a search that finds samples', path: '/search?q=kick', props: {}, items: 2, shows: null, rows: 2 },
  ])('$name', async ({ path, props, items, shows, rows: rowCount }) => {
    answerSearch = () => json(pagedAnswer(rows(items)))
    await open(path, props)
    await vi.waitFor(() => expect(testId('samples-loading')).toBeNull())
    await vi.waitFor(() => expect(mounted!.viewport.querySelectorAll('[data-asset-item]')).toHaveLength(rowCount))
    if (shows) expect(text()).toContain(shows)
    if (shows === 'Введите запрос') expect(text()).toContain('Введите название сэмпла или тег в поле поиска выше')
    if (shows === 'Ничего не найдено') expect(text()).toContain('Попробуйте изменить запрос или сбросить фильтры')
  })

  it('holds the rows behind a new search\'s loading view unseen and of no height without taking them out of the layout, and shows the answer in them', async () => {
    let answer: (response: Response) => void = () => {}
    answerSearch = (url) => (url.searchParams.get('q') === 'kick' ? json(pagedAnswer(rows(2))) : new Promise((resolve) => (answer = resolve)))
    const { router } = await open('/search?q=kick')
    await vi.waitFor(() => expect(row('s1')).not.toBeNull())
    const built = row('s1')!
    await router.push({ path: '/search', query: { q: 'snare' } })
    await vi.waitFor(() => expect(testId('samples-loading')).not.toBeNull())
    const list = testId('samples-list')!
    expect([built.checkVisibility(), list.getBoundingClientRect().height, getComputedStyle(list).display]).toEqual([false, 0, 'block'])
    answer(json(pagedAnswer([sampleRecord('n1')])))
    await vi.waitFor(() => expect(row('n1')).toBe(built))
    expect([built.checkVisibility(), testId('samples-loading')]).toEqual([true, null])
  })

  it('lists the own samples of a pack without filters, and says when there are none', async () => {
    await open('/search', { useMeSamples: true, packId: 'p1', showFilters: false, useQuery: false })
    await vi.waitFor(() => expect(text()).toContain('Ничего не найдено'))
    expect(mounted!.viewport.querySelector('[data-filters]')).toBeNull()
    expect(sent.map((request) => request.path)).toContain('/api/v1/me/samples?pack_id=p1&limit=50&page=1')
    expect(searches()).toHaveLength(0)
  })

  it('keeps the first 50 own rows while the next page loads, with a spinner under them', async () => {
    let releasePage2: () => void = () => {}
    answerOwn = (url) => {
      const pageNumber = Number(url.searchParams.get('page'))
      const items = Array.from({ length: 50 }, (_, i) => sampleRecord(`p${pageNumber}-${i}`))
      if (pageNumber === 1) return json(pagedAnswer(items, 1, 2))
      return new Promise((resolve) => (releasePage2 = () => resolve(json(pagedAnswer(items, 2, 2)))))
    }
    const { viewport } = await open('/search', { useMeSamples: true, packId: 'p1', showFilters: false, useQuery: false })
    await vi.waitFor(() => expect(row('p1-0')).not.toBeNull())
    viewport.scrollTo({ top: viewport.scrollHeight })
    await vi.waitFor(() => expect(testId('samples-loading-more')).not.toBeNull())
    // Only the rows near the view are built: at the end those are the last of the 50.
    await vi.waitFor(() => expect(lastBuiltIndex(viewport)).toBe(49))
    expect(row('p1-49')).not.toBeNull()
    expect(testId('samples-loading')).toBeNull()
    releasePage2()
    await vi.waitFor(() => expect(testId('samples-loading-more')).toBeNull())
    viewport.scrollTo({ top: viewport.scrollHeight })
    await vi.waitFor(() => expect(lastBuiltIndex(viewport)).toBe(99))
    expect(row('p2-49')).not.toBeNull()
  })

  it('reloads the own list from its first page when the refresh key changes', async () => {
    const { wrapper } = await open('/search', { useMeSamples: true, packId: 'p1', showFilters: false, useQuery: false })
    await vi.waitFor(() => expect(sent.filter((request) => request.path.startsWith('/api/v1/me/samples'))).toHaveLength(1))
    await wrapper.setProps({ refreshKey: 1 })
    await vi.waitFor(() => expect(sent.filter((request) => request.path.startsWith('/api/v1/me/samples'))).toHaveLength(2))
  })
})

describe('loading phrases', () => {
  it('shows one phrase while a search runs, a new one every 3 s, all 20 before the order starts over', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval'] })
    answerSearch = () => new Promise(() => {})
    await open('/search?q=kick')
    await vi.waitFor(() => expect(testId('loading-phrase')).not.toBeNull())
    const phrase = () => testId('loading-phrase')?.textContent?.trim()
    const seen = [phrase()]
    // Hidden at each 3 s tick, the next one in half a second later.
    await vi.advanceTimersByTimeAsync(500)
    for (let tick = 1; tick < 20; tick++) {
      await vi.advanceTimersByTimeAsync(3000)
      await vi.waitFor(() => expect(phrase()).not.toBe(seen[seen.length - 1]))
      seen.push(phrase())
    }
    expect(new Set(seen).size).toBe(20)
    expect([...seen].sort()).toEqual([...LOADING_MESSAGES].sort())
    // After the last phrase a new order starts, so the display goes on.
    await vi.advanceTimersByTimeAsync(3000)
    await vi.waitFor(() => expect(LOADING_MESSAGES).toContain(phrase()))
  })
})

describe('rows', () => {
  it('adds a clicked tag and searches at once; a tag already chosen does nothing', async () => {
    answerSearch = () => json(pagedAnswer([sampleRecord('a', { tags: [tagRecord(3), tagRecord(7)] })]))
    const { router } = await open('/search?tags=3')
    await vi.waitFor(() => expect(mounted!.viewport.querySelectorAll('[data-testid="tags"] button')).toHaveLength(2))
    const chip = (name: string) =>
      [...mounted!.viewport.querySelectorAll<HTMLElement>('[data-testid="tags"] button')].find((button) => button.textContent?.trim() === name)!
    chip('tag3').click()
    await settle(100)
    expect(searches()).toHaveLength(1)
    chip('tag7').click()
    await vi.waitFor(() => expect(searches()).toHaveLength(2))
    expect(searches()[1]!.path).toBe('/api/v1/samples?tags=3&tags=7')
    await vi.waitFor(() => expect(router.currentRoute.value.query).toEqual({ tags: '3,7' }))
  })

  const signInDialog = () =>
    vi.waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-testid="sign-in-dialog"]')
      expect(found).not.toBeNull()
      return found!
    })
  const signInButton = (dialog: HTMLElement) => [...dialog.querySelectorAll('button')].find((button) => button.textContent?.trim() === 'Войти')!

  it('asks a guest to sign in instead of downloading; "Войти" opens the sign-in page', async () => {
    const { router } = await open('/search?q=kick')
    await vi.waitFor(() => expect(testId('download')).not.toBeNull())
    testId('download')!.click()
    const dialog = await signInDialog()
    expect(dialog.textContent).toContain('Необходимо войти в систему')
    expect(dialog.textContent).toContain('Для того чтобы скачать семпл, необходимо войти в систему.')
    signInButton(dialog).click()
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('Auth'))
    await vi.waitFor(() => expect(document.querySelector('[data-testid="sign-in-dialog"]')).toBeNull())
    expect(sent.some((request) => request.path.includes('/download'))).toBe(false)
  })

  it('lets Enter press a focused row button and "Войти" beside the filter bar', async () => {
    const { router } = await open('/search?q=kick')
    await vi.waitFor(() => expect(testId('download')).not.toBeNull())
    testId('download')!.focus()
    await userEvent.keyboard('{Enter}')
    const button = signInButton(await signInDialog())
    button.focus()
    await userEvent.keyboard('{Enter}')
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('Auth'))
  })

  it('shows a web download running until the browser has the file, and asks for it once', async () => {
    const FILE = 'http://files.test/s1.wav'
    let releaseFile: () => void = () => {}
    answerOther = (url) => {
      if (url.pathname === '/api/v1/samples/s1/download') return json({ download_url: FILE })
      if (url.href === FILE) return new Promise((resolve) => (releaseFile = () => resolve(new Response('RIFF'))))
      return undefined
    }
    const handed: string[] = []
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      handed.push(this.download)
    })
    try {
      await setTokens('access', 'refresh')
      await open('/search?q=kick')
      useSessionStore().user = { username: 'u', email: 'u@example.test', role: 'user' } as ProfileRecord
      localStorage.setItem('tarvel_download_disclaimer_accepted', 'true')
      const button = await vi.waitFor(() => {
        const found = row('s1')?.querySelector<HTMLElement>('[data-testid="download"]')
        expect(found).toBeTruthy()
        return found!
      })
      await userEvent.click(button)
      await vi.waitFor(() => expect(sent.some((request) => request.path === '/s1.wav')).toBe(true))
      expect(button.querySelector('[data-testid="download-busy"]')).not.toBeNull()
      // Space on the button that still has the focus asks for the same file again.
      expect(document.activeElement).toBe(button)
      await userEvent.keyboard(' ')
      releaseFile()
      await vi.waitFor(() => expect(handed).toEqual(['Sample s1']))
      await vi.waitFor(() => expect(button.querySelector('[data-testid="download-busy"]')).toBeNull())
      expect(sent.filter((request) => request.path === '/api/v1/samples/s1/download')).toHaveLength(1)
      expect(handed).toHaveLength(1)
    } finally {
      click.mockRestore()
    }
  })

  it('downloads for a signed-in user without the dialog', async () => {
    await setTokens('access', 'refresh')
    await open('/search?q=kick')
    useSessionStore().user = { username: 'u', email: 'u@example.test', role: 'user' } as ProfileRecord
    localStorage.setItem('tarvel_download_disclaimer_accepted', 'true')
    await vi.waitFor(() => expect(testId('download')).not.toBeNull())
    testId('download')!.click()
    await vi.waitFor(() => expect(sent.some((request) => request.path === '/api/v1/samples/s1/download')).toBe(true))
    expect(document.querySelector('[data-testid="sign-in-dialog"]')).toBeNull()
  })
})

describe('sticky search bar', () => {
  it('shows while the filter bar is scrolled away, and a focused row keeps the focus', async () => {
    answerSearch = () => json(pagedAnswer(rows(40)))
    const { viewport } = await open('/search?q=kick')
    await vi.waitFor(() => expect(listed()).toBe('40'))
    await settle(300)
    expect(testId('sticky-search')).toBeNull()

    const focused = viewport.querySelectorAll<HTMLElement>('[data-asset-item]')[1]!
    focused.focus({ preventScroll: true })
    // Far enough that the focused row is out of the built range; it stays built and focused.
    viewport.scrollTo({ top: 2000 })
    await settle(300)
    await vi.waitFor(() => expect(testId('sticky-search')).not.toBeNull())
    await vi.waitFor(() => expect(document.activeElement).toBe(focused))

    viewport.scrollTo({ top: 0 })
    await vi.waitFor(() => expect(testId('sticky-search')).toBeNull())
  })

  it('takes no focus on appearing: Space stays with the focused button, and no field gets a blank', async () => {
    answerSearch = () => json(pagedAnswer(rows(40)))
    const { viewport } = await open('/search?q=kick')
    await vi.waitFor(() => expect(listed()).toBe('40'))
    // The player bar's play button stands beside the section, outside it.
    const play = document.body.appendChild(document.createElement('button'))
    let pressed = 0
    play.addEventListener('click', () => pressed++)
    try {
      play.focus()
      viewport.scrollTo({ top: 2000 })
      await vi.waitFor(() => expect(testId('sticky-search')).not.toBeNull())
      expect(document.activeElement).toBe(play)
      await userEvent.keyboard(' ')
      expect(pressed).toBe(1)
      expect(testId('sticky-search')!.querySelector('input')!.value).toBe('kick')
      expect(mounted!.viewport.querySelector<HTMLInputElement>('[data-filters] input')!.value).toBe('kick')
    } finally {
      play.remove()
    }
  })

  it('searches on submit, and its cross empties the text and searches', async () => {
    answerSearch = () => json(pagedAnswer(rows(40)))
    const { viewport, router } = await open('/search?q=kick')
    await vi.waitFor(() => expect(listed()).toBe('40'))
    await settle(300)
    viewport.scrollTo({ top: 800 })
    const field = await vi.waitFor(() => {
      const input = testId('sticky-search')?.querySelector('input')
      expect(input).toBeTruthy()
      return input!
    })
    field.value = 'snare'
    field.dispatchEvent(new Event('input', { bubbles: true }))
    await settle(50)
    expect(searches()).toHaveLength(1)
    field.form!.requestSubmit()
    await vi.waitFor(() => expect(searches()).toHaveLength(2))
    expect(searches()[1]!.path).toBe('/api/v1/samples?q=snare')
    await vi.waitFor(() => expect(router.currentRoute.value.query).toEqual({ q: 'snare' }))
    // The loading view stood in for the list, so the filter bar came back into view.
    await vi.waitFor(() => expect(listed()).toBe('40'))
    viewport.scrollTo({ top: 800 })
    await vi.waitFor(() => expect(testId('sticky-clear')).not.toBeNull())
    testId('sticky-clear')!.click()
    await vi.waitFor(() => expect(searches()).toHaveLength(3))
    expect(searches()[2]!.path).toBe('/api/v1/samples')
    await vi.waitFor(() => expect(router.currentRoute.value.query).toEqual({}))
  })
})
