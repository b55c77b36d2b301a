import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { apiClient } from '@/api'
import type { TagRecord } from '@/types/records'
import Filters from './Filters.vue'
import { defaultFilterModel, type FilterModel } from './model'

vi.mock('@/api', () => ({ apiClient: { GET: vi.fn() } }))

const tag = (id: number, category: TagRecord['category'], name: string): TagRecord => ({ id, name, category })
const TRAP = tag(3, 'genre', 'trap')
const CALM = tag(9, 'mood', 'calm')
const DARK = tag(12, 'character', 'dark')

let wrapper: VueWrapper | undefined

/** The bar under a section that takes every applied model back, as its two-way binding does. */
function mountBar(model: Partial<FilterModel> = {}, props: Record<string, unknown> = {}) {
  const bar: VueWrapper = mount(Filters, {
    props: {
      modelValue: { ...defaultFilterModel(), ...model },
      'onUpdate:modelValue': (value: FilterModel) => bar.setProps({ modelValue: value }),
      isLoading: false,
      allTags: [TRAP],
      suggestedTags: [TRAP, DARK],
      ...props,
    },
    attachTo: document.body,
  })
  wrapper = bar
  return bar
}

const changes = () => (wrapper!.emitted('change') ?? []).map(([model]) => model as FilterModel)
const chipTexts = () => wrapper!.findAll('[data-filter-chips] > button').map((chip) => chip.text())

beforeEach(() => {
  vi.useFakeTimers()
  vi.mocked(apiClient.GET).mockImplementation((async (path: string) => {
    if (path === '/api/v1/tags/batch') return { data: { items: [CALM] } }
    if (path === '/api/v1/samples/autocomplete')
      return { data: { tags: [{ id: 3, name: 'trap' }], samples: [{ id: 's1', title: 'Kick 01' }] } }
    return { data: { items: [], page: 1, total: 0, limit: 24 } }
  }) as never)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

describe('chips', () => {
  it('shows each set filter, and names a tag from elsewhere once the batch answer is in', async () => {
    const bar = mountBar({ tags: [3, 9], bpm: [90, 140], key: 'Am', sample_type: 'loop' })
    await vi.advanceTimersByTimeAsync(0)
    expect(chipTexts()).toEqual(['Очистить все', 'BPM 90-140', 'Am', 'Loop', 'trap', 'calm', 'dark'])
    expect(bar.find('[data-chip-tag="9"]').classes().join(' ')).toContain('green')
    expect(bar.find('[data-chip-separator]').exists()).toBe(true)
  })

  it('the tempo chip applies the default tempo at once', async () => {
    const bar = mountBar({ bpm: [90, 140] })
    await bar.find('[data-chip="bpm"]').trigger('click')
    expect(changes().map((model) => model.bpm)).toEqual([[0, 200]])
    expect(bar.find('[data-chip="bpm"]').exists()).toBe(false)
  })

  it('shows the tempo chip while only the maximum is set', async () => {
    mountBar({ bpm: [0, 140] })
    expect(chipTexts()).toContain('BPM 0-140')
  })

  it('"Очистить все" applies the default model at once and hides itself', async () => {
    const bar = mountBar({ searchTerm: 'kick', tags: [3], key: 'C#' })
    await bar.find('[data-chip="clear"]').trigger('click')
    expect(changes()).toEqual([defaultFilterModel()])
    expect(chipTexts()).toEqual(['trap', 'dark'])
  })

  it('removing a tag chip or taking a suggested tag applies after 300 ms', async () => {
    const bar = mountBar({ tags: [3] })
    await bar.setProps({ modelValue: { ...defaultFilterModel(), tags: [3] } })
    await bar.find('[data-chip-tag="3"]').trigger('click')
    await bar.find('[data-suggested-tag="12"]').trigger('click')
    await vi.advanceTimersByTimeAsync(299)
    expect(changes()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(changes().map((model) => model.tags)).toEqual([[12]])
  })

  it('stands placeholders in for the suggested tags while a search is updating and none are there yet', () => {
    const bar = mountBar({}, { isUpdating: true, suggestedTags: [] })
    expect(bar.find('[data-suggested-tag]').exists()).toBe(false)
    expect(bar.findAll('[data-filter-chips] [data-slot="skeleton"]')).toHaveLength(8)
  })
})

describe('Enter outside a text field', () => {
  function pressEnter(target: HTMLElement) {
    const down = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
    const up = new KeyboardEvent('keyup', { key: 'Enter', bubbles: true, cancelable: true })
    target.dispatchEvent(down)
    target.dispatchEvent(up)
    return [down.defaultPrevented, up.defaultPrevented]
  }

  it('never presses the focused button, and applies pending changes', async () => {
    const bar = mountBar({ tags: [3] })
    const chip = bar.find('[data-suggested-tag="12"]').element as HTMLButtonElement
    expect(pressEnter(chip)).toEqual([true, true])
    expect(changes()).toHaveLength(0)
    await bar.find('[data-chip-tag="3"]').trigger('click')
    pressEnter(chip)
    expect(changes().map((model) => model.tags)).toEqual([[]])
  })

  it.each([
    ['in a text field', () => wrapper!.find('input').element],
    ['on a button of the page outside the bar', () => document.body.appendChild(document.createElement('button'))],
  ])('leaves Enter alone %s and applies nothing', async (_, target) => {
    const bar = mountBar({ tags: [3] })
    await bar.find('[data-chip-tag="3"]').trigger('click')
    const element = target()
    expect(pressEnter(element)).toEqual([false, false])
    expect(changes()).toHaveLength(0)
    if (element.tagName === 'BUTTON') element.remove()
  })
})

describe('text field', () => {
  it('lists suggestions under the field; choosing one puts it into the text and closes the list', async () => {
    const bar = mountBar()
    await bar.find('input').setValue('ki')
    await vi.advanceTimersByTimeAsync(250)
    const list = bar.find('[data-suggestions]')
    expect(list.findAll('button').map((entry) => entry.text())).toEqual(['#trap', 'Kick 01'])
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true })
    list.find('[data-suggestion="sample"]').element.dispatchEvent(press)
    expect(press.defaultPrevented).toBe(true)
    await list.find('[data-suggestion="sample"]').trigger('click')
    expect((bar.find('input').element as HTMLInputElement).value).toBe('Kick 01')
    expect(bar.find('[data-suggestions]').exists()).toBe(false)
  })

  it('Escape closes the list', async () => {
    const bar = mountBar()
    await bar.find('input').setValue('ki')
    await vi.advanceTimersByTimeAsync(250)
    await bar.find('input').trigger('keydown', { key: 'Escape' })
    expect(bar.find('[data-suggestions]').exists()).toBe(false)
  })

  it('submitting applies at once and keeps the text', async () => {
    const bar = mountBar()
    await bar.find('input').setValue('hat')
    await bar.find('form').trigger('submit')
    expect(bar.emitted('searchStart')).toBeDefined()
    expect(changes().map((model) => model.searchTerm)).toEqual(['hat'])
    expect((bar.find('input').element as HTMLInputElement).value).toBe('hat')
    await nextTick()
  })
})

it('stands placeholders in for the buttons while the tags load', () => {
  const bar = mountBar({}, { isLoading: true })
  expect(bar.find('[data-filter-button]').exists()).toBe(false)
  expect(bar.findAll('[data-slot="skeleton"].h-10')).toHaveLength(4)
})
