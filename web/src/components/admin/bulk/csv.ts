// The pack list as a CSV table: UTF-8 with a byte-order mark, so spreadsheet programs read the
// Cyrillic titles right, CR LF between rows.
import type { SamplePackRecord } from '@/types/records'

export type ExportedPack = Pick<SamplePackRecord, 'id' | 'title' | 'description' | 'created_at' | 'created_by' | 'creator'>

export const PACK_CSV_HEADER = ['id', 'title', 'description', 'created_at', 'creator'] as const

/** One field: quotes doubled, and the whole quoted when it holds a comma, a quote or a line end. */
export function csvEscape(value: unknown): string {
  const text = (value === null || value === undefined ? '' : String(value)).replaceAll('"', '""')
  return /[",\r\n]/.test(text) ? `"${text}"` : text
}

export function packCsvRow(pack: ExportedPack): string[] {
  return [pack.id, pack.title ?? '', pack.description ?? '', pack.created_at ?? '', pack.creator?.username || pack.created_by || '']
}

/** The file's whole text: the byte-order mark, the header row and one row per pack, no final line end. */
export function packsCsv(packs: readonly ExportedPack[]): string {
  const rows = [[...PACK_CSV_HEADER], ...packs.map(packCsvRow)]
  return `\uFEFF${rows.map((row) => row.map(csvEscape).join(',')).join('\r\n')}`
}
