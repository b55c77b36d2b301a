import { describe, expect, it } from 'vitest'
import { countWord, PACK_WORDS } from './count-word'

describe('countWord', () => {
  it.each([
    [1, 'пак'],
    [2, 'пака'],
    [3, 'пака'],
    [4, 'пака'],
    [0, 'паков'],
    [5, 'паков'],
    [11, 'паков'],
    [21, 'паков'],
    [22, 'паков'],
    [104, 'паков'],
  ])('%i takes "%s"', (count, word) => {
    expect(countWord(count, PACK_WORDS)).toBe(word)
  })
})
