import { describe, expect, it } from 'vitest'
import { englishDate } from './format'

describe('englishDate', () => {
  // Written out by hand, it must read as the English short date does, in local time.
  const english = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' })
  it.each([
    '2026-01-01T00:00:00',
    '2026-03-05T12:30:00Z',
    '2025-12-31T23:59:59',
    '2024-02-29T08:00:00+05:00',
    '1999-09-09',
    '2026-07-15T00:00:00.000Z',
  ])('writes %s as the English short date does', (value) => {
    expect(englishDate(value)).toBe(english.format(new Date(value)))
  })

  it.each([null, undefined, '', 'not a date'])('writes nothing for %s', (value) => {
    expect(englishDate(value)).toBe('')
  })
})
