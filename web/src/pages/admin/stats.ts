// What the statistics page computes from the service's answers: the period a preset covers,
// the totals, and the options of its two charts.
import type { EChartsOption } from 'echarts'

export const STATS_RANGES = ['7d', '30d', '90d', 'custom'] as const
export type StatsRange = (typeof STATS_RANGES)[number]

export const STATS_GRANULARITIES = ['hour', 'day', 'week', 'month'] as const
export type StatsGranularity = (typeof STATS_GRANULARITIES)[number]

export const TOP_QUERY_LIMITS = [10, 25, 50] as const
export type TopQueryLimit = (typeof TOP_QUERY_LIMITS)[number]

/** One period of a series; the service's counts are taken as they come. */
export interface StatsPoint {
  period_start: string
  count: unknown
}

export interface SearchStatsPoint extends StatsPoint {
  distinct_queries: unknown
}

export interface TopQuery {
  query: string
  count: unknown
}

export interface StatsSeries<Point = StatsPoint> {
  items?: Point[]
}

export interface FavoriteStats extends StatsSeries {
  from_ts?: string | null
  to_ts?: string | null
}

const pad = (n: number) => String(n).padStart(2, '0')

/** A local calendar date as a date field writes it: YYYY-MM-DD. */
export function localDateText(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

const RANGE_DAYS: Partial<Record<string, number>> = { '7d': 7, '90d': 90 }

/** The From and To dates of a preset, ending today; null for "custom", which keeps the fields. */
export function applyStatsRange(range: string, today = new Date()): { from: string; to: string } | null {
  if (range === 'custom') return null
  const days = RANGE_DAYS[range] ?? 30
  // The calendar day moved back, so a change of summer time does not shift it.
  const from = new Date(today.getFullYear(), today.getMonth(), today.getDate() - days)
  return { from: localDateText(from), to: localDateText(today) }
}

/** A value the service sent as a count: a number, or 0 when it is none. */
export function countOf(value: unknown): number {
  const n = Number(value)
  return Number.isNaN(n) ? 0 : n
}

export function sumOf<Point>(series: StatsSeries<Point> | null | undefined, key: keyof Point): number {
  return (series?.items ?? []).reduce((total, item) => total + countOf(item[key]), 0)
}

const PERIOD_FORMATS: Record<StatsGranularity, Intl.DateTimeFormat> = {
  hour: new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', hour: '2-digit' }),
  day: new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' }),
  week: new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' }),
  month: new Intl.DateTimeFormat('en-US', { month: 'short', year: '2-digit' }),
}

/** A period's start as the trend chart's axis shows it, in the browser's time zone. */
export function formatPeriodLabel(periodStart: string, granularity: StatsGranularity): string {
  const date = new Date(periodStart)
  return Number.isNaN(date.getTime()) ? periodStart : PERIOD_FORMATS[granularity].format(date)
}

const RANGE_DATE = new Intl.DateTimeFormat('en-US')
/** Dates inside a Russian sentence read as Russians write them: 17.12.2026. */
const RUSSIAN_DATE = new Intl.DateTimeFormat('ru-RU')
const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/

/** A range end as the trend card shows it (month/day/year), or in `format`; "" when absent. */
export function formatRangeDate(value: string | null | undefined, format: Intl.DateTimeFormat = RANGE_DATE): string {
  if (!value) return ''
  // A bare date names a calendar day; read as UTC midnight it would show the day before west of it.
  const day = DATE_ONLY.exec(value)
  const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(value)
  return Number.isNaN(date.getTime()) ? '' : format.format(date)
}

/** A range end inside the page's Russian sentences. */
export const formatRussianDate = (value: string | null | undefined) => formatRangeDate(value, RUSSIAN_DATE)

// Both charts are drawn whole at every load; animating a year of points per series would cost
// more than drawing them.
const CHART_BASE = { backgroundColor: 'transparent', animation: false } as const

// The charts draw on a canvas, whose fonts cannot name a CSS variable: they get the font list the
// page's monospaced variable holds. Read once: reading it brings the page's style up to date, and
// an option is made while an answer is being put into the page.
let mono = ''
function monoFont(): string {
  if (!mono && typeof document !== 'undefined') mono = getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim()
  return mono || 'monospace'
}

// The tooltip is kept inside the chart's own box, made its positioning box here once. Left to
// itself, the chart reads that box's computed position at every drawing, which makes the browser
// bring the whole page's style up to date in the middle of putting a load's answers in.
const tooltipInChart = (chart: HTMLElement) => {
  if (!chart.style.position) chart.style.position = 'relative'
  return chart
}

const tooltip = () => ({
  appendTo: tooltipInChart,
  backgroundColor: 'rgba(10,10,10,0.9)',
  borderColor: 'rgba(255,255,255,0.08)',
  textStyle: { color: '#fff', fontFamily: monoFont() },
})
const MONO_LABEL = (color: string) => ({ color, fontFamily: monoFont() })
const SPLIT_LINE = { lineStyle: { color: 'rgba(255,255,255,0.08)' } }

const TREND_SERIES = [
  { name: 'Favorites', line: 'rgb(154, 176, 229)', area: 'rgba(154, 176, 229, 0.14)' },
  { name: 'Downloads', line: 'rgb(63, 94, 194)', area: 'rgba(63, 94, 194, 0.12)' },
  { name: 'Search', line: 'rgb(219, 230, 246)', area: 'rgba(219, 230, 246, 0.10)' },
] as const

/** Favourites, downloads and search requests on one time axis: every period any of them has. */
export function trendChartOption(
  favorites: StatsSeries | null | undefined,
  downloads: StatsSeries | null | undefined,
  search: StatsSeries<SearchStatsPoint> | null | undefined,
  granularity: StatsGranularity,
): EChartsOption {
  const series = [favorites, downloads, search].map((answer) => answer?.items ?? [])
  const periods = [...new Set(series.flat().map((item) => item.period_start))].sort()
  const values = series.map((items) => {
    const byPeriod = new Map(items.map((item) => [item.period_start, item.count]))
    return periods.map((period) => (byPeriod.has(period) ? byPeriod.get(period) : 0))
  })
  return {
    ...CHART_BASE,
    grid: { left: 36, right: 20, top: 34, bottom: 34 },
    tooltip: { trigger: 'axis', axisPointer: { type: 'line' }, ...tooltip() },
    legend: { top: 0, textStyle: { color: 'rgba(255,255,255,0.7)' } },
    xAxis: {
      type: 'category',
      data: periods.map((period) => formatPeriodLabel(period, granularity)),
      axisTick: { show: false },
      axisLine: { lineStyle: { color: 'rgba(255,255,255,0.12)' } },
      axisLabel: MONO_LABEL('rgba(255,255,255,0.55)'),
    },
    yAxis: { type: 'value', splitLine: SPLIT_LINE, axisLabel: MONO_LABEL('rgba(255,255,255,0.55)') },
    series: TREND_SERIES.map((look, i) => ({
      name: look.name,
      type: 'line',
      smooth: true,
      showSymbol: false,
      lineStyle: { width: 2, color: look.line },
      itemStyle: { color: look.line },
      areaStyle: { color: look.area },
      data: values[i] as number[],
    })),
  }
}

/** The most frequent search texts as horizontal bars, in the service's order. */
export function topQueriesChartOption(top: StatsSeries<TopQuery> | null | undefined): EChartsOption {
  const items = top?.items ?? []
  return {
    ...CHART_BASE,
    grid: { left: 8, right: 16, top: 18, bottom: 24, containLabel: true },
    tooltip: { trigger: 'axis', axisPointer: { type: 'shadow' }, ...tooltip() },
    xAxis: { type: 'value', splitLine: SPLIT_LINE, axisLabel: MONO_LABEL('rgba(255,255,255,0.55)') },
    yAxis: {
      type: 'category',
      inverse: false,
      data: items.map((item) => item.query),
      axisTick: { show: false },
      axisLine: { show: false },
      axisLabel: MONO_LABEL('rgba(255,255,255,0.65)'),
    },
    series: [
      {
        type: 'bar',
        barWidth: 10,
        itemStyle: { borderRadius: 6, color: 'rgba(63, 94, 194, 0.85)' },
        data: items.map((item) => item.count as number),
      },
    ],
  }
}
