import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref, type EffectScope } from 'vue'
import { useFilterBar } from './filter-bar'
import { defaultFilterModel, type FilterModel } from './model'

let scope: EffectScope

/** A bar whose applied model round-trips through its owner, as the section's two-way binding does. */
async function setup(initial: Partial<FilterModel> = {}) {
  const applied = ref<FilterModel>({ ...defaultFilterModel(), ...initial })
  const applies: FilterModel[] = []
  const searchStarts = { count: 0 }
  scope = effectScope()
  const bar = scope.run(() =>
    useFilterBar({
      applied: () => applied.value,
      onApply: (model) => {
        applies.push(model)
        applied.value = model
      },
      onSearchStart: () => searchStarts.count++,
    }),
  )!
  return { bar, applied, applies, searchStarts }
}

async function type(bar: Awaited<ReturnType<typeof setup>>['bar'], text: string, stepMs = 100) {
  for (let i = 1; i <= text.length; i++) {
    bar.working.value.searchTerm = text.slice(0, i)
    await nextTick()
    await vi.advanceTimersByTimeAsync(stepMs)
  }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  scope.stop()
  vi.useRealTimers()
})

describe('automatic apply', () => {
  it('applies typed text once, 700 ms after the last key', async () => {
    const { bar, applies, searchStarts } = await setup()
    await type(bar, 'kick')
    expect(searchStarts.count).toBeGreaterThan(0)
    expect(applies).toHaveLength(0)
    // The last key was 100 ms ago.
    await vi.advanceTimersByTimeAsync(599)
    expect(applies).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(applies.map((model) => model.searchTerm)).toEqual(['kick'])
    await vi.advanceTimersByTimeAsync(5000)
    expect(applies).toHaveLength(1)
  })

  it.each([
    ['a new word empties the tags', 'snare', []],
    ['an edit of the word keeps them', 'kicks', [3, 5]],
    ['emptying the field keeps them', '', [3, 5]],
  ])('%s', async (_, text, tags) => {
    const { bar, applied } = await setup({ searchTerm: 'kick', tags: [3, 5] })
    bar.working.value.searchTerm = text
    await nextTick()
    await vi.advanceTimersByTimeAsync(1000)
    expect(applied.value.searchTerm).toBe(text)
    expect(applied.value.tags).toEqual(tags)
  })

  it('turns quick successive choices into one apply after 300 ms', async () => {
    const { bar, applies } = await setup()
    bar.selectSampleType('loop')
    await nextTick()
    await vi.advanceTimersByTimeAsync(200)
    bar.selectSampleType('one_shot')
    await nextTick()
    await vi.advanceTimersByTimeAsync(299)
    expect(applies).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1000)
    expect(applies.map((model) => model.sample_type)).toEqual(['one_shot'])
  })

  it('removing a tag chip applies the rest after the pause', async () => {
    const { bar, applies } = await setup({ tags: [3, 5, 8] })
    bar.removeTag(5)
    await nextTick()
    expect(applies).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(300)
    expect(applies.map((model) => model.tags)).toEqual([[3, 8]])
  })

  it('takes a new applied model from outside without applying it again', async () => {
    const { bar, applied, applies, searchStarts } = await setup({ searchTerm: 'kick' })
    bar.selectSampleType('loop')
    await nextTick()
    await vi.advanceTimersByTimeAsync(300)
    expect(applies).toHaveLength(1)
    const starts = searchStarts.count
    // A history step that only changes the text and the key.
    applied.value = { ...applied.value, searchTerm: 'snare', key: 'Em' }
    await nextTick()
    await vi.advanceTimersByTimeAsync(2000)
    expect(bar.working.value).toMatchObject({ searchTerm: 'snare', key: 'Em', sample_type: 'loop' })
    expect(bar.keyNote.value).toBe('E')
    expect(bar.keyMode.value).toBe('minor')
    expect(applies).toHaveLength(1)
    expect(searchStarts.count).toBe(starts)
  })
})

describe('one change, one apply', () => {
  type Setup = Awaited<ReturnType<typeof setup>>
  it.each<{ name: string; initial: Partial<FilterModel>; act: (bar: Setup) => Promise<void> | void; applies: number }>([
    {
      name: 'Enter while the typing pause runs',
      initial: {},
      act: async ({ bar }) => {
        await type(bar, 'hat')
        bar.submitText()
      },
      applies: 1,
    },
    { name: '"Очистить все" with tags selected', initial: { searchTerm: 'kick', tags: [3, 5] }, act: ({ bar }) => bar.clearAll(), applies: 1 },
    {
      name: 'a tag added from outside (a row\'s tag chip), which its owner searches for itself',
      initial: { tags: [3] },
      act: ({ applied }) => {
        applied.value = { ...applied.value, tags: [3, 7] }
      },
      applies: 0,
    },
    {
      name: 'a model from outside while the typing pause runs',
      initial: {},
      act: async ({ bar, applied }) => {
        await type(bar, 'kic')
        applied.value = { ...applied.value, searchTerm: 'snare' }
      },
      applies: 0,
    },
  ])('$name', async ({ initial, act, applies: count }) => {
    const setupResult = await setup(initial)
    await act(setupResult)
    await nextTick()
    await vi.advanceTimersByTimeAsync(5000)
    expect(setupResult.applies).toHaveLength(count)
  })
})

describe('actions that apply at once', () => {
  it('submitting the text applies without waiting', async () => {
    const { bar, applies, searchStarts } = await setup()
    bar.working.value.searchTerm = 'hat'
    bar.submitText()
    expect(searchStarts.count).toBe(1)
    expect(applies.map((model) => model.searchTerm)).toEqual(['hat'])
  })

  it('"Очистить все" applies the default model', async () => {
    const { bar, applies } = await setup({ searchTerm: 'kick', tags: [1], bpm: [90, 140], key: 'Am', sample_type: 'loop' })
    bar.clearAll()
    expect(applies).toEqual([defaultFilterModel()])
    expect(bar.tempo.value).toEqual([0, 200])
    expect([bar.keyNote.value, bar.keyMode.value]).toEqual([null, null])
  })

  it('applies the tempo pair and removes it through its chip', async () => {
    const { bar, applies } = await setup()
    expect(bar.canApplyTempo()).toBe(false)
    bar.tempo.value = [90, 140]
    expect(bar.canApplyTempo()).toBe(true)
    bar.applyTempo()
    expect(applies.at(-1)!.bpm).toEqual([90, 140])
    expect(bar.canApplyTempo()).toBe(false)
    bar.removeTempo()
    expect(applies.at(-1)!.bpm).toEqual([0, 200])
    expect(bar.tempo.value).toEqual([0, 200])
  })

  it.each([
    ['an emptied minimum is 0', [undefined, 140], [0, 140]],
    ['an emptied maximum is 200', [90, null], [90, 200]],
    ['bounds are clamped', [-5, 250], [0, 200]],
    ['the minimum has no upper limit', [300, 100], [300, 100]],
    ['fractions round to whole numbers', [90.4, 139.6], [90, 140]],
  ] as const)('tempo: %s', async (_, pair, bounds) => {
    const { bar, applies } = await setup({ bpm: [10, 20] })
    bar.tempo.value = [...pair]
    bar.applyTempo()
    expect(applies.at(-1)!.bpm).toEqual(bounds)
  })

  it('Enter outside a text field applies only pending changes', async () => {
    const { bar, applies } = await setup()
    bar.applyIfChanged()
    expect(applies).toHaveLength(0)
    bar.selectSampleType('loop')
    bar.applyIfChanged()
    expect(applies.map((model) => model.sample_type)).toEqual(['loop'])
  })
})

describe('key editor', () => {
  it.each([
    ['Minor, then A', ['mode:minor', 'note:A'], 'Am'],
    ['C# without a mode', ['note:C#'], 'C#'],
    ['a mode without a note', ['mode:minor'], null],
    ['D, then Minor, then Major', ['note:D', 'mode:minor', 'mode:major'], 'D'],
  ])('%s gives %s', async (_, clicks, key) => {
    const { bar } = await setup()
    for (const click of clicks) {
      const [what, value] = click.split(':') as [string, string]
      if (what === 'mode') bar.selectMode(value as 'major' | 'minor')
      else bar.selectNote(value)
      await nextTick()
    }
    expect(bar.working.value.key).toBe(key)
  })

  it('reads the key it starts with, and only the chip removes it', async () => {
    const { bar } = await setup({ key: 'Em' })
    expect([bar.keyNote.value, bar.keyMode.value]).toEqual(['E', 'minor'])
    bar.selectNote('E')
    expect(bar.working.value.key).toBe('Em')
    bar.removeKey()
    await nextTick()
    expect([bar.working.value.key, bar.keyNote.value, bar.keyMode.value]).toEqual([null, null, null])
  })
})
