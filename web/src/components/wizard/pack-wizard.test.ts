import { describe, expect, it } from 'vitest'
import { filterArtistTags } from './flavours'
import { thresholdHint, type PackTag } from './pack-wizard'

describe('thresholdHint', () => {
  it.each([
    [0.1, 'Много тегов, выше шум'],
    [0.2, 'Много тегов, выше шум'],
    [0.25, 'Баланс'],
    [0.35, 'Баланс'],
    [0.6, 'Баланс'],
    [0.65, 'Мало тегов, выше точность'],
    [0.9, 'Мало тегов, выше точность'],
  ])('%s reads "%s"', (threshold, hint) => expect(thresholdHint(threshold)).toBe(hint))
})

describe('the artist tag search filters the tags it got', () => {
  const tags: PackTag[] = Array.from({ length: 30 }, (_, i) => ({ id: i, name: i === 25 ? 'Dark Trap' : `Tag ${i}`, category: 'genre' }))

  it.each([
    ['', 20],
    ['   ', 20],
    [' TRAP ', 1],
    ['tag 2', 10],
    ['missing', 0],
  ])('the query "%s" leaves %i', (query, count) => expect(filterArtistTags(tags, query)).toHaveLength(count))
})
