import { describe, expect, it } from 'vitest'
import { formatTime } from './format'

describe('bar time text', () => {
  it.each([
    [0, '0:00'],
    [65.9, '1:05'],
    [600, '10:00'],
    [59.99, '0:59'],
  ])('%s s reads %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text)
  })
})
