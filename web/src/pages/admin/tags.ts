// The tag statistics table's rules: sorts, category looks, bar widths and the pager's numbers.
import { TAG_CATEGORIES } from '@/components/filters/model'
import type { TagCategory } from '@/types/records'

export const TAG_STATS_PAGE_SIZE = 50

export type TagSort = 'approved_desc' | 'approved_asc' | 'total_desc' | 'name'

export const TAG_SORT_OPTIONS: readonly { value: TagSort; label: string }[] = [
  { value: 'approved_desc', label: 'Популярные сначала' },
  { value: 'approved_asc', label: 'Редкие сначала' },
  { value: 'total_desc', label: 'По всего семплов' },
  { value: 'name', label: 'По названию' },
]

export interface TagStatRecord {
  id: number
  name: string
  category: string
  approved_sample_count: number
  total_sample_count: number
}

/** This page's own colours of a category: the badge, the dot, and a chosen filter button. */
export const CATEGORY_LOOK: Readonly<Record<TagCategory, { badge: string; dot: string }>> = {
  genre: { badge: 'border-amber-500/30 bg-amber-500/15 text-amber-300', dot: 'bg-amber-400' },
  instrument: { badge: 'border-sky-500/30 bg-sky-500/15 text-sky-300', dot: 'bg-sky-400' },
  mood: { badge: 'border-violet-500/30 bg-violet-500/15 text-violet-300', dot: 'bg-violet-400' },
  character: { badge: 'border-pink-500/30 bg-pink-500/15 text-pink-300', dot: 'bg-pink-400' },
  other: { badge: 'border-border bg-muted text-muted-foreground', dot: 'bg-muted-foreground' },
}

/** A category as this page shows it: an unknown value counts as "other". */
export function shownCategory(category: string): TagCategory {
  return TAG_CATEGORIES.some((info) => info.id === category) ? (category as TagCategory) : 'other'
}

export function categoryLabel(category: string): string {
  const id = shownCategory(category)
  return TAG_CATEGORIES.find((info) => info.id === id)!.label
}

/** The "Публичных" header's next sort: it flips between most and fewest public samples. */
export function nextApprovedSort(sort: TagSort): TagSort {
  return sort === 'approved_desc' ? 'approved_asc' : 'approved_desc'
}

/** The scale of the bars: the page's largest public count, at least 1. */
export function barScale(rows: readonly TagStatRecord[]): number {
  return Math.max(1, ...rows.map((row) => row.approved_sample_count))
}

/** A bar's width in percent of its track; never below 2, so an empty bar still shows. */
export function barWidth(count: number, scale: number): number {
  return Math.max(2, Math.round((count / scale) * 100))
}

export function barColour(count: number): string {
  if (count <= 0) return 'bg-muted-foreground/40'
  return count < 3 ? 'bg-amber-400' : 'bg-primary'
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / TAG_STATS_PAGE_SIZE))
}

/** The pager's "first–last из total", in the browser's number format. */
export function pagerRange(page: number, total: number): string {
  const first = (page - 1) * TAG_STATS_PAGE_SIZE + 1
  const last = Math.min(page * TAG_STATS_PAGE_SIZE, total)
  return `${first.toLocaleString()}–${last.toLocaleString()} из ${total.toLocaleString()}`
}
