// The search page's sample list inside the app's shell, sidebar included, at the window widths
// where its columns are most crowded: titles in Cyrillic, whose letters are wider than Latin ones,
// show their first 20 characters, and a list with no room for the waveform is a table without it
// before it is stacked.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { page } from 'vitest/browser'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { json, stubService } from '@/components/admin/test-support'
import { pagedAnswer, sampleRecord } from '@/components/samples/test-support'
import { routes } from '@/router/routes'
import App from './App.vue'

const READABLE = 20
const TITLES = [
  'Очень длинное название сэмпла для проверки',
  'Ёжик в тумане — атмосфера',
  'Щемящая колыбельная для зимнего вечера',
  'Шёпот ветра в заброшенной усадьбе',
]

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  localStorage.clear()
  vi.unstubAllGlobals()
})

async function openSearch(width: number): Promise<void> {
  await page.viewport(width, 800)
  stubService((_method, url) => {
    if (url.pathname === '/api/v1/samples')
      return json(pagedAnswer(TITLES.map((title, index) => sampleRecord(`s${index}`, { title, bpm: 90, key: 'Am' }))))
    if (url.pathname === '/api/v1/samples/autocomplete') return json({ tags: [], samples: [] })
    if (url.pathname === '/api/v1/tags') return json(pagedAnswer([]))
    return undefined
  })
  const pinia = createPinia()
  setActivePinia(pinia)
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push('/search?q=атмосфера')
  wrapper = mount(App, { attachTo: document.body, global: { plugins: [router, pinia] } })
}

// The list measures its own width as a frame is made: two frames on, its columns follow it.
const framesLater = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))

const table = () => document.querySelector<HTMLElement>('[data-testid="asset-table"]')
const titleLinks = () => [...document.querySelectorAll<HTMLAnchorElement>('[data-testid="asset-table"] [data-asset-item] a[href*="/sample/"]')]

/** How much of the title's first characters the link leaves unseen, in px; 0 when they all show. */
function hiddenOfFirstCharacters(link: HTMLAnchorElement): number {
  const text = [...link.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim() !== '')!
  const start = text.textContent!.length - text.textContent!.trimStart().length
  const range = document.createRange()
  range.setStart(text, start)
  range.setEnd(text, start + READABLE)
  const box = link.getBoundingClientRect()
  const cut = link.scrollWidth > link.clientWidth + 1
  const canvas = document.createElement('canvas').getContext('2d')!
  canvas.font = getComputedStyle(link).font
  const room = box.left + link.clientWidth - (cut ? canvas.measureText('…').width : 0)
  return Math.max(0, range.getBoundingClientRect().right - room)
}

describe.each([640, 1024])('at a window %i px wide', (width) => {
  it(`shows the first ${READABLE} characters of every Cyrillic title`, async () => {
    await openSearch(width)
    await vi.waitFor(() => expect(titleLinks()).toHaveLength(TITLES.length))
    await framesLater()
    expect(table()!.dataset.layout).toBe('table')
    const hidden = Object.fromEntries(titleLinks().map((link) => [link.textContent!.trim(), Math.round(hiddenOfFirstCharacters(link))]))
    expect(hidden).toEqual(Object.fromEntries(TITLES.map((title) => [title, 0])))
  })
})

// From the narrowest window whose list holds the title beside the other columns.
describe.each([850, 880])('at a window %i px wide', (width) => {
  it('is a table without the waveform, not the stacked list', async () => {
    await openSearch(width)
    await vi.waitFor(() => expect(titleLinks()).toHaveLength(TITLES.length))
    await framesLater()
    expect(table()!.dataset.layout).toBe('table')
    const headers = [...table()!.querySelectorAll('th .sr-only')].map((header) => header.textContent)
    expect(headers).toContain('Название')
    expect(document.querySelectorAll('[data-testid="asset-table"] [data-testid="waveform"]')).toHaveLength(0)
  })
})
