import '@/components/app.css'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { page, userEvent } from 'vitest/browser'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { apiClient } from '@/api'
import AssetTable from '@/components/assets/AssetTable.vue'
import { freshHarness, mountWith, sample } from '@/components/assets/test-harness'
import { useDockPlayerStore } from '@/stores/dock-player'
import type { TagRecord } from '@/types/records'
import Filters from './Filters.vue'
import { defaultFilterModel, type FilterModel } from './model'

vi.mock('@/api', async (original) => ({ ...(await original<object>()), apiClient: { GET: vi.fn() } }))

const CATEGORIES = ['genre', 'instrument', 'mood', 'character', 'other'] as const
const ALL_TAGS: TagRecord[] = Array.from({ length: 50 }, (_, i) => ({ id: i + 1, name: `tag ${i + 1}`, category: CATEGORIES[i % 5]! }))
let tagPages: number[] = []

let wrapper: VueWrapper | undefined

function mountBar(model: Partial<FilterModel> = {}, props: Record<string, unknown> = {}) {
  const bar: VueWrapper = mount(Filters, {
    props: {
      modelValue: { ...defaultFilterModel(), ...model },
      'onUpdate:modelValue': (value: FilterModel) => bar.setProps({ modelValue: value }),
      isLoading: false,
      allTags: ALL_TAGS.slice(0, 5),
      ...props,
    },
    attachTo: document.body,
  })
  wrapper = bar
  return bar
}

const changes = () => (wrapper!.emitted('change') ?? []).map(([model]) => model as FilterModel)
const popover = (name: string) => document.querySelector<HTMLElement>(`[data-filter-popover="${name}"]`)
const chipTexts = () => [...document.querySelectorAll('[data-filter-chips] > button')].map((chip) => chip.textContent!.trim())

async function openPopover(name: string) {
  await userEvent.click(document.querySelector<HTMLElement>(`[data-filter-button="${name}"]`)!)
  await expect.poll(() => popover(name)).toBeTruthy()
  return popover(name)!
}

beforeEach(() => {
  tagPages = []
  vi.mocked(apiClient.GET).mockImplementation((async (path: string, options?: { params?: { query?: Record<string, number> } }) => {
    if (path !== '/api/v1/tags') return { data: { items: [], tags: [], samples: [] } }
    const page = options!.params!.query!.page!
    tagPages.push(page)
    return { data: { items: ALL_TAGS.slice((page - 1) * 24, page * 24), page, limit: 24, total: ALL_TAGS.length } }
  }) as never)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

describe('tempo popover', () => {
  it('applies typed bounds with "Применить"; an emptied minimum means no lower bound', async () => {
    mountBar()
    const box = await openPopover('bpm')
    const apply = [...box.querySelectorAll('button')].find((button) => button.textContent === 'Применить')!
    expect(apply.disabled).toBe(true)
    const min = box.querySelector<HTMLInputElement>('[data-tempo-field="min"]')!
    const max = box.querySelector<HTMLInputElement>('[data-tempo-field="max"]')!
    await userEvent.fill(min, '90')
    await userEvent.keyboard('{Enter}')
    await userEvent.fill(max, '250')
    await userEvent.keyboard('{Enter}')
    expect(max.value).toBe('200')
    await userEvent.fill(max, '140')
    await userEvent.keyboard('{Enter}')
    await expect.poll(() => apply.disabled).toBe(false)
    await userEvent.click(apply)
    expect(changes().map((model) => model.bpm)).toEqual([[90, 140]])
    await expect.poll(chipTexts).toContain('BPM 90-140')

    await userEvent.clear(min)
    await userEvent.keyboard('{Enter}')
    await userEvent.click(apply)
    expect(changes().at(-1)!.bpm).toEqual([0, 140])
    await expect.poll(chipTexts).toContain('BPM 0-140')
  })
})

describe('key popover', () => {
  it('Minor and then A give Am after the pause', async () => {
    mountBar()
    const box = await openPopover('key')
    const minor = box.querySelector<HTMLElement>('[data-key-mode="minor"]')!
    await userEvent.click(minor)
    // The black keys cover the upper part of the white keys.
    await userEvent.click(box.querySelector<HTMLElement>('[aria-label="A key, 440.00 Hz"]')!, { position: { x: 12, y: 70 } })
    await expect.poll(() => changes().map((model) => model.key), { timeout: 2000 }).toEqual(['Am'])
    expect(minor.getAttribute('aria-pressed')).toBe('true')
    expect(box.querySelector('[data-note="A"]')!.getAttribute('aria-pressed')).toBe('true')
    await expect.poll(chipTexts).toContain('Am')
  })
})

describe('piano keys', () => {
  const rect = (box: HTMLElement, note: string) => box.querySelector(`[data-note="${note}"]`)!.getBoundingClientRect()

  it.each([
    ['C#', 'C', 'D'],
    ['D#', 'D', 'E'],
    ['F#', 'F', 'G'],
    ['G#', 'G', 'A'],
    ['A#', 'A', 'B'],
  ])('%s lies centred between %s and %s', async (black, left, right) => {
    mountBar()
    const box = await openPopover('key')
    const middle = (rect(box, black).left + rect(box, black).right) / 2
    expect(Math.abs(middle - (rect(box, left).right + rect(box, right).left) / 2)).toBeLessThanOrEqual(0.5)
  })

  it('gives every key a target of at least 24 × 24 px, the black keys still drawn narrower than the white', async () => {
    mountBar()
    const box = await openPopover('key')
    const small = [...box.querySelectorAll<HTMLElement>('[data-note]')]
      .map((key) => [key.dataset.note, key.getBoundingClientRect()] as const)
      .filter(([, { width, height }]) => width < 24 || height < 24)
    expect(small.map(([note]) => note)).toEqual([])
    const drawn = box.querySelector('[data-note="C#"] > span')!.getBoundingClientRect().width
    expect(drawn).toBeLessThan(rect(box, 'C').width)
  })

  it('marks the chosen white key in the primary colour, apart from the others', async () => {
    mountBar({ key: 'A' })
    const box = await openPopover('key')
    const style = (note: string) => getComputedStyle(box.querySelector(`[data-note="${note}"]`)!)
    const primary = getComputedStyle(document.documentElement).getPropertyValue('--color-primary').trim()
    const probe = document.createElement('div')
    probe.style.color = primary
    document.body.append(probe)
    const primaryRgb = getComputedStyle(probe).color
    probe.remove()
    const channels = (colour: string) => colour.match(/\d+/g)!.slice(0, 3).map(Number)
    expect(style('A').backgroundColor).toBe(primaryRgb)
    const apart = Math.max(...channels(style('A').backgroundColor).map((value, i) => Math.abs(value - channels(style('B').backgroundColor)[i]!)))
    expect(apart).toBeGreaterThanOrEqual(20)
    expect(style('A').boxShadow).toContain(primaryRgb)
  })
})

describe('type popover', () => {
  it('choosing "Loop" names it on the button and applies after the pause', async () => {
    mountBar()
    const box = await openPopover('type')
    await userEvent.click(box.querySelector<HTMLElement>('[data-sample-type="loop"]')!)
    await expect.poll(() => document.querySelector('[data-filter-button="type"]')!.textContent!.trim()).toBe('Тип: Loop')
    await expect.poll(() => changes().map((model) => model.sample_type), { timeout: 2000 }).toEqual(['loop'])
  })
})

describe('suggestions and a submit', () => {
  afterEach(() => vi.useRealTimers())

  it('a submit drops the lookups asked for before it; the list stays shut until the next key', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const held: { q: string; answer: (value: unknown) => void }[] = []
    const base = vi.mocked(apiClient.GET).getMockImplementation() as unknown as (path: string, options?: unknown) => unknown
    vi.mocked(apiClient.GET).mockImplementation(((path: string, options?: { params?: { query?: { q?: string } } }) => {
      if (path !== '/api/v1/samples/autocomplete') return base(path, options)
      return new Promise((answer) => held.push({ q: options!.params!.query!.q!, answer }))
    }) as never)
    const suggestion = { data: { tags: [], samples: [{ id: 's1', title: 'Pad Warm F 66' }] } }
    const bar = mountBar()
    const field = bar.find('input').element as HTMLInputElement
    const type = async (text: string) => {
      field.value = text
      field.dispatchEvent(new Event('input', { bubbles: true }))
      await nextTick()
    }
    const list = () => document.querySelector('[data-suggestions]')

    await type('pa')
    await vi.advanceTimersByTimeAsync(250)
    expect(held.map((lookup) => lookup.q)).toEqual(['pa'])
    // One lookup runs and the next is due when Enter comes.
    await type('pad')
    ;(field.form as HTMLFormElement).requestSubmit()
    await vi.advanceTimersByTimeAsync(250)
    held[0]!.answer(suggestion)
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(held.map((lookup) => lookup.q)).toEqual(['pa'])
    expect(list()).toBeNull()

    await type('pads')
    await vi.advanceTimersByTimeAsync(250)
    expect(held.map((lookup) => lookup.q)).toEqual(['pa', 'pads'])
    held[1]!.answer(suggestion)
    await vi.waitFor(() => expect(list()?.textContent).toContain('Pad Warm F 66'))
  })
})

describe('clicks while a change waits and its search runs', () => {
  // As the section does: the first change turns updating on, and the search it leads to never ends.
  function mountUpdatingBar() {
    const bar = mountBar({}, { onSearchStart: () => void bar.setProps({ isUpdating: true }) })
    return bar
  }
  const button = (name: string) => document.querySelector<HTMLElement>(`[data-filter-button="${name}"]`)!
  /** Chooses "Loop", which starts the wait, and opens the popover `name` again at once. */
  async function afterLoop(name: string): Promise<HTMLElement> {
    await userEvent.click((await openPopover('type')).querySelector<HTMLElement>('[data-sample-type="loop"]')!)
    await expect.poll(() => (wrapper!.props() as { isUpdating?: boolean }).isUpdating).toBe(true)
    await expect.poll(() => popover('type')).toBeNull()
    await userEvent.click(button(name), { force: true })
    await expect.poll(() => popover(name)).toBeTruthy()
    return popover(name)!
  }

  it.each([
    {
      name: 'a second tag toggled right after the first',
      clicks: async () => {
        const box = await openPopover('tags')
        await expect.poll(() => box.querySelector('[data-tag-toggle="8"]')).toBeTruthy()
        await userEvent.click(box.querySelector<HTMLElement>('[data-tag-toggle="7"]')!)
        await expect.poll(() => (wrapper!.props() as { isUpdating?: boolean }).isUpdating).toBe(true)
        await userEvent.click(box.querySelector<HTMLElement>('[data-tag-toggle="8"]')!, { force: true })
      },
      applied: { tags: [7, 8] },
    },
    {
      name: '"One-shot" chosen right after "Loop"',
      clicks: async () => {
        const box = await afterLoop('type')
        await userEvent.click(box.querySelector<HTMLElement>('[data-sample-type="one_shot"]')!)
      },
      applied: { sample_type: 'one_shot' },
    },
    {
      name: 'a tempo typed and applied while the search runs',
      clicks: async () => {
        const box = await afterLoop('bpm')
        await userEvent.fill(box.querySelector<HTMLElement>('[data-tempo-field="min"]')!, '90', { force: true })
        await userEvent.keyboard('{Enter}')
        const apply = [...box.querySelectorAll('button')].find((item) => item.textContent === 'Применить')!
        await userEvent.click(apply, { force: true })
      },
      applied: { sample_type: 'loop', bpm: [90, 200] },
    },
  ])('$name counts', async ({ clicks, applied }) => {
    mountUpdatingBar()
    await clicks()
    await expect.poll(() => changes().at(-1), { timeout: 2000 }).toMatchObject(applied)
  })

  it('a second suggested tag clicked while the search of the first runs counts', async () => {
    const bar = mountUpdatingBar()
    await bar.setProps({ suggestedTags: ALL_TAGS.slice(10, 13) })
    const suggested = (id: number) => document.querySelector<HTMLElement>(`[data-suggested-tag="${id}"]`)
    await userEvent.click(suggested(11)!)
    await expect.poll(() => changes().at(-1)).toMatchObject({ tags: [11] })
    await bar.setProps({ isUpdating: true })
    expect(suggested(12)).not.toBeNull()
    await userEvent.click(suggested(12)!)
    await expect.poll(() => changes().at(-1)).toMatchObject({ tags: [11, 12] })
  })
})

describe('arrow keys in the popovers beside a sample list', () => {
  it.each([
    ['the tempo slider', 'bpm', '[role="slider"]'],
    ['the type menu', 'type', '[role="menuitem"]'],
  ])('%s keeps them: no row starts playing', async (_, name, selector) => {
    const harness = freshHarness()
    const list = mountWith(AssetTable, { assets: [sample('a'), sample('b')] }, harness)
    try {
      mountBar()
      const target = (await openPopover(name)).querySelector<HTMLElement>(selector)!
      target.focus()
      await userEvent.keyboard('{ArrowDown}{ArrowUp}')
      expect(useDockPlayerStore().currentSample).toBeNull()
      expect(popover(name)!.contains(document.activeElement)).toBe(true)
    } finally {
      list.unmount()
    }
  })
})

describe('tag popover', () => {
  // Low enough that the first page overflows the list, which is at most 70 % of the viewport high.
  beforeEach(() => page.viewport(800, 400))
  afterEach(() => page.viewport(414, 896))

  it('loads 24 tags on opening and the next pages as the list is scrolled to its end', async () => {
    mountBar()
    const box = await openPopover('tags')
    const toggles = () => box.querySelectorAll('[data-tag-toggle]').length
    await expect.poll(toggles).toBe(24)
    expect(document.activeElement).toBe(box.querySelector('input'))
    const list = box.querySelector<HTMLElement>('[data-tag-list]')!
    expect(list.scrollHeight).toBeGreaterThan(list.clientHeight)
    // Scrolled to the end again and again, as a user would, also while a page is on its way.
    const scrolledToEnd = () => {
      list.scrollTop = list.scrollHeight
      return toggles()
    }
    await expect.poll(scrolledToEnd).toBe(48)
    await expect.poll(scrolledToEnd).toBe(50)
    // The end brought into view once more by a scroll the list has answered: nothing past the
    // last page is asked for.
    const scrollTo = (top: number) => {
      const answered = new Promise((resolve) => list.addEventListener('scroll', resolve, { once: true }))
      list.scrollTop = top
      return answered
    }
    await scrollTo(0)
    await scrollTo(list.scrollHeight)
    await new Promise((resolve) => setTimeout(resolve))
    expect(tagPages).toEqual([1, 2, 3])
    const groups = [...box.querySelectorAll('[data-tag-group]')].map((group) => group.getAttribute('data-tag-group'))
    expect(groups).toEqual([...CATEGORIES])
  })

  it('goes on loading while the end of a short list is still in view', async () => {
    await page.viewport(800, 2400)
    mountBar()
    const box = await openPopover('tags')
    const list = box.querySelector<HTMLElement>('[data-tag-list]')!
    await expect.poll(() => box.querySelectorAll('[data-tag-toggle]').length).toBe(50)
    expect(list.scrollHeight).toBeLessThanOrEqual(list.clientHeight)
    expect(tagPages).toEqual([1, 2, 3])
  })

  it('Enter on a focused tag toggle does not press it; a click does', async () => {
    mountBar()
    const box = await openPopover('tags')
    await expect.poll(() => box.querySelector('[data-tag-toggle="7"]')).toBeTruthy()
    const toggle = box.querySelector<HTMLElement>('[data-tag-toggle="7"]')!
    toggle.focus()
    await userEvent.keyboard('{Enter}')
    expect(toggle.getAttribute('aria-pressed')).toBe('false')
    await userEvent.click(toggle)
    await expect.poll(() => toggle.getAttribute('aria-pressed')).toBe('true')
    await expect.poll(chipTexts).toContain('tag 7')
  })
})
