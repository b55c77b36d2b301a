import { describe, expect, it } from 'vitest'
import { applyStatsRange, formatPeriodLabel, formatRangeDate, sumOf, topQueriesChartOption, trendChartOption } from './stats'

type Series = { name: string; data: unknown[] }
const seriesOf = (option: ReturnType<typeof trendChartOption>) => option.series as Series[]
const xLabels = (option: ReturnType<typeof trendChartOption>) => (option.xAxis as { data: string[] }).data
const point = (period_start: string, count: unknown) => ({ period_start, count })

describe('applyStatsRange', () => {
  it.each([
    ['7d', new Date(2026, 2, 10, 9), { from: '2026-03-03', to: '2026-03-10' }],
    ['30d', new Date(2026, 2, 10, 23, 59), { from: '2026-02-08', to: '2026-03-10' }],
    ['90d', new Date(2026, 0, 5), { from: '2025-10-07', to: '2026-01-05' }],
    ['anything else', new Date(2026, 2, 1), { from: '2026-01-30', to: '2026-03-01' }],
  ])('%s ending %s', (range, today, expected) => {
    expect(applyStatsRange(range, today)).toEqual(expected)
  })

  it('leaves the fields alone for "custom"', () => {
    expect(applyStatsRange('custom', new Date(2026, 2, 10))).toBeNull()
  })
})

describe('totals', () => {
  it('count what is no number as 0, and an absent answer as 0', () => {
    const items = [point('a', 3), point('b', '4'), point('c', null), point('d', 'many'), point('e', undefined)]
    expect(sumOf({ items }, 'count')).toBe(7)
    expect(sumOf({ items: [{ period_start: 'a', count: 9, distinct_queries: 'x' }, { period_start: 'b', count: 1, distinct_queries: 2 }] }, 'distinct_queries')).toBe(2)
    expect(sumOf(null, 'count')).toBe(0)
    expect(sumOf({}, 'count')).toBe(0)
  })
})

describe('trend chart', () => {
  const day = (d: number) => new Date(2026, 2, d).toISOString()

  it('puts every period of any series on the axis, in order, with 0 where a series has none', () => {
    const option = trendChartOption({ items: [point(day(3), 5), point(day(1), 2)] }, { items: [point(day(2), 7)] }, { items: [] }, 'day')
    expect(xLabels(option)).toEqual(['Mar 1', 'Mar 2', 'Mar 3'])
    expect(seriesOf(option).map((s) => [s.name, s.data])).toEqual([
      ['Favorites', [2, 0, 5]],
      ['Downloads', [0, 7, 0]],
      ['Search', [0, 0, 0]],
    ])
  })

  it('takes the later item of a period that comes twice, and search requests rather than distinct texts', () => {
    const option = trendChartOption(null, { items: [point(day(1), 1), point(day(1), 4)] }, { items: [{ ...point(day(1), 6), distinct_queries: 2 }] }, 'day')
    expect(seriesOf(option).map((s) => s.data)).toEqual([[0], [4], [6]])
  })

  it('labels the same points anew for another granularity', () => {
    const items = [point(new Date(2026, 2, 10, 14).toISOString(), 1)]
    expect(xLabels(trendChartOption({ items }, null, null, 'month'))).toEqual(['Mar 26'])
    expect(xLabels(trendChartOption({ items }, null, null, 'week'))).toEqual(['Mar 10'])
    expect(formatPeriodLabel(items[0]!.period_start, 'hour')).toBe('Mar 10, 02 PM')
  })
})

describe('chart fonts', () => {
  // A canvas font naming a CSS variable is invalid and falls back to the canvas's default font.
  it('gives labels and tooltips of both charts the font list of the page\'s monospaced variable', () => {
    document.documentElement.style.setProperty('--font-mono', 'Geist Mono, monospace')
    try {
      for (const option of [trendChartOption(null, null, null, 'day'), topQueriesChartOption({ items: [] })]) {
        const fonts = [option.tooltip, option.xAxis, option.yAxis].map((part) => {
          const shape = part as { textStyle?: { fontFamily?: string }; axisLabel?: { fontFamily?: string } }
          return (shape.textStyle ?? shape.axisLabel)?.fontFamily
        })
        expect(fonts).toEqual(['Geist Mono, monospace', 'Geist Mono, monospace', 'Geist Mono, monospace'])
      }
    } finally {
      document.documentElement.style.removeProperty('--font-mono')
    }
  })
})

describe('top queries chart', () => {
  it('keeps the service order on the category axis', () => {
    const option = topQueriesChartOption({ items: [{ query: 'kick', count: 9 }, { query: 'snare', count: 4 }] })
    expect((option.yAxis as { data: string[]; inverse: boolean }).data).toEqual(['kick', 'snare'])
    expect((option.series as Series[])[0]!.data).toEqual([9, 4])
  })
})

describe('range dates of the trend card', () => {
  it.each([
    ['2026-03-10', '3/10/2026'],
    [new Date(2026, 2, 10, 12).toISOString(), '3/10/2026'],
    [null, ''],
    ['not a date', ''],
  ])('%s shows as "%s"', (value, shown) => {
    expect(formatRangeDate(value)).toBe(shown)
  })
})
