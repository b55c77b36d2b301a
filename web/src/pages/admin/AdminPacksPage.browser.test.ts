import '@/components/app.css'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { nextTick } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { page as browserPage, userEvent } from 'vitest/browser'
import { byText, clearToasts, done, holdAnswer, json, mountAdminPage, shownToasts, settled, stubService, typeInto, type Route, type SentRequest } from '@/components/admin/test-support'
import { routes } from '@/router/routes'
import AdminPacksPage from './AdminPacksPage.vue'

interface Pack {
  id: string
  title: string
  description?: string | null
  cover_path?: string | null
  cover_url?: string | null
  moderation_status?: string
  created_at?: string
  created_by?: string
  creator?: { username: string } | null
}

const pack = (id: string, extra: Partial<Pack> = {}): Pack => ({
  id,
  title: `Pack ${id}`,
  description: null,
  cover_path: null,
  cover_url: null,
  moderation_status: 'approved',
  created_at: '2026-03-05T10:00:00Z',
  created_by: 'owner-123456789',
  creator: { username: 'owner' },
  ...extra,
})
const page = (items: Pack[], pageNo: number, total: number) => json({ items, total, page: pageNo, limit: 20, total_pages: Math.ceil(total / 20) })
/** Packs p<from> to p<from + count - 1>. */
const numbered = (from: number, count: number) => Array.from({ length: count }, (_, i) => pack(`p${from + i}`))
const STORAGE_PUT = 'http://127.0.0.1:8787/storage/upload/covers/1'

let wrapper: VueWrapper | undefined
let sent: SentRequest[]
const requests = (method: string, prefix: string) => sent.filter((r) => r.method === method && r.path.startsWith(prefix)).map((r) => r.path)
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)]

async function openPage(route: Parameters<typeof stubService>[0]) {
  sent = stubService(route)
  wrapper = await mountAdminPage(AdminPacksPage, '/admin/packs')
  await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(1))
}

beforeEach(() => {
  clearToasts()
  // A test that scrolled leaves the window where it was; each page opens at the top.
  window.scrollTo(0, 0)
})
afterEach(() => {
  vi.useRealTimers()
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('packs page list', () => {
  it('loads 20 at a time, counts the total and loads the next page when the end scrolls into view', async () => {
    await openPage((method, url) => {
      if (url.pathname !== '/api/v1/admin/sample-packs') return undefined
      return url.searchParams.get('page') === '1' ? page(numbered(0, 20), 1, 21) : page([pack('p20', { moderation_status: 'draft' })], 2, 21)
    })
    await vi.waitFor(() => expect($('[data-testid="packs-total"]')?.textContent).toBe('21 паков всего'))
    expect(requests('GET', '/api/v1/admin/sample-packs')).toEqual(['/api/v1/admin/sample-packs?page=1&limit=20'])
    expect($('[data-testid="packs-footer"]')?.textContent).toContain('Показано 20 из 21 · прокрутите вниз для загрузки')
    expect($('[data-pack-id="p0"]')?.textContent).toContain('Mar 5, 2026')

    $('[data-testid="packs-sentinel"]')!.scrollIntoView()
    await vi.waitFor(() => expect($('[data-pack-id="p20"]')).not.toBeNull())
    expect(requests('GET', '/api/v1/admin/sample-packs')).toEqual(['/api/v1/admin/sample-packs?page=1&limit=20', '/api/v1/admin/sample-packs?page=2&limit=20'])
    expect($('[data-testid="packs-footer"]')?.textContent?.trim()).toBe('Показано 21 из 21')
    expect($('[data-testid="packs-sentinel"]')).toBeNull()
    // Only a draft offers to resume its upload.
    expect($('[data-pack-id="p20"]')?.textContent).toContain('Продолжить загрузку')
    expect($('[data-pack-id="p19"]')?.textContent).not.toContain('Продолжить загрузку')
  })

  it('builds only the cards near the view, wherever the view is, in rows as wide as the window allows', async () => {
    await openPage((_m, url) => (url.pathname === '/api/v1/admin/sample-packs' ? page(numbered(0, 100), 1, 100) : undefined))
    await vi.waitFor(() => expect($('[data-pack-id="p0"]')).not.toBeNull())
    const built = () => $$('[data-testid="pack-card"]').map((card) => Number(card.dataset.packId!.slice(1)))
    expect(built().length).toBeLessThan(20)
    expect(built()[0]).toBe(0)
    // One column in this narrow window: the rows stand for the hidden cards, so the page is as
    // tall as a hundred cards and scrolling to the middle builds the middle.
    const card = $('[data-pack-id="p0"]')!.getBoundingClientRect()
    expect(document.documentElement.scrollHeight).toBeGreaterThan(100 * card.height)
    window.scrollTo(0, $('[data-testid="packs-grid"]')!.offsetTop + 50 * (document.documentElement.scrollHeight / 100))
    await vi.waitFor(() => expect(built()).not.toContain(0))
    expect(built().length).toBeLessThan(20)
    expect(Math.min(...built())).toBeGreaterThan(30)
    expect(Math.max(...built())).toBeLessThan(70)
  })

  it('holds the covers of cards built while the grid scrolls until it rests; cards the scroll only passes ask for none', async () => {
    const cover = (n: number) => `http://127.0.0.1:8787/storage/covers/p${n}.png`
    const covered = Array.from({ length: 100 }, (_, n) => pack(`p${n}`, { cover_path: `p${n}.png`, cover_url: cover(n) }))
    await openPage((_m, url) => (url.pathname === '/api/v1/admin/sample-packs' ? page(covered, 1, 100) : undefined))
    await vi.waitFor(() => expect($<HTMLImageElement>('[data-pack-id="p0"] img')?.src).toBe(cover(0)))
    const asked = new Set<string>()
    const images = new MutationObserver(() => document.querySelectorAll<HTMLImageElement>('[data-testid="packs-grid"] img').forEach((img) => asked.add(img.src)))
    images.observe(document.body, { childList: true, subtree: true })
    const built = () => $$('[data-testid="pack-card"]').map((card) => Number(card.dataset.packId!.slice(1)))
    /** Waits frame by frame; the pause before rest runs only as the fake clock is moved on. */
    const untilFrame = async (holds: () => boolean) => {
      for (let frame = 0; !holds(); frame++) {
        if (frame > 600) throw new Error('not within 600 frames')
        await new Promise(requestAnimationFrame)
      }
    }
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const toRow = (fraction: number) => window.scrollTo(0, $('[data-testid="packs-grid"]')!.offsetTop + fraction * document.documentElement.scrollHeight)
    toRow(0.5)
    await untilFrame(() => !built().includes(0) && built().length > 0)
    const passed = built()
    toRow(0.97)
    await untilFrame(() => built().includes(99))
    expect(built().some((n) => passed.includes(n))).toBe(false)
    expect($$('[data-testid="packs-grid"] img')).toHaveLength(0)
    expect($('[data-pack-id="p99"]')?.textContent).toContain('Pack p99')

    // A pause that a scroll in the next frame follows (slow frames on a busy machine) is no rest.
    vi.advanceTimersByTime(150)
    window.scrollBy(0, -1)
    for (let frame = 0; frame < 5; frame++) await new Promise(requestAnimationFrame)
    expect($$('[data-testid="packs-grid"] img')).toHaveLength(0)

    // The pause runs out (again, if the grid's own measuring moved the scroll meanwhile).
    await untilFrame(() => {
      vi.advanceTimersByTime(150)
      return $('[data-pack-id="p99"] img') !== null
    })
    images.disconnect()
    expect($<HTMLImageElement>('[data-pack-id="p99"] img')!.src).toBe(cover(99))
    expect(built().every((n) => $(`[data-pack-id="p${n}"] img`) !== null)).toBe(true)
    expect(passed.filter((n) => asked.has(cover(n)))).toEqual([])
  })

  /** Opens the page over 300 packs whose `held` pages answer once released and `unanswered` ones never. */
  async function openHoldingPages(held: number[], unanswered: number[] = []): Promise<() => void> {
    let release!: () => void
    const released = new Promise<void>((resolve) => (release = resolve))
    await openPage(async (_m, url) => {
      if (url.pathname !== '/api/v1/admin/sample-packs') return undefined
      const pageNo = Number(url.searchParams.get('page'))
      if (held.includes(pageNo)) await released
      if (unanswered.includes(pageNo)) await new Promise(() => {})
      return page(numbered((pageNo - 1) * 20, 20), pageNo, 300)
    })
    return release
  }

  it('sends the first page on the way into the page, before its code is in, and the page takes that request over', async () => {
    sent = stubService((_m, url) => (url.pathname === '/api/v1/admin/sample-packs' ? page(numbered(0, 20), 1, 20) : undefined))
    const router = createRouter({ history: createMemoryHistory(), routes })
    const entered = router.push('/admin/packs')
    await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toEqual(['/api/v1/admin/sample-packs?page=1&limit=20']))
    await entered
    wrapper = mount(AdminPacksPage, { global: { plugins: [router, createPinia()] }, attachTo: document.body })
    await vi.waitFor(() => expect($('[data-testid="packs-footer"]')?.textContent).toContain('Показано 20 из 20'))
    expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(1)
  })

  it('asks for the next page while the end is still a screen below the view', async () => {
    // The second page is held: its arrival while the end is near would ask for the third.
    const release = await openHoldingPages([2])
    await vi.waitFor(() => expect($('[data-pack-id="p0"]')).not.toBeNull())
    const sentinel = $('[data-testid="packs-sentinel"]')!
    window.scrollTo(0, window.scrollY + sentinel.getBoundingClientRect().top - 1.5 * window.innerHeight)
    expect(sentinel.getBoundingClientRect().top).toBeGreaterThan(window.innerHeight)
    await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(2))
    expect(requests('GET', '/api/v1/admin/sample-packs')[1]).toBe('/api/v1/admin/sample-packs?page=2&limit=20')
    release()
  })

  it('asks for the next three pages as soon as one arrives while the end is in view, and shows them in their order', async () => {
    // The third stays on its way, so that nothing after the fifth is asked for, and the fourth
    // and fifth, answered, wait for it.
    const release = await openHoldingPages([2], [3])
    await vi.waitFor(() => expect($('[data-pack-id="p0"]')).not.toBeNull())
    $('[data-testid="packs-sentinel"]')!.scrollIntoView()
    await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(2))
    release()
    // Asked for on the second's arrival, before the grid has grown under the view.
    await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(5))
    expect(requests('GET', '/api/v1/admin/sample-packs').slice(2)).toEqual([3, 4, 5].map((n) => `/api/v1/admin/sample-packs?page=${n}&limit=20`))
    await vi.waitFor(() => expect($('[data-testid="packs-footer"]')?.textContent).toContain('Показано 40 из 300'))
    await settled()
    expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(5)
    expect($('[data-testid="packs-footer"]')?.textContent).toContain('Показано 40 из 300')
  })

  it('with the end in view, keeps asking for the next page while the pages come faster than the page is drawn', async () => {
    const release = await openHoldingPages([2])
    await vi.waitFor(() => expect($('[data-pack-id="p0"]')).not.toBeNull())
    $('[data-testid="packs-sentinel"]')!.scrollIntoView()
    await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(2))
    // No frame is drawn from here on: every page comes before the next drawing.
    vi.stubGlobal('requestAnimationFrame', () => 0)
    release()
    await vi.waitFor(() => expect($('[data-testid="packs-footer"]')?.textContent).toContain('Показано 300 из 300'))
    expect(requests('GET', '/api/v1/admin/sample-packs')).toEqual(
      Array.from({ length: 15 }, (_, i) => `/api/v1/admin/sample-packs?page=${i + 1}&limit=20`),
    )
  })

  it('a further page builds only the cards it brings into view; the cards already built are not rendered again', async () => {
    const renderedCards: string[] = []
    const updatedCards: string[] = []
    type Card = { $options: { __name?: string }; $props: { pack?: Pack } }
    const countCardUpdates = {
      mounted(this: Card) {
        if (this.$options.__name === 'PackCard') renderedCards.push(this.$props.pack!.id)
      },
      updated(this: Card) {
        if (this.$options.__name === 'PackCard') updatedCards.push(this.$props.pack!.id)
      },
    }
    sent = stubService((_m, url) => {
      if (url.pathname !== '/api/v1/admin/sample-packs') return undefined
      const pageNo = Number(url.searchParams.get('page'))
      return page(numbered((pageNo - 1) * 20, 20), pageNo, 300)
    })
    wrapper = await mountAdminPage(AdminPacksPage, '/admin/packs', [countCardUpdates])
    await vi.waitFor(() => expect($('[data-pack-id="p0"]')).not.toBeNull())
    const footer = () => $('[data-testid="packs-footer"]')?.textContent ?? ''
    // The end kept in view, as a user holding the scroll bar at the bottom would.
    await vi.waitFor(() => {
      $('[data-testid="packs-sentinel"]')?.scrollIntoView()
      expect(footer()).toContain('Показано 300 из 300')
    })
    $('[data-testid="packs-footer"]')!.scrollIntoView()
    await vi.waitFor(() => expect($('[data-pack-id="p299"]')).not.toBeNull())
    await settled()
    expect(renderedCards.length).toBeLessThan(100)
    expect(new Set(renderedCards).size).toBe(renderedCards.length)
    expect(updatedCards).toEqual([])
  })

  it.each([
    { packs: 12, sizes: [[1280, 800], [800, 600]] },
    { packs: 12, sizes: [[800, 600], [1280, 800], [800, 600], [1280, 800], [800, 600]] },
    { packs: 40, sizes: [[1280, 1400], [800, 600]] },
    { packs: 40, sizes: [[800, 600], [1280, 800], [800, 600]] },
    { packs: 12, sizes: [[800, 300], [1280, 800], [800, 300]] },
  ])('keeps the grid of $packs packs as tall as its rows through the window sizes $sizes', async ({ packs, sizes }) => {
    // In the frames after a resize a row is first measured in its half-changed layout; the rows
    // not built take the height it settles at. Rows measured in one layout and no longer built
    // keep no height of that layout in another, nor does a row built and left out again between
    // a resize's steps keep the estimate made for a layout half changed (the short window builds
    // only the first rows). The rows not built are stood in for by the spacer under the built ones.
    const [first, ...rest] = sizes
    await browserPage.viewport(first![0]!, first![1]!)
    try {
      await openPage((method, url) => (url.pathname === '/api/v1/admin/sample-packs' ? page(numbered(0, packs), 1, packs) : undefined))
      await vi.waitFor(() => expect($('[data-pack-id="p0"]')).not.toBeNull())
      const grid = $('[data-testid="packs-grid"]')!
      const rows = () => $$('[data-testid="packs-grid"] > [data-index]')
      for (const [width, height] of rest) {
        await browserPage.viewport(width!, height!)
        const columns = width! >= 1280 ? 4 : 2
        await vi.waitFor(() => {
          const built = rows()
          expect(getComputedStyle(built[0]!).gridTemplateColumns.split(' ')).toHaveLength(columns)
          const rowHeight = built[0]!.getBoundingClientRect().height
          expect(built.every((row) => Math.abs(row.getBoundingClientRect().height - rowHeight) < 1)).toBe(true)
          // Heights are kept in whole pixels: half a pixel a row at most.
          const count = Math.ceil(packs / columns)
          expect(Math.abs(grid.getBoundingClientRect().height - count * rowHeight)).toBeLessThanOrEqual(count / 2 + 1)
        })
      }
    } finally {
      await browserPage.viewport(1280, 800)
    }
  })

  it('filters the loaded packs by status and missing cover without asking the service', async () => {
    await openPage((_m, url) =>
      url.pathname === '/api/v1/admin/sample-packs'
        ? page([pack('a', { moderation_status: 'draft' }), pack('b', { cover_url: 'http://127.0.0.1:8787/c.webp' }), pack('c', { moderation_status: undefined })], 1, 3)
        : undefined,
    )
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(3))
    const select = $<HTMLSelectElement>('[data-testid="packs-status"]')!
    const shown = () => $$('[data-testid="pack-card"]').map((card) => card.dataset.packId)

    select.value = 'draft'
    select.dispatchEvent(new Event('change'))
    await vi.waitFor(() => expect(shown()).toEqual(['a']))
    select.value = 'rejected'
    select.dispatchEvent(new Event('change'))
    await vi.waitFor(() => expect(shown()).toEqual([]))
    expect($('[data-testid="packs-footer"]')?.textContent).toContain('Показано 3 из 3')

    select.value = 'all'
    select.dispatchEvent(new Event('change'))
    $<HTMLInputElement>('[data-testid="packs-no-cover"]')!.click()
    await vi.waitFor(() => expect(shown()).toEqual(['a', 'c']))
    // A pack without a status has no badge.
    expect($('[data-pack-id="c"] [data-testid="pack-status"]')).toBeNull()
    expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(1)
  })

  it('fetches missing cover addresses; a record without one leaves the placeholder', async () => {
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    await openPage(async (_m, url) => {
      if (url.pathname === '/api/v1/admin/sample-packs')
        return page([pack('with', { cover_path: 'covers/a.webp' }), pack('without', { cover_path: 'covers/b.webp' }), pack('none')], 1, 3)
      if (url.pathname.startsWith('/api/v1/sample-packs/')) {
        await gate
        return json(url.pathname.endsWith('/with') ? pack('with', { cover_url: 'http://127.0.0.1:8787/storage/covers/a.webp' }) : pack('without'))
      }
      return undefined
    })
    await vi.waitFor(() => expect($$('[data-testid="cover-spinner"]')).toHaveLength(2))
    expect($('[data-pack-id="none"] [data-testid="cover-spinner"]')).toBeNull()
    release()
    await vi.waitFor(() => expect($$('[data-testid="cover-spinner"]')).toHaveLength(0))
    expect($<HTMLImageElement>('[data-pack-id="with"] img')?.src).toBe('http://127.0.0.1:8787/storage/covers/a.webp')
    expect($('[data-pack-id="without"] img')).toBeNull()
    expect(requests('GET', '/api/v1/sample-packs/').sort()).toEqual(['/api/v1/sample-packs/with', '/api/v1/sample-packs/without'])
  })

  it('searches 350 ms after the last keystroke, once, with the text', async () => {
    await openPage((_m, url) => (url.pathname === '/api/v1/admin/sample-packs' ? page([pack('a')], 1, 1) : undefined))
    const field = $('[data-testid="packs-search"]')
    // The page's clock is the test's: the quiet time is counted exactly, however busy the machine.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    typeInto(field, 'd')
    await nextTick()
    vi.advanceTimersByTime(300)
    typeInto(field, 'dr')
    typeInto(field, 'drum')
    await nextTick()
    vi.advanceTimersByTime(349)
    await settled()
    expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(1)
    vi.advanceTimersByTime(1)
    await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(2))
    vi.advanceTimersByTime(1000)
    vi.useRealTimers()
    expect(requests('GET', '/api/v1/admin/sample-packs')).toEqual([
      '/api/v1/admin/sample-packs?page=1&limit=20',
      '/api/v1/admin/sample-packs?page=1&limit=20&q=drum',
    ])
  })

  it('keeps the cover buttons out of the pointer\'s reach while unseen, and shows them to the keyboard', async () => {
    await openPage((_m, url) => (url.pathname === '/api/v1/admin/sample-packs' ? page([pack('p1')], 1, 1) : undefined))
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    const card = $('[data-pack-id="p1"]')!
    const overlay = card.querySelector<HTMLElement>('[data-testid="cover-actions"]')!
    const buttons = [...overlay.querySelectorAll<HTMLElement>('button')]
    expect(buttons.map((button) => button.textContent?.trim())).toEqual(['Изменить', 'Удалить', 'Сменить автора'])
    // The pointer is where an earlier test of this page left it: it goes to the search field first.
    await userEvent.hover($('[data-testid="packs-search"]')!)
    overlay.scrollIntoView({ block: 'nearest' })
    const shown = () => getComputedStyle(overlay).opacity === '1'
    /** Whether a tap on the middle of each button lands on it. */
    const reachable = () =>
      buttons.map((button) => {
        const box = button.getBoundingClientRect()
        return button.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2))
      })
    expect(card.matches(':hover')).toBe(false)
    expect(shown()).toBe(false)
    expect(reachable()).toEqual([false, false, false])

    buttons[1]!.focus()
    await vi.waitFor(() => expect(shown()).toBe(true))
    buttons[1]!.blur()
    await vi.waitFor(() => expect(shown()).toBe(false))

    await userEvent.hover(card)
    await vi.waitFor(() => expect(shown()).toBe(true))
    expect(reachable()).toEqual([true, true, true])
  })

  it('drops a list answer that arrives after a newer list was asked for', async () => {
    let releaseFirst!: () => void
    const first = new Promise<void>((resolve) => (releaseFirst = resolve))
    await openPage(async (_m, url) => {
      if (url.pathname !== '/api/v1/admin/sample-packs') return undefined
      if (url.searchParams.get('q')) return page([pack('drum')], 1, 1)
      await first
      return page([pack('stale1'), pack('stale2')], 1, 2)
    })
    typeInto($('[data-testid="packs-search"]'), 'drum')
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]').map((card) => card.dataset.packId)).toEqual(['drum']))
    releaseFirst()
    await settled()
    expect($$('[data-testid="pack-card"]').map((card) => card.dataset.packId)).toEqual(['drum'])
    expect($('[data-testid="packs-total"]')?.textContent).toBe('1 пак всего')
  })

  it.each([
    ['with a detail', json({ detail: 'Database is down' }, 500)],
    ['without one', new Response('<html>bad gateway</html>', { status: 502 })],
  ])('tells a failed list load %s from an empty list', async (_name, answer) => {
    await openPage(() => answer.clone())
    await vi.waitFor(() => expect($('[data-testid="load-failed"]')?.textContent).toContain('Ошибка сервера'))
    expect($('[data-testid="admin-packs"]')?.textContent).not.toContain('Паки не найдены')
  })

  it.each([
    { failing: 2, total: 40, shownBefore: 20 },
    // The third fails while the fourth and fifth are on their way: they are not shown after the second.
    { failing: 3, total: 300, shownBefore: 40 },
  ])('keeps the rows when page $failing fails, says so at the end, and "Повторить" brings the page', async ({ failing, total, shownBefore }) => {
    let down = true
    let releaseLater!: () => void
    const later = new Promise<void>((resolve) => (releaseLater = resolve))
    await openPage(async (_m, url) => {
      if (url.pathname !== '/api/v1/admin/sample-packs') return undefined
      const pageNo = Number(url.searchParams.get('page'))
      if (pageNo === failing && down) {
        // Fails only once the pages after it are on their way.
        await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs').length).toBeGreaterThanOrEqual(Math.min(failing + 2, total / 20)))
        throw new TypeError('Failed to fetch')
      }
      if (pageNo > failing && down) await later
      return page(numbered((pageNo - 1) * 20, 20), pageNo, total)
    })
    await vi.waitFor(() => expect($('[data-pack-id="p0"]')).not.toBeNull())
    $('[data-testid="packs-sentinel"]')!.scrollIntoView()
    await vi.waitFor(() => expect($('[data-testid="load-failed"]')?.textContent).toContain('Нет связи с сервером'))
    releaseLater()
    await settled()
    expect($('[data-testid="packs-footer"]')?.textContent).toContain(`Показано ${shownBefore} из ${total}`)
    expect($(`[data-pack-id="p${shownBefore}"]`)).toBeNull()
    down = false
    const asked = requests('GET', '/api/v1/admin/sample-packs').length
    $('[data-testid="load-retry"]')!.click()
    const shown = () => Number(/Показано (\d+)/.exec($('[data-testid="packs-footer"]')?.textContent ?? '')?.[1])
    await vi.waitFor(() => expect(shown()).toBeGreaterThanOrEqual(shownBefore + 20))
    expect(requests('GET', '/api/v1/admin/sample-packs')[asked]).toBe(`/api/v1/admin/sample-packs?page=${failing}&limit=20`)
    expect($('[data-testid="load-failed"]')).toBeNull()
  })
})

describe('pack dialog', () => {
  const listRoute = (extra: Route): Route => (method, url, request) =>
    url.pathname === '/api/v1/admin/sample-packs' && method === 'GET' ? page([pack('p1', { title: 'Old', description: 'Desc' })], 1, 1) : extra(method, url, request)

  async function pngFile(): Promise<File> {
    const canvas = document.createElement('canvas')
    canvas.width = 1600
    canvas.height = 400
    canvas.getContext('2d')!.fillRect(0, 0, 10, 10)
    const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'))
    return new File([blob], 'cover.png', { type: 'image/png' })
  }

  function chooseFile(file: File) {
    const input = $<HTMLInputElement>('[data-testid="cover-input"]')!
    const transfer = new DataTransfer()
    transfer.items.add(file)
    input.files = transfer.files
    input.dispatchEvent(new Event('change'))
  }

  it('refuses a blank title before any call', async () => {
    await openPage(listRoute(() => undefined))
    byText('Новый пак').click()
    await vi.waitFor(() => expect($('[data-testid="pack-dialog"]')).not.toBeNull())
    typeInto($('#pack-title'), '   ')
    byText('Сохранить', $('[data-testid="pack-dialog"]')!).click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Title required']))
    expect(sent.filter((r) => r.method !== 'GET')).toEqual([])
    expect($('[data-testid="pack-dialog"]')).not.toBeNull()
  })

  it('creates a pack, uploads its cover as WebP and stores the key, then reloads', async () => {
    await openPage(
      listRoute((method, url) => {
        if (method === 'POST' && url.pathname === '/api/v1/admin/sample-packs') return json(pack('new1', { title: 'Fresh' }))
        if (url.pathname === '/api/v1/admin/sample-packs/new1/cover/upload-url') return json({ upload_url: STORAGE_PUT, object_key: 'covers/k1.webp' })
        if (method === 'PUT' && url.href === STORAGE_PUT) return new Response(null, { status: 200 })
        if (method === 'PATCH' && url.pathname === '/api/v1/admin/sample-packs/new1') return done()
        if (url.pathname === '/api/v1/sample-packs/new1') return json(pack('new1', { cover_url: 'http://127.0.0.1:8787/storage/covers/k1.webp' }))
        return undefined
      }),
    )
    byText('Новый пак').click()
    await vi.waitFor(() => expect($('#pack-title')).not.toBeNull())
    typeInto($('#pack-title'), '  Fresh ')
    typeInto($('#pack-description'), '   ')
    chooseFile(await pngFile())
    await vi.waitFor(() => expect($<HTMLImageElement>('img[alt="New cover preview"]')).not.toBeNull())
    expect($('[data-testid="tag-panel"]')).toBeNull()
    byText('Сохранить', $('[data-testid="pack-dialog"]')!).click()

    await vi.waitFor(() => expect(shownToasts()).toEqual(['ok: Pack created']))
    await vi.waitFor(() => expect($('[data-testid="pack-dialog"]')).toBeNull())
    const create = sent.find((r) => r.method === 'POST' && r.path === '/api/v1/admin/sample-packs')!
    expect(JSON.parse(create.body)).toEqual({ title: 'Fresh', description: null, create_as_draft: false })
    const put = sent.find((r) => r.method === 'PUT')!
    expect(put.contentType).toBe('image/webp')
    expect(put.authorization).toBeNull()
    const patch = sent.find((r) => r.method === 'PATCH')!
    expect(JSON.parse(patch.body)).toEqual({ cover_path: 'covers/k1.webp' })
    await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(2))
    expect(requests('GET', '/api/v1/sample-packs/')).toEqual(['/api/v1/sample-packs/new1'])
  })

  it.each([
    ['a file the browser cannot read is sent as it is', new File(['not an image'], 'cover.png', { type: 'image/png' }), 200, ['image/png'], true],
    ['a file without a type goes as octet-stream', new File(['x'], 'cover'), 200, ['application/octet-stream'], true],
    ['a refused WebP is not sent again unconverted', null, 403, ['image/webp'], false],
  ])('cover upload: %s', async (_name, given, putStatus, putTypes, stored) => {
    await openPage(
      listRoute((method, url) => {
        if (method === 'PATCH' && url.pathname === '/api/v1/admin/sample-packs/p1') return done()
        if (url.pathname === '/api/v1/admin/sample-packs/p1/cover/upload-url') return json({ upload_url: STORAGE_PUT, object_key: 'covers/k2' })
        if (method === 'PUT') return new Response(null, { status: putStatus })
        if (url.pathname === '/api/v1/samples') return json({ items: [], total: 0, page: 1, limit: 50 })
        if (url.pathname === '/api/v1/sample-packs/p1') return json(pack('p1'))
        return undefined
      }),
    )
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    byText('Изменить', $('[data-pack-id="p1"]')!).click()
    await vi.waitFor(() => expect($('[data-testid="pack-dialog"]')).not.toBeNull())
    expect($<HTMLInputElement>('#pack-title')!.value).toBe('Old')
    chooseFile(given ?? (await pngFile()))
    byText('Сохранить', $('[data-testid="pack-dialog"]')!).click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['ok: Pack updated']))
    expect(sent.filter((r) => r.method === 'PUT').map((r) => r.contentType)).toEqual(putTypes)
    const patches = sent.filter((r) => r.method === 'PATCH').map((r) => JSON.parse(r.body))
    expect(patches[0]).toEqual({ title: 'Old', description: 'Desc' })
    expect(patches.slice(1)).toEqual(stored ? [{ cover_path: 'covers/k2' }] : [])
  })

  it.each([
    ['refused with a detail', () => json({ detail: 'Title taken' }, 409), 'err: Title taken'],
    ['answered without a body', () => new Response(null, { status: 200, headers: { 'Content-Length': '0' } }), 'err: Error'],
    ['not answered at all', () => Promise.reject(new TypeError('Failed to fetch')), 'err: Нет связи с сервером'],
  ])('a pack creation %s keeps the dialog open and usable, and reloads nothing', async (_name, answer, toast) => {
    await openPage(listRoute((method, url) => (method === 'POST' && url.pathname === '/api/v1/admin/sample-packs' ? answer() : undefined)))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    byText('Новый пак').click()
    await vi.waitFor(() => expect($('#pack-title')).not.toBeNull())
    typeInto($('#pack-title'), 'Fresh')
    const save = byText('Сохранить', $('[data-testid="pack-dialog"]')!) as HTMLButtonElement
    save.click()
    await vi.waitFor(() => expect(shownToasts()).toEqual([toast]))
    await vi.waitFor(() => expect(save.disabled).toBe(false))
    expect($('[data-testid="pack-dialog"]')).not.toBeNull()
    expect($<HTMLInputElement>('#pack-title')!.value).toBe('Fresh')
    expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(1)
  })

  it('the tag filter narrows the chips and says when none match', async () => {
    const tags = [{ id: 1, name: 'trap', category: 'genre' }, { id: 2, name: 'Dark', category: 'mood' }, { id: 3, name: 'drill', category: 'genre' }]
    await openPage(listRoute((_m, url) => (url.pathname === '/api/v1/samples' ? json({ items: [{ id: 's1', tags }], total: 1, page: 1, limit: 50 }) : undefined)))
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    byText('Изменить', $('[data-pack-id="p1"]')!).click()
    const chips = () => $$('[data-testid="pack-tag"]').map((chip) => chip.textContent?.trim())
    await vi.waitFor(() => expect(chips()).toEqual(['trap', 'drill', 'Dark']))
    const filter = $$('input').find((input) => (input as HTMLInputElement).placeholder === 'Фильтр тегов...')!
    typeInto(filter, ' D ')
    // Groups follow the matches: "Dark" comes first among them, so its category leads.
    await vi.waitFor(() => expect(chips()).toEqual(['Dark', 'drill']))
    typeInto(filter, 'zzz')
    await vi.waitFor(() => expect(chips()).toEqual([]))
    const panel = $('[data-testid="tag-panel"]')!.textContent
    expect(panel).toContain('Нет совпадений')
    expect(panel).not.toContain('Нет тегов')
    expect(panel).toContain('Теги пака 3')
  })

  it.each([
    { how: 'a refused connection', answer: () => Promise.reject(new TypeError('Failed to fetch')), title: 'Нет связи с сервером' },
    { how: 'a server error', answer: () => Promise.resolve(json({ detail: 'down' }, 500)), title: 'Ошибка сервера' },
  ])('says so when the pack\'s tags fail to load after $how, and "Повторить" brings them', async ({ answer, title }) => {
    let down = true
    const tags = [{ id: 1, name: 'trap', category: 'genre' }]
    await openPage(listRoute((_m, url) => {
      if (url.pathname !== '/api/v1/samples') return undefined
      return down ? answer() : json({ items: [{ id: 's1', tags }], total: 1, page: 1, limit: 50 })
    }))
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    byText('Изменить', $('[data-pack-id="p1"]')!).click()
    await vi.waitFor(() => expect($('[data-testid="tag-panel"] [data-testid="load-failed"]')?.textContent).toContain(title))
    expect($('[data-testid="tag-panel"]')!.textContent).not.toContain('Нет тегов')
    down = false
    $('[data-testid="tag-panel"] [data-testid="load-retry"]')!.click()
    await vi.waitFor(() => expect($$('[data-testid="pack-tag"]').map((chip) => chip.textContent?.trim())).toEqual(['trap']))
    expect($('[data-testid="tag-panel"] [data-testid="load-failed"]')).toBeNull()
  })

  it('keeps the dialog open and toasts the detail when an update is refused', async () => {
    await openPage(listRoute((method, url) => {
      if (method === 'PATCH') return json({ detail: 'Title taken' }, 409)
      if (url.pathname === '/api/v1/samples') return json({ items: [], total: 0, page: 1, limit: 50 })
      return undefined
    }))
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    byText('Изменить', $('[data-pack-id="p1"]')!).click()
    await vi.waitFor(() => expect($('[data-testid="pack-dialog"]')).not.toBeNull())
    byText('Сохранить', $('[data-testid="pack-dialog"]')!).click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Title taken']))
    expect($('[data-testid="pack-dialog"]')).not.toBeNull()
    expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(1)
  })

  it('shows each tag of the first 50 samples once, adds and removes tags for the whole pack', async () => {
    const trap = { id: 1, name: 'trap', category: 'genre' }
    const dark = { id: 2, name: 'dark', category: 'mood' }
    const keys = { id: 3, name: 'keys', category: 'instrument' }
    await openPage(
      listRoute((method, url) => {
        if (url.pathname === '/api/v1/samples')
          return json({ items: [{ id: 's1', tags: [trap, dark] }, { id: 's2', tags: [dark, trap] }], total: 2, page: 1, limit: 50 })
        if (url.pathname === '/api/v1/admin/tags') return json({ items: [trap, keys], total: 2, page: 1, limit: 30 })
        if (url.pathname === '/api/v1/admin/sample-packs/p1/tags/3' && method === 'POST') return done()
        if (url.pathname === '/api/v1/admin/sample-packs/p1/tags/1' && method === 'POST') return done()
        if (url.pathname === '/api/v1/admin/sample-packs/p1/tags/2' && method === 'DELETE') return json({ detail: 'Tag is locked' }, 409)
        if (url.pathname === '/api/v1/admin/sample-packs/p1/tags/1' && method === 'DELETE') return done()
        return undefined
      }),
    )
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    byText('Изменить', $('[data-pack-id="p1"]')!).click()
    const chips = () => $$('[data-testid="pack-tag"]').map((chip) => chip.textContent?.trim())
    await vi.waitFor(() => expect(chips()).toEqual(['trap', 'dark']))
    expect(requests('GET', '/api/v1/samples')).toEqual(['/api/v1/samples?pack_id=p1&limit=50'])
    expect($('[data-testid="tag-panel"]')?.textContent).toContain('Жанр')

    const result = (name: string) => $$('[data-testid="tag-results"] button').find((button) => button.textContent?.includes(name))!
    const search = [...$$('input')].find((input) => (input as HTMLInputElement).placeholder === 'Поиск тегов...')!
    typeInto(search, ' ke ')
    await vi.waitFor(() => expect($('[data-testid="tag-results"]')).not.toBeNull())
    expect(requests('GET', '/api/v1/admin/tags')).toEqual(['/api/v1/admin/tags?q=ke&limit=30&page=1'])
    result('keys').click()
    await vi.waitFor(() => expect(chips()).toEqual(['trap', 'dark', 'keys']))
    expect(shownToasts()).toEqual(['ok: Тег «keys» добавлен ко всем семплам'])

    // A tag already there: the toast, and the list unchanged.
    typeInto(search, 'tr')
    await vi.waitFor(() => expect($('[data-testid="tag-results"]')).not.toBeNull())
    result('trap').click()
    await vi.waitFor(() => expect(shownToasts()).toHaveLength(2))
    expect(chips()).toEqual(['trap', 'dark', 'keys'])

    clearToasts()
    $$('[data-testid="pack-tag"]')[1]!.click() // dark: refused
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Tag is locked']))
    expect(chips()).toEqual(['trap', 'dark', 'keys'])
    $$('[data-testid="pack-tag"]')[0]!.click() // trap
    await vi.waitFor(() => expect(chips()).toEqual(['dark', 'keys']))
    expect(shownToasts()).toContain('ok: Тег удалён из пака')
  })

  it('tracks each tag removal on its own: a chip on its way out cannot be pressed again, and one answer frees only its chip', async () => {
    const trap = { id: 1, name: 'trap', category: 'genre' }
    const dark = { id: 2, name: 'dark', category: 'mood' }
    const answers = new Map<string, () => void>()
    await openPage(
      listRoute((method, url) => {
        if (url.pathname === '/api/v1/samples') return json({ items: [{ id: 's1', tags: [trap, dark] }], total: 1, page: 1, limit: 50 })
        if (method === 'DELETE' && url.pathname.startsWith('/api/v1/admin/sample-packs/p1/tags/'))
          return new Promise<Response>((resolve) => answers.set(url.pathname.split('/').pop()!, () => resolve(done())))
        return undefined
      }),
    )
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    byText('Изменить', $('[data-pack-id="p1"]')!).click()
    const chip = (name: string) => $$('[data-testid="pack-tag"]').find((button) => button.textContent?.trim() === name) as HTMLButtonElement | undefined
    const busy = (name: string) => [chip(name)!.disabled, chip(name)!.querySelector('.animate-spin') !== null]
    await vi.waitFor(() => expect(chip('dark')).toBeTruthy())

    chip('trap')!.click()
    chip('dark')!.click()
    await vi.waitFor(() => expect(answers.size).toBe(2))
    await vi.waitFor(() => expect([busy('trap'), busy('dark')]).toEqual([[true, true], [true, true]]))
    chip('trap')!.click()
    await settled()
    expect(requests('DELETE', '/')).toEqual(['/api/v1/admin/sample-packs/p1/tags/1', '/api/v1/admin/sample-packs/p1/tags/2'])

    answers.get('1')!()
    await vi.waitFor(() => expect(chip('trap')).toBeUndefined())
    expect(busy('dark')).toEqual([true, true])
    answers.get('2')!()
    await vi.waitFor(() => expect(chip('dark')).toBeUndefined())
    expect(shownToasts()).toEqual(['ok: Тег удалён из пака', 'ok: Тег удалён из пака'])
  })

  describe.each([
    ['the update', 'PATCH /api/v1/admin/sample-packs/p1', [] as string[]],
    ["the cover's upload address", 'POST /api/v1/admin/sample-packs/p1/cover/upload-url', ['/api/v1/admin/sample-packs/p1']],
  ])('a save of pack A cancelled while %s is held', (_name, heldRequest, coverPatchedOnto) => {
    it("writes A's own fields and cover only, and leaves B's dialog as the user fills it", async () => {
      const hold = holdAnswer()
      await openPage((method, url) => {
        const at = `${method} ${url.pathname}`
        const answer = (): Response | undefined => {
          if (url.pathname === '/api/v1/admin/sample-packs' && method === 'GET') return page([pack('p1', { title: 'A' }), pack('p2', { title: 'B' })], 1, 2)
          if (method === 'PATCH') return done()
          if (url.pathname.endsWith('/cover/upload-url')) return json({ upload_url: STORAGE_PUT, object_key: 'covers/k' })
          if (method === 'PUT') return new Response(null, { status: 200 })
          if (url.pathname === '/api/v1/samples') return json({ items: [], total: 0, page: 1, limit: 50 })
          if (url.pathname.startsWith('/api/v1/sample-packs/')) return json(pack(url.pathname.split('/').pop()!))
          return undefined
        }
        return at === heldRequest ? hold.held.then(answer) : answer()
      })
      await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(2))
      const dialogBox = () => $('[data-testid="pack-dialog"]')
      byText('Изменить', $('[data-pack-id="p1"]')!).click()
      await vi.waitFor(() => expect(dialogBox()).not.toBeNull())
      typeInto($('#pack-title'), 'A renamed')
      chooseFile(new File(['a-cover'], 'a.png', { type: 'image/png' }))
      byText('Сохранить', dialogBox()!).click()
      await vi.waitFor(() => expect(sent.some((r) => `${r.method} ${r.path}` === heldRequest)).toBe(true))
      byText('Отмена', dialogBox()!).click()
      await vi.waitFor(() => expect(dialogBox()).toBeNull())

      byText('Изменить', $('[data-pack-id="p2"]')!).click()
      await vi.waitFor(() => expect(dialogBox()).not.toBeNull())
      typeInto($('#pack-description'), 'typed for B')
      chooseFile(new File(['b-cover'], 'b.png', { type: 'image/png' }))
      // B's turn starts idle: A's save on its way does not hold B's button.
      expect((byText('Сохранить', dialogBox()!) as HTMLButtonElement).disabled).toBe(false)
      hold.release()

      await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(2))
      await settled()
      expect(dialogBox()).not.toBeNull()
      expect($<HTMLTextAreaElement>('#pack-description')!.value).toBe('typed for B')
      expect($<HTMLInputElement>('#pack-title')!.value).toBe('B')
      expect(shownToasts()).toEqual([])
      const patches = sent.filter((r) => r.method === 'PATCH')
      expect(patches.map((r) => [r.path, JSON.parse(r.body)])).toEqual([
        ['/api/v1/admin/sample-packs/p1', { title: 'A renamed', description: null }],
        ...coverPatchedOnto.map((path) => [path, { cover_path: 'covers/k' }]),
      ])
      expect(sent.filter((r) => r.method === 'PUT').map((r) => r.bytes)).toEqual(coverPatchedOnto.map(() => 'a-cover'.length))

      byText('Сохранить', dialogBox()!).click()
      await vi.waitFor(() => expect(shownToasts()).toEqual(['ok: Pack updated']))
      expect(JSON.parse(sent.filter((r) => r.method === 'PATCH' && r.path === '/api/v1/admin/sample-packs/p2')[0]!.body)).toEqual({ title: 'B', description: 'typed for B' })
      expect(requests('POST', '/api/v1/admin/sample-packs/p2/cover/upload-url')).toHaveLength(1)
    })
  })

  it('queues re-tagging with the threshold, which the next opening keeps', async () => {
    await openPage(listRoute((method, url) => {
      if (url.pathname === '/api/v1/samples') return json({ items: [], total: 0, page: 1, limit: 50 })
      if (url.pathname === '/api/v1/admin/sample-packs/p1/tags/recalculate') return done()
      return undefined
    }))
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    byText('Изменить', $('[data-pack-id="p1"]')!).click()
    await vi.waitFor(() => expect($('[data-testid="pack-threshold"]')).not.toBeNull())
    const slider = $<HTMLInputElement>('[data-testid="pack-threshold"]')!
    expect(slider.value).toBe('0.35')
    slider.value = '0.7'
    slider.dispatchEvent(new Event('input'))
    await vi.waitFor(() => expect($('[data-testid="tag-panel"]')?.textContent).toContain('Мало тегов, выше точность'))
    byText('Пересчитать теги', $('[data-testid="tag-panel"]')!).click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['ok: Пересчёт поставлен в очередь (порог 0.70)']))
    expect(requests('POST', '/api/v1/admin/sample-packs/p1/tags/recalculate')).toEqual(['/api/v1/admin/sample-packs/p1/tags/recalculate?global_thresh=0.7'])

    byText('Отмена', $('[data-testid="pack-dialog"]')!).click()
    await vi.waitFor(() => expect($('[data-testid="pack-dialog"]')).toBeNull())
    byText('Изменить', $('[data-pack-id="p1"]')!).click()
    await vi.waitFor(() => expect($<HTMLInputElement>('[data-testid="pack-threshold"]')?.value).toBe('0.7'))
  })
})

describe('owner change and deletion', () => {
  const users = [
    { id: 'u-ann', username: 'ann', email: 'ann@example.test' },
    { id: 'u-bob', username: 'bob', email: 'bob@example.test' },
  ]

  it('gives a pack to a user chosen from the search, then reloads', async () => {
    await openPage((method, url) => {
      if (url.pathname === '/api/v1/admin/sample-packs') return page([pack('p1')], 1, 1)
      if (url.pathname === '/api/v1/admin/users') return json({ items: users, total: 2, page: 1, limit: 15 })
      if (url.pathname === '/api/v1/admin/sample-packs/p1/author' && method === 'PATCH') return done()
      return undefined
    })
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    byText('Автор', $('[data-pack-id="p1"]')!).click()
    await vi.waitFor(() => expect($('[data-testid="owner-dialog"]')).not.toBeNull())
    const dialog = $('[data-testid="owner-dialog"]')!
    const save = byText('Сохранить', dialog) as HTMLButtonElement
    const field = dialog.querySelector('input')!
    field.dispatchEvent(new FocusEvent('focus'))
    typeInto(field, ' an ')
    await vi.waitFor(() => expect(dialog.textContent).toContain('ann@example.test'))
    expect(requests('GET', '/api/v1/admin/users')).toEqual(['/api/v1/admin/users?q=an&page=1&limit=15'])
    expect(save.disabled).toBe(true) // typing alone chooses nobody

    byText('annann@example.test', dialog, 'button').click()
    await vi.waitFor(() => expect(dialog.textContent).toContain('ann — ann@example.test'))
    await vi.waitFor(() => expect(save.disabled).toBe(false))
    save.click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['ok: Автор пака обновлён']))
    expect(JSON.parse(sent.find((r) => r.method === 'PATCH')!.body)).toEqual({ user_id: 'u-ann' })
    await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(2))
    expect($('[data-testid="owner-dialog"]')).toBeNull()
  })

  it('a refused owner change keeps the dialog with the choice; "Сбросить" forgets the choice and the search', async () => {
    await openPage((method, url) => {
      if (url.pathname === '/api/v1/admin/sample-packs') return page([pack('p1')], 1, 1)
      if (url.pathname === '/api/v1/admin/users') return json({ items: users, total: 2, page: 1, limit: 15 })
      if (url.pathname === '/api/v1/admin/sample-packs/p1/author' && method === 'PATCH') return json({ detail: 'user banned' }, 422)
      return undefined
    })
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    byText('Автор', $('[data-pack-id="p1"]')!).click()
    await vi.waitFor(() => expect($('[data-testid="owner-dialog"]')).not.toBeNull())
    const dialog = $('[data-testid="owner-dialog"]')!
    const field = () => dialog.querySelector('input')
    field()!.dispatchEvent(new FocusEvent('focus'))
    typeInto(field(), 'bo')
    await vi.waitFor(() => expect(dialog.textContent).toContain('bob@example.test'))
    byText('bobbob@example.test', dialog).click()
    const save = byText('Сохранить', dialog) as HTMLButtonElement
    await vi.waitFor(() => expect(save.disabled).toBe(false))
    save.click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: user banned']))
    await vi.waitFor(() => expect(save.disabled).toBe(false))
    expect(dialog.textContent).toContain('bob — bob@example.test')
    expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(1)

    byText('Сбросить', dialog).click()
    await vi.waitFor(() => expect(field()).not.toBeNull())
    expect(field()!.value).toBe('')
    expect(save.disabled).toBe(true)
    field()!.dispatchEvent(new FocusEvent('focus'))
    await vi.waitFor(() => expect($('[data-testid="owner-results"]')).not.toBeNull())
    expect($('[data-testid="owner-results"]')!.textContent).not.toContain('bob@example.test')
  })

  it.each([
    { how: 'a refused connection', answer: () => Promise.reject(new TypeError('Failed to fetch')), title: 'Нет связи с сервером' },
    { how: 'a server error', answer: () => Promise.resolve(json({ detail: 'down' }, 500)), title: 'Ошибка сервера' },
  ])('an owner search that fails after $how says so rather than "Никого не найдено"; "Повторить" searches again', async ({ answer, title }) => {
    let down = true
    await openPage((_m, url) => {
      if (url.pathname === '/api/v1/admin/sample-packs') return page([pack('p1')], 1, 1)
      if (url.pathname === '/api/v1/admin/users') return down ? answer() : json({ items: users, total: 2, page: 1, limit: 15 })
      return undefined
    })
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    byText('Автор', $('[data-pack-id="p1"]')!).click()
    await vi.waitFor(() => expect($('[data-testid="owner-dialog"]')).not.toBeNull())
    const dialog = $('[data-testid="owner-dialog"]')!
    dialog.querySelector('input')!.dispatchEvent(new FocusEvent('focus'))
    typeInto(dialog.querySelector('input'), 'bo')
    await vi.waitFor(() => expect(dialog.querySelector('[data-testid="load-failed"]')?.textContent).toContain(title))
    expect(dialog.textContent).not.toContain('Никого не найдено')
    down = false
    dialog.querySelector<HTMLButtonElement>('[data-testid="load-retry"]')!.click()
    await vi.waitFor(() => expect(dialog.textContent).toContain('bob@example.test'))
    expect(dialog.querySelector('[data-testid="load-failed"]')).toBeNull()
  })

  it('deletes only after the confirmation and reports the outcome', async () => {
    let refuse = true
    await openPage((method, url) => {
      if (url.pathname === '/api/v1/admin/sample-packs') return page([pack('p1')], 1, 1)
      if (method === 'DELETE') return refuse ? json({ detail: 'Pack is in use' }, 409) : done()
      return undefined
    })
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false)
    const remove = () => byText('Удалить', $('[data-pack-id="p1"] .grid')!).click()

    remove()
    expect(confirm).toHaveBeenCalledWith('Удалить этот пак?')
    expect(requests('DELETE', '/')).toEqual([])

    confirm.mockReturnValue(true)
    remove()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Pack is in use']))
    expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(1)

    refuse = false
    remove()
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: Deleted'))
    expect(requests('DELETE', '/')).toEqual(['/api/v1/admin/sample-packs/p1', '/api/v1/admin/sample-packs/p1'])
    await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(2))
  })

  it('asks and sends nothing for a second press while the deletion is on its way', async () => {
    const { held, release } = holdAnswer()
    await openPage(async (method, url) => {
      if (url.pathname === '/api/v1/admin/sample-packs') return page([pack('p1')], 1, 1)
      if (method !== 'DELETE') return undefined
      await held
      return done()
    })
    await vi.waitFor(() => expect($$('[data-testid="pack-card"]')).toHaveLength(1))
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true)
    const remove = byText('Удалить', $('[data-pack-id="p1"] .grid')!)
    remove.click()
    remove.click()
    await vi.waitFor(() => expect(requests('DELETE', '/')).toHaveLength(1))
    await settled()
    release()
    await vi.waitFor(() => expect(requests('GET', '/api/v1/admin/sample-packs')).toHaveLength(2))
    expect(confirm).toHaveBeenCalledTimes(1)
    expect(requests('DELETE', '/')).toHaveLength(1)
    expect(shownToasts()).toEqual(['ok: Deleted'])
  })
})
