// The downloads page's model: its status tabs and the rows of its list, built from the queue.
import type { DownloadItem, DownloadStatus } from '@/stores/download'

export type DownloadTabKey = 'all' | 'active' | 'done' | 'error'

export interface DownloadTab {
  key: DownloadTabKey
  label: string
  /** The statuses the tab shows; null for every entry. */
  statuses: readonly DownloadStatus[] | null
}

export const DOWNLOAD_TABS: readonly DownloadTab[] = [
  { key: 'all', label: 'Все', statuses: null },
  { key: 'active', label: 'Активные', statuses: ['queued', 'downloading'] },
  { key: 'done', label: 'Загружено', statuses: ['done'] },
  { key: 'error', label: 'Ошибки', statuses: ['error'] },
]

export const HEADER_ROW_SIZE = 28
export const ENTRY_ROW_SIZE = 48

export type DownloadRow =
  | { kind: 'header'; key: string; size: number; packId: string; title: string }
  | { kind: 'entry'; key: string; size: number; item: DownloadItem }

/** The entries a tab shows, in list order. */
export function entriesOfTab(queue: readonly DownloadItem[], key: DownloadTabKey): DownloadItem[] {
  const statuses = DOWNLOAD_TABS.find((tab) => tab.key === key)?.statuses ?? null
  return statuses === null ? [...queue] : queue.filter((item) => statuses.includes(item.status))
}

/** How many entries of the whole queue each tab shows. */
export function tabCounts(queue: readonly DownloadItem[]): Record<DownloadTabKey, number> {
  const counts = {} as Record<DownloadTabKey, number>
  for (const tab of DOWNLOAD_TABS) counts[tab.key] = entriesOfTab(queue, tab.key).length
  return counts
}

/** True while the queue holds something that "Очистить историю" would remove. */
export function hasFinished(queue: readonly DownloadItem[]): boolean {
  return queue.some((item) => item.status === 'done' || item.status === 'error')
}

/**
 * The list's rows: per pack, in the order each pack first occurs, a header and then its entries.
 * A sample downloaded again shares its entry id with the older entry, so every occurrence of an
 * id after the first gets a numbered key of its own.
 */
export function downloadRows(entries: readonly DownloadItem[]): DownloadRow[] {
  const groups = new Map<string, DownloadItem[]>()
  for (const item of entries) {
    const group = groups.get(item.packId)
    if (group) group.push(item)
    else groups.set(item.packId, [item])
  }
  const seen = new Map<string, number>()
  const rows: DownloadRow[] = []
  for (const [packId, items] of groups) {
    rows.push({ kind: 'header', key: `h-${packId}`, size: HEADER_ROW_SIZE, packId, title: items[0]!.packTitle })
    for (const item of items) {
      const occurrence = (seen.get(item.id) ?? 0) + 1
      seen.set(item.id, occurrence)
      const key = occurrence === 1 ? item.id : `${item.id}#${occurrence}`
      rows.push({ kind: 'entry', key, size: ENTRY_ROW_SIZE, item })
    }
  }
  return rows
}

const ADDED_AT_FORMAT = new Intl.DateTimeFormat('ru-RU', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' })

/** When an entry was queued: day, month, hour and minute. */
export function formatAddedAt(addedAt: number): string {
  return ADDED_AT_FORMAT.format(new Date(addedAt))
}
