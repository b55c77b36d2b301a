import { describe, expect, it } from 'vitest'
import { composeKey, filterModelDiffers, defaultFilterModel, parseKey, PIANO_KEYS, termChangedSignificantly } from './model'

describe('termChangedSignificantly', () => {
  it.each([
    ['kick', 'snare', true],
    ['kic', 'kick', false],
    ['kick', 'kicks', false],
    ['kick', '', false],
    ['', 'snare', false],
    ['ab', 'ba', true],
    // 2 of 4 positions differ: exactly half is not more than half.
    ['abcd', 'abxy', false],
  ])('%s -> %s: %s', (before, after, expected) => {
    expect(termChangedSignificantly(before, after)).toBe(expected)
  })
})

describe('key text', () => {
  it.each([
    ['C#m', { note: 'C#', mode: 'minor' }],
    ['Em', { note: 'E', mode: 'minor' }],
    ['A', { note: 'A', mode: 'major' }],
    ['', { note: null, mode: null }],
    [null, { note: null, mode: null }],
  ] as const)('%s reads as %o', (key, expected) => {
    expect(parseKey(key)).toEqual(expected)
  })

  it.each([
    ['A', 'minor', 'Am'],
    ['C#', null, 'C#'],
    ['F', 'major', 'F'],
    [null, 'minor', null],
  ] as const)('%s with mode %s is %s', (note, mode, expected) => {
    expect(composeKey(note, mode)).toBe(expected)
  })
})

describe('filterModelDiffers', () => {
  const base = { ...defaultFilterModel(), tags: [5, 3], searchTerm: 'kick' }
  it.each([
    ['the same tags in another order', { tags: [3, 5] }, false],
    ['another tempo only', { bpm: [90, 140] as [number, number] }, false],
    ['another tag', { tags: [3] }, true],
    ['another text', { searchTerm: 'kicks' }, true],
    ['a key', { key: 'Am' }, true],
    ['a type', { sample_type: 'loop' as const }, true],
  ])('%s: %s', (_, change, expected) => {
    expect(filterModelDiffers({ ...base, ...change }, base)).toBe(expected)
  })
})

it('tunes one octave from C4 to B4 around A = 440 Hz', () => {
  expect(PIANO_KEYS.map((key) => key.note).join(' ')).toBe('C C# D D# E F F# G G# A A# B')
  expect(PIANO_KEYS.filter((key) => key.kind === 'black').map((key) => key.note)).toEqual(['C#', 'D#', 'F#', 'G#', 'A#'])
  const frequency = Object.fromEntries(PIANO_KEYS.map((key) => [key.note, key.frequency]))
  expect(frequency).toMatchObject({ C: 261.63, A: 440, 'C#': 277.18, B: 493.88 })
})
