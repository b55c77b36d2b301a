// What a sample row shows, as plain rules of the record.
import { shownLengthSeconds } from '@/components/player/format'
import type { ProcessingStatus, SampleRecord, TagRecord } from '@/types/records'

/** Which parts the rows show; every part is shown unless a list turns it off. */
export interface AssetShow {
  cover: boolean
  play: boolean
  filename: boolean
  tags: boolean
  waveform: boolean
  time: boolean
  key: boolean
  bpm: boolean
}

export const SHOW_ALL: AssetShow = {
  cover: true,
  play: true,
  filename: true,
  tags: true,
  waveform: true,
  time: true,
  key: true,
  bpm: true,
}

export type AssetViewType = 'stacked' | 'desktop'

/** Tag suggestions of the inline editor. */
export type TagSuggestion = Pick<TagRecord, 'id' | 'name' | 'category'>

export const TAG_CHIP_LIMIT: Record<AssetViewType, number> = { stacked: 3, desktop: 7 }

/** Titles carry "_" for blanks: the stacked view turns the first one back, the table every one. */
export function displayTitle(title: string, view: AssetViewType): string {
  return view === 'stacked' ? title.replace('_', ' ') : title.replaceAll('_', ' ')
}

/** A length as two-digit minutes and seconds, "00:00" when unknown. */
export function formatLength(seconds: number | null | undefined): string {
  const whole = shownLengthSeconds(seconds)
  const pad = (value: number) => String(value).padStart(2, '0')
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`
}

const PROCESSING_TEXTS: Partial<Record<ProcessingStatus, string>> = {
  processing_metadata: 'Обрабатывается...',
  processing_metadata_and_tags: 'Обрабатывается...',
  processing_tags: 'Вычисляются теги...',
}

/**
 * The processing badge shown instead of the tags, or null for none. Only staff and artists see
 * it (signed-out visitors count as "user"); `text` is null for a loader without words.
 */
export function processingBadge(sample: Pick<SampleRecord, 'processing_status'>, role: string): { text: string | null } | null {
  const status = sample.processing_status
  if (!status || status === 'ready' || role === 'user') return null
  return { text: PROCESSING_TEXTS[status] ?? null }
}

/** The chips shown and how many tags are left over. */
export function visibleTags(tags: TagRecord[], view: AssetViewType): { shown: TagRecord[]; more: number } {
  const limit = TAG_CHIP_LIMIT[view]
  return { shown: tags.slice(0, limit), more: Math.max(0, tags.length - limit) }
}
