import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { userEvent } from 'vitest/browser'
import type { VueWrapper } from '@vue/test-utils'
import VChart from 'vue-echarts'
import { byText, clearToasts, holdClock, json, mountAdminPage, pastEveryPause, shownToasts, stubService, typeInto, type SentRequest } from '@/components/admin/test-support'
import '@/components/app.css'
import AdminStatsPage from './AdminStatsPage.vue'

// Generous, so that a busy machine doesn't fail a test that would pass.
const eventually = <T>(check: () => T) => vi.waitFor(check, { timeout: 5000 })

const STATS = '/api/v1/admin/stats/'
const at = (day: number) => new Date(2026, 2, day).toISOString()

// A small period: favourites on days 1 and 3, downloads on day 2, searches on day 3.
const ANSWERS: Record<string, unknown> = {
  favorites: { items: [{ period_start: at(1), count: 2 }, { period_start: at(3), count: 5 }], from_ts: '2026-02-08', to_ts: '2026-03-10' },
  downloads: { items: [{ period_start: at(2), count: 7 }] },
  search: { items: [{ period_start: at(3), count: 11, distinct_queries: 4 }] },
  'search/top-queries': { items: [{ query: 'kick', count: 9 }, { query: 'snare', count: 2 }] },
}

let wrapper: VueWrapper | undefined
let sent: SentRequest[]
let answers: Record<string, () => Response>

const loads = () => sent.filter((r) => r.path.startsWith(STATS)).map((r) => r.path.slice(STATS.length))
const $ = (selector: string) => document.querySelector<HTMLElement>(selector)
const cardValues = () => [...document.querySelectorAll('[data-testid=stat-value]')].map((node) => node.textContent)
const charts = () => wrapper!.findAllComponents(VChart).map((chart) => chart.props('option') as { xAxis: { data: string[] }; series: { data: unknown[] }[] })

async function openPage() {
  sent = stubService((_method, url) => {
    const name = url.pathname.startsWith(STATS) ? url.pathname.slice(STATS.length) : ''
    return answers[name]?.()
  })
  wrapper = await mountAdminPage(AdminStatsPage, '/admin/stats')
  await eventually(() => expect($('[data-testid=stats-loading]')).toBeNull())
  await eventually(() => expect(loads()).toHaveLength(4))
}

async function chooseOption(trigger: string, option: string) {
  await userEvent.click($(`[data-testid=${trigger}]`)!)
  await userEvent.click([...document.querySelectorAll<HTMLElement>('[role=option]')].find((o) => o.textContent?.trim() === option)!)
}

beforeEach(() => {
  clearToasts()
  // Only the calendar is fixed: the page's pauses run on real timers.
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2026, 2, 10, 12))
  answers = Object.fromEntries(Object.entries(ANSWERS).map(([name, body]) => [name, () => json(body)]))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('statistics page', () => {
  it('loads the last 30 days by day with 25 top queries and shows one consistent load', async () => {
    await openPage()
    const dates = 'from_ts=2026-02-08&to_ts=2026-03-10'
    expect(loads().sort()).toEqual([
      `downloads?${dates}&granularity=day`,
      `favorites?${dates}&granularity=day`,
      `search/top-queries?${dates}&limit=25`,
      `search?${dates}&granularity=day`,
    ])
    expect(cardValues()).toEqual(['7', '7', '11', '4'])
    expect($('[data-testid=stats-range]')!.textContent).toBe('2/8/2026 → 3/10/2026')
    const [trend, top] = charts()
    expect(trend!.xAxis.data).toEqual(['Mar 1', 'Mar 2', 'Mar 3'])
    expect(trend!.series.map((s) => s.data)).toEqual([[2, 0, 5], [0, 7, 0], [0, 0, 11]])
    expect(top!.series[0]!.data).toEqual([9, 2])
    const rows = [...document.querySelectorAll('[data-testid=top-rows] tr')].map((row) =>
      [...row.querySelectorAll('span, td:last-child')].map((cell) => cell.textContent?.trim()).join(' '),
    )
    expect(rows).toEqual(['1 kick 9', '2 snare 2'])
  })

  it('draws a reload without reading the page\'s style, and shows the tooltip inside the chart by the pointer', async () => {
    await openPage()
    type Chart = { getDom(): HTMLElement; getOption(): { xAxis: { data: string[] }[] } }
    const chartsShown = () => wrapper!.findAllComponents(VChart).map((chart) => chart.vm as unknown as Chart)
    const hosts = chartsShown().map((chart) => chart.getDom())
    const styleRead = vi.spyOn(window, 'getComputedStyle')
    const favourites = ANSWERS.favorites as { items: unknown[] }
    answers.favorites = () => json({ ...favourites, items: [...favourites.items, { period_start: at(4), count: 1 }] })
    byText('Обновить').click()
    await eventually(() => expect(chartsShown()[0]!.getOption().xAxis[0]!.data).toEqual(['Mar 1', 'Mar 2', 'Mar 3', 'Mar 4']))
    const readsOfCharts = styleRead.mock.calls.filter(([element]) => hosts.includes(element as HTMLElement))
    styleRead.mockRestore()
    expect(readsOfCharts).toHaveLength(0)

    const trend = hosts[0]!
    await userEvent.hover(trend)
    const tip = await eventually(() => {
      const shown = [...trend.children].find((child) => child.textContent?.includes('Favorites')) as HTMLElement | undefined
      expect(shown && getComputedStyle(shown).display).toBe('block')
      return shown!
    })
    const [box, chart] = [tip.getBoundingClientRect(), trend.getBoundingClientRect()]
    const pointer = { x: chart.left + chart.width / 2, y: chart.top + chart.height / 2 }
    expect(box.left).toBeGreaterThan(pointer.x - box.width - 40)
    expect(box.left).toBeLessThan(pointer.x + 40)
    expect(box.top).toBeGreaterThan(pointer.y - box.height - 40)
    expect(box.top).toBeLessThan(pointer.y + 40)
  })

  it('keeps what it shows and toasts the first failing call of a load', async () => {
    await openPage()
    answers.downloads = () => json({ detail: 'Downloads are down' }, 500)
    answers['search/top-queries'] = () => json({ detail: 'Top is down' }, 500)
    byText('Обновить').click()
    await eventually(() => expect(shownToasts()).toEqual(['err: Downloads are down']))
    expect(cardValues()).toEqual(['7', '7', '11', '4'])
    expect(charts()[0]!.xAxis.data).toHaveLength(3)
  })

  it('says which period its numbers belong to when a reload for another one failed', async () => {
    await openPage()
    expect($('[data-testid=stats-period]')!.textContent!.trim()).toBe('Данные за 08.02.2026 — 10.03.2026')
    answers.favorites = () => json({ detail: 'Favorites are down' }, 500)
    byText('7d').click()
    await eventually(() => expect(shownToasts()).toEqual(['err: Favorites are down']))
    expect(($('[data-testid=stats-from]') as HTMLInputElement).value).toBe('2026-03-03')
    expect(cardValues()).toEqual(['7', '7', '11', '4'])
    expect($('[data-testid=stats-period]')!.textContent!.trim()).toBe('Данные за 08.02.2026 — 10.03.2026 · выбранный период не загружен')
  })

  it('shows totals of 0 and "Нет данных" for empty answers', async () => {
    answers = { favorites: () => json({ items: [] }), downloads: () => json({ items: [] }), search: () => json({ items: [] }), 'search/top-queries': () => json({ items: [] }) }
    await openPage()
    expect(cardValues()).toEqual(['0', '0', '0', '0'])
    expect($('[data-testid=top-rows]')!.textContent).toContain('Нет данных')
    expect($('[data-testid=stats-range]')!.textContent!.trim()).toBe('')
  })

  it('re-labels the shown points at once for another granularity under a preset, and loads it only on "Обновить"', async () => {
    await openPage()
    holdClock()
    await chooseOption('stats-granularity', 'month')
    await eventually(() => expect(charts()[0]!.xAxis.data).toEqual(['Mar 26', 'Mar 26', 'Mar 26']))
    await pastEveryPause()
    expect(loads()).toHaveLength(4)
    byText('Обновить').click()
    await eventually(() => expect(loads()).toHaveLength(8))
    expect(loads().slice(4).filter((path) => path.includes('granularity=month'))).toHaveLength(3)
  })

  it('loads a preset at once: "7d" on 10 March spans 3 to 10 March', async () => {
    await openPage()
    byText('7d').click()
    await eventually(() => expect(loads()).toHaveLength(8))
    expect(loads().slice(4)).toContain('favorites?from_ts=2026-03-03&to_ts=2026-03-10&granularity=day')
  })

  it('under "custom" gathers edits for one load, and leaves out dates that were cleared', async () => {
    await openPage()
    byText('custom').click()
    holdClock()
    typeInto($('[data-testid=stats-from]'), '2026-01-01')
    typeInto($('[data-testid=stats-to]'), '2026-01-31')
    await eventually(() => expect(loads()).toHaveLength(8))
    await pastEveryPause()
    expect(loads()).toHaveLength(8)
    expect(loads().slice(4)).toContain('favorites?from_ts=2026-01-01&to_ts=2026-01-31&granularity=day')

    typeInto($('[data-testid=stats-from]'), '')
    typeInto($('[data-testid=stats-to]'), '')
    await eventually(() => expect(loads()).toHaveLength(12))
    expect(loads().slice(8).sort()).toEqual(['downloads?granularity=day', 'favorites?granularity=day', 'search/top-queries?limit=25', 'search?granularity=day'])
  })
})
