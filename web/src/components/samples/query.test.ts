import { describe, expect, it } from 'vitest'
import type { LocationQuery } from 'vue-router'
import { defaultFilterModel, type FilterModel } from '@/components/filters/model'
import { filterModelFromQuery, isEmptyFilterModel, queryFromFilterModel, sampleSearchRequest } from './query'

const model = (extra: Partial<FilterModel>): FilterModel => ({ ...defaultFilterModel(), ...extra })

describe('reading the address query', () => {
  it.each<[string, LocationQuery, Partial<FilterModel>]>([
    ['nothing', {}, {}],
    [
      'every key, with one the section does not know',
      { q: 'kick', tags: '3,5', bpm_min: '90', sample_type: 'one_shot', utm: 'x' },
      { searchTerm: 'kick', tags: [3, 5], bpm: [90, 200], sample_type: 'one_shot' },
    ],
    ['text untrimmed', { q: '  hat ' }, { searchTerm: '  hat ' }],
    ['empty tag pieces dropped', { tags: '1,,2' }, { tags: [1, 2] }],
    ['a tag piece that is no number dropped', { tags: '4,x' }, { tags: [4] }],
    ['an unknown type', { sample_type: 'preset' }, { sample_type: null }],
    ['a loop', { sample_type: 'loop' }, { sample_type: 'loop' }],
    ['an unreadable maximum', { bpm_max: 'abc' }, { bpm: [0, 200] }],
    ['a maximum of 0', { bpm_max: '0' }, { bpm: [0, 200] }],
    ['a minimum of 0', { bpm_min: '0', bpm_max: '140' }, { bpm: [0, 140] }],
    ['a fraction read as its whole part', { bpm_min: '90.7' }, { bpm: [90, 200] }],
    ['a key as written', { key: 'C#m' }, { key: 'C#m' }],
    ['a repeated key, first value', { q: ['a', 'b'] }, { searchTerm: 'a' }],
  ])('%s', (_, query, expected) => {
    expect(filterModelFromQuery(query)).toEqual(model(expected))
  })
})

describe('writing the address query', () => {
  it.each<[string, Partial<FilterModel>, Record<string, string>]>([
    ['the defaults write nothing', {}, {}],
    [
      'every key that is set',
      { searchTerm: 'kick', tags: [3, 5], bpm: [90, 140], key: 'Am', sample_type: 'one_shot' },
      { q: 'kick', tags: '3,5', bpm_min: '90', bpm_max: '140', key: 'Am', sample_type: 'one_shot' },
    ],
    ['text untrimmed', { searchTerm: ' hat ' }, { q: ' hat ' }],
    ['only the bound that is not open', { bpm: [0, 150] }, { bpm_max: '150' }],
    ['an empty key is no key', { key: '' }, {}],
  ])('%s', (_, extra, expected) => {
    expect(queryFromFilterModel(model(extra))).toEqual(expected)
  })

  it('reads back what it wrote', () => {
    const written = model({ searchTerm: 'kick', tags: [3, 5], bpm: [90, 200], sample_type: 'one_shot' })
    expect(filterModelFromQuery(queryFromFilterModel(written) as LocationQuery)).toEqual(written)
  })
})

describe('the search request', () => {
  it('sends only what is set, the pack when given, and no page or limit', () => {
    expect(sampleSearchRequest(defaultFilterModel())).toEqual({})
    expect(sampleSearchRequest(model({ searchTerm: 'kick', tags: [3, 5], bpm: [90, 200], key: 'E', sample_type: 'loop' }), 'p1')).toEqual({
      q: 'kick',
      tags: [3, 5],
      bpm_min: 90,
      key: 'E',
      sample_type: 'loop',
      pack_id: 'p1',
    })
  })
})

describe('an empty filter model', () => {
  it.each<[Partial<FilterModel>, boolean]>([
    [{}, true],
    [{ searchTerm: '   ' }, true],
    [{ searchTerm: 'a' }, false],
    [{ tags: [1] }, false],
    [{ bpm: [0, 199] }, false],
    [{ key: 'C' }, false],
    [{ sample_type: 'loop' }, false],
  ])('%o is empty: %s', (extra, empty) => {
    expect(isEmptyFilterModel(model(extra))).toBe(empty)
  })
})
