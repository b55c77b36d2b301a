import { describe, expect, it } from 'vitest'
import type { DownloadItem, DownloadStatus } from '@/stores/download'
import { downloadRows, entriesOfTab, formatAddedAt, hasFinished, tabCounts } from './downloads'

function entry(packId: string, sampleId: string, status: DownloadStatus = 'done'): DownloadItem {
  return {
    id: `${packId}-${sampleId}`,
    sampleId,
    packId,
    packTitle: `Pack ${packId}`,
    title: `Sample ${sampleId}`,
    filename: `${sampleId}.wav`,
    status,
    progress: status === 'done' ? 100 : 0,
    addedAt: 0,
  }
}

const shape = (rows: ReturnType<typeof downloadRows>) =>
  rows.map((row) => (row.kind === 'header' ? `${row.key} ${row.title} ${row.size}` : `${row.key} ${row.size}`))

describe('downloadRows', () => {
  it('groups by pack in the order each pack first occurs, titled by its first entry', () => {
    const a2 = { ...entry('A', '2'), packTitle: 'Renamed later' }
    expect(shape(downloadRows([entry('A', '1'), entry('B', '1'), a2]))).toEqual([
      'h-A Pack A 28',
      'A-1 48',
      'A-2 48',
      'h-B Pack B 28',
      'B-1 48',
    ])
  })

  it('keys a sample downloaded again apart from its older entry', () => {
    const rows = downloadRows([entry('A', '1', 'queued'), entry('A', '1', 'error'), entry('A', '1')])
    const keys = rows.map((row) => row.key)
    expect(keys).toEqual(['h-A', 'A-1', 'A-1#2', 'A-1#3'])
    expect(new Set(keys).size).toBe(keys.length)
  })

  it('has no rows for no entries', () => {
    expect(downloadRows([])).toEqual([])
  })
})

describe('tabs', () => {
  const queue = [entry('A', '1', 'queued'), entry('A', '2', 'downloading'), entry('B', '1', 'done'), entry('B', '2', 'error'), entry('A', '3', 'done')]

  it.each([
    ['all', ['A-1', 'A-2', 'B-1', 'B-2', 'A-3']],
    ['active', ['A-1', 'A-2']],
    ['done', ['B-1', 'A-3']],
    ['error', ['B-2']],
  ] as const)('%s shows %j in list order', (tab, ids) => {
    expect(entriesOfTab(queue, tab).map((item) => item.id)).toEqual(ids)
  })

  it('counts over the whole queue', () => {
    expect(tabCounts(queue)).toEqual({ all: 5, active: 2, done: 2, error: 1 })
    expect(tabCounts([])).toEqual({ all: 0, active: 0, done: 0, error: 0 })
  })

  it.each([
    [['queued', 'downloading'], false],
    [['queued', 'done'], true],
    [['error'], true],
    [[], false],
  ] as [DownloadStatus[], boolean][])('history to clear in %j: %s', (statuses, expected) => {
    expect(hasFinished(statuses.map((status, index) => entry('A', String(index), status)))).toBe(expected)
  })
})

describe('formatAddedAt', () => {
  it('gives two-digit day, month, hour and minute', () => {
    const text = formatAddedAt(new Date(2026, 2, 5, 9, 7).getTime())
    expect(text).toMatch(/^05\.03(,)? 09:07$/)
  })
})
