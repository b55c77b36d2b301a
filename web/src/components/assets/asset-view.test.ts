import { describe, expect, it } from 'vitest'
import type { TagRecord } from '@/types/records'
import { displayTitle, formatLength, processingBadge, visibleTags } from './asset-view'

const tags = (count: number) => Array.from({ length: count }, (_, id) => ({ id, name: `t${id}`, category: 'genre' }) as TagRecord)

describe('row texts', () => {
  it.each([
    ['stacked', 'Kick_Hard_01', 'Kick Hard_01'],
    ['desktop', 'Kick_Hard_01', 'Kick Hard 01'],
    ['stacked', 'Plain', 'Plain'],
  ] as const)('a %s title %s reads %s', (view, title, shown) => {
    expect(displayTitle(title, view)).toBe(shown)
  })

  it.each([
    [75.4, '01:15'],
    [3600, '60:00'],
    [59.99, '00:59'],
    [0.5, '00:01'],
    [0.01, '00:01'],
    [null, '00:00'],
    [0, '00:00'],
  ])('a length of %s reads %s', (seconds, text) => {
    expect(formatLength(seconds)).toBe(text)
  })

  it.each([
    ['stacked', 4, 3, 1],
    ['stacked', 3, 3, 0],
    ['desktop', 8, 7, 1],
    ['desktop', 2, 2, 0],
  ] as const)('%s view with %i tags shows %i chips and %i more', (view, count, shown, more) => {
    const result = visibleTags(tags(count), view)
    expect(result.shown).toHaveLength(shown)
    expect(result.more).toBe(more)
  })

  it.each([
    ['processing_tags', 'artist', 'Вычисляются теги...'],
    ['processing_metadata', 'admin', 'Обрабатывается...'],
    ['processing_metadata_and_tags', 'moderator', 'Обрабатывается...'],
    ['processing_tags', 'user', undefined],
    ['ready', 'admin', undefined],
    [undefined, 'admin', undefined],
  ] as const)('status %s seen by %s shows %s', (status, role, text) => {
    const badge = processingBadge({ processing_status: status }, role)
    expect(badge?.text).toBe(text)
  })

  it('shows a bare loader for an unknown processing state', () => {
    expect(processingBadge({ processing_status: 'reindexing' as never }, 'artist')).toEqual({ text: null })
  })
})
