import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { page, userEvent } from 'vitest/browser'
import type { VueWrapper } from '@vue/test-utils'
import { defineComponent, h, type PropType } from 'vue'
import { DropdownMenuContent as MenuContent, DropdownMenuRoot as MenuRoot } from 'reka-ui'
import { apiClient, clearTokens, setTokens } from '@/api'
import { useAdminToast } from '@/components/admin/toast'
import { holdClock, pastEveryPause } from '@/components/admin/test-support'
import { CONTENT_VIEWPORT_ATTRIBUTE } from '@/components/scroll-viewport'
import { FAVORITE_ADD_FAILED } from '@/player/favorite'
import { useDockPlayerStore } from '@/stores/dock-player'
import { useDownloadStore } from '@/stores/download'
import { useSessionStore, type ProfileRecord } from '@/stores/session'
import type { SampleRecord } from '@/types/records'
import '@/components/app.css'
import AssetTable from './AssetTable.vue'
import { freshHarness, mountWith, queueItem, sample, settle, tags, type Harness } from './test-harness'

vi.mock('@/api', async (original) => ({
  ...(await original<object>()),
  apiClient: { GET: vi.fn(), POST: vi.fn(), DELETE: vi.fn() },
}))

let harness: Harness
let wrapper: VueWrapper | undefined

function mountList(props: Record<string, unknown>) {
  wrapper = mountWith(AssetTable, props, harness) as VueWrapper
  return wrapper
}

const rows = () => [...document.querySelectorAll<HTMLElement>('[data-asset-item]')]
const key = (target: EventTarget, value: string, type = 'keydown', repeat = false) => {
  const event = new KeyboardEvent(type, { key: value, bubbles: true, cancelable: true, repeat })
  target.dispatchEvent(event)
  return event.defaultPrevented
}

async function signIn(): Promise<void> {
  await setTokens('access', 'refresh')
  useSessionStore().user = { username: 'u', email: 'u@example.test', role: 'user' } as ProfileRecord
}

beforeEach(async () => {
  localStorage.clear()
  await clearTokens()
  harness = freshHarness()
  vi.mocked(apiClient.POST).mockReset().mockResolvedValue({ data: {} } as never)
  vi.mocked(apiClient.DELETE).mockReset().mockResolvedValue({ data: {} } as never)
  await page.viewport(1100, 700)
  window.scrollTo(0, 0)
})

afterEach(() => {
  vi.useRealTimers()
  wrapper?.unmount()
  wrapper = undefined
})

describe('layout', () => {
  it('is a stacked list up to 639 px and a table from 640 px, following the window live', async () => {
    await page.viewport(639, 700)
    mountList({ assets: [sample('a'), sample('b')] })
    const table = () => document.querySelector('[data-testid="asset-table"]')!
    await vi.waitFor(() => expect(table().getAttribute('data-layout')).toBe('stacked'))
    expect(rows().map((row) => row.getAttribute('data-asset-item'))).toEqual(['', ''])

    await page.viewport(640, 700)
    await vi.waitFor(() => expect(table().getAttribute('data-layout')).toBe('table'))
    expect(rows().map((row) => [row.tagName, row.getAttribute('data-asset-item')])).toEqual([
      ['TR', 'a'],
      ['TR', 'b'],
    ])
  })

  it('shows per view its own title, chip count and lengths', async () => {
    const records = [
      sample('a', { title: 'Kick_Hard_01', tags: tags(8), duration_seconds: 75.4, bpm: null, key: null }),
    ]
    mountList({ assets: records })
    const row = rows()[0]!
    expect(row.textContent).toContain('Kick Hard 01')
    expect(row.querySelectorAll('[data-testid="tags"] button')).toHaveLength(7)
    expect(row.querySelector('[data-testid="tags"]')!.textContent).toContain('+1')
    expect(row.textContent).toContain('01:15')
    expect([...row.querySelectorAll('td')].filter((cell) => cell.textContent === '-')).toHaveLength(2)

    await page.viewport(500, 700)
    await vi.waitFor(() => expect(rows()[0]!.tagName).toBe('DIV'))
    const stacked = rows()[0]!
    expect(stacked.textContent).toContain('Kick Hard_01')
    expect(stacked.querySelectorAll('[data-testid="tags"] button')).toHaveLength(3)
    expect(stacked.textContent).not.toContain('BPM')
  })

  it('puts selection boxes on the rows and reports their changes without playing', async () => {
    const onSelect = vi.fn()
    mountList({ assets: [sample('a', { stream_url: 'blob:none' }), sample('b')], selectedIds: ['b'], onSelect })
    const boxes = [...document.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')]
    expect(boxes.map((box) => box.checked)).toEqual([false, true])
    boxes[0]!.click()
    expect(onSelect).toHaveBeenCalledWith('a', true)
    expect(useDockPlayerStore().currentSample).toBeNull()
  })
})

describe('end of the list', () => {
  it('asks for more when its end comes into view, not again while it stays there', async () => {
    const loadMore = vi.fn()
    const list = mountList({ assets: [sample('a'), sample('b')], loadMore })
    await vi.waitFor(() => expect(loadMore).toHaveBeenCalledTimes(1))

    await list.setProps({ assets: [sample('a'), sample('b'), sample('c')] })
    await settle(150)
    expect(loadMore).toHaveBeenCalledTimes(1)

    await list.setProps({ assets: Array.from({ length: 40 }, (_, index) => sample(`s${index}`)) })
    await settle(150)
    window.scrollTo(0, document.documentElement.scrollHeight)
    await vi.waitFor(() => expect(loadMore).toHaveBeenCalledTimes(2))
  })
})

describe('arrow keys', () => {
  const records = ['a', 'b', 'c'].map((id) => sample(id))

  it('plays the first row on ArrowDown and the last on ArrowUp without a current sample, and focuses it', async () => {
    mountList({ assets: records })
    const dock = useDockPlayerStore()
    expect(key(window, 'ArrowDown')).toBe(true)
    await vi.waitFor(() => expect(document.activeElement).toBe(rows()[0]))
    expect(dock.currentSample?.id).toBe('a')

    dock.reset()
    key(document.body, 'ArrowUp')
    await vi.waitFor(() => expect(dock.currentSample?.id).toBe('c'))
  })

  it('steps once per press and stops at either end', async () => {
    mountList({ assets: records })
    const dock = useDockPlayerStore()
    await dock.switchToSample(records[1]!)
    key(window, 'ArrowDown')
    key(window, 'ArrowDown', 'keydown', true)
    expect(key(window, 'ArrowDown', 'keyup')).toBe(true)
    await settle()
    expect(dock.currentSample?.id).toBe('c')
    key(window, 'ArrowDown')
    await settle()
    expect(dock.currentSample?.id).toBe('c')
  })

  it('leaves arrows typed in a text field alone', async () => {
    mountList({ assets: records })
    const field = document.createElement('input')
    document.body.appendChild(field)
    field.focus()
    expect(key(field, 'ArrowDown')).toBe(false)
    await settle()
    expect(useDockPlayerStore().currentSample).toBeNull()
    field.remove()
  })

  it('stops listening once the list is gone', async () => {
    mountList({ assets: records }).unmount()
    wrapper = undefined
    expect(key(window, 'ArrowDown')).toBe(false)
  })
})

describe('a short list', () => {
  // In the page's scrolled content area, as the app shows every list.
  const InContent = defineComponent({
    props: { assets: { type: Array as PropType<SampleRecord[]>, required: true } },
    setup: (props) => () =>
      h('div', { [CONTENT_VIEWPORT_ATTRIBUTE]: '', style: 'height: 400px; overflow: auto' }, [h('div', [h(AssetTable, { assets: props.assets })])]),
  })

  it('reads no layout to place its rows', async () => {
    const reads = [
      vi.spyOn(Element.prototype, 'getBoundingClientRect'),
      vi.spyOn(Element.prototype, 'clientHeight', 'get'),
      vi.spyOn(Element.prototype, 'clientWidth', 'get'),
    ]
    wrapper = mountWith(InContent, { assets: Array.from({ length: 20 }, (_, index) => sample(`s${index}`)) }, harness) as VueWrapper
    await vi.waitFor(() => expect(rows()).toHaveLength(20))
    // The list's resize is delivered before the next frame; a reader of it would have read by then.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
    for (const read of reads) expect(read).not.toHaveBeenCalled()
    for (const read of reads) read.mockRestore()
  })
})

describe('a long list', () => {
  const many = Array.from({ length: 1000 }, (_, index) => sample(`s${index}`))
  const built = () => rows().map((row) => row.getAttribute('data-asset-item'))
  // Throws until the row is built, so waiting for it waits.
  const builtRow = (id: string) => {
    const row = rows().find((candidate) => candidate.getAttribute('data-asset-item') === id)
    if (!row) throw new Error(`the row of ${id} is not built`)
    return row
  }
  const inView = (element: Element) => {
    const { top, bottom } = element.getBoundingClientRect()
    return top >= 0 && bottom <= window.innerHeight
  }
  const listTop = () => document.querySelector('table')!.getBoundingClientRect().top + window.scrollY
  // The height of the first row, once the list is as tall as its 1,000 rows of that height.
  async function measuredRowHeight(): Promise<number> {
    const first = await vi.waitFor(() => builtRow('s0'))
    const height = first.getBoundingClientRect().height
    const table = document.querySelector('table')!
    await vi.waitFor(() => expect(Math.abs(table.getBoundingClientRect().height - 1000 * height)).toBeLessThan(1000))
    return height
  }

  it('builds only the rows near the view, wherever the view is, with the full height kept', async () => {
    mountList({ assets: many })
    const table = document.querySelector('table')!
    expect(table.getAttribute('aria-rowcount')).toBe('1000')
    // The rows left out keep their height, so the list is as long as with every row built.
    const height = await measuredRowHeight()
    expect(rows().length).toBeLessThan(60)

    window.scrollTo(0, listTop() + 900 * height)
    await vi.waitFor(() => expect(built()).toContain('s900'))
    expect(rows().length).toBeLessThan(60)
    expect(built()).not.toContain('s0')
    await vi.waitFor(() => expect(inView(document.querySelector('[data-asset-item="s900"]')!)).toBe(true))
  })

  it('takes the rows not yet built to be as tall as those built, so a row is found where it was reckoned', async () => {
    mountList({ assets: Array.from({ length: 1000 }, (_, index) => sample(`s${index}`, { tags: tags(3) })) })
    const height = await measuredRowHeight()
    // These rows are far from the list's first guess of a table row's height (65 px).
    expect(Math.abs(height - 65)).toBeGreaterThan(10)
    window.scrollTo(0, listTop() + 500 * height)
    await vi.waitFor(() => expect(inView(document.querySelector('[data-asset-item="s500"]')!)).toBe(true))
  })

  it('hands the rows that leave the view to those that enter it, and keeps a sample still shown in its row', async () => {
    mountList({ assets: many })
    await measuredRowHeight()
    const before = new Set(rows())
    const kept = rows().find((row) => row.getAttribute('data-asset-item') === 's12')!
    window.scrollTo(0, listTop() + 10 * kept.getBoundingClientRect().height)
    await vi.waitFor(() => expect(built()).not.toContain('s0'))
    // s12 is still in the view: the same element; the elements of the rows that left show others.
    expect(rows().find((row) => row.getAttribute('data-asset-item') === 's12')).toBe(kept)
    expect([...before].every((row) => row.isConnected)).toBe(true)
  })

  it('keeps the current sample\'s row while the view is far from it, so its sound plays on', async () => {
    mountList({ assets: many })
    const dock = useDockPlayerStore()
    await dock.switchToSample(many[0]!)
    const first = await vi.waitFor(() => builtRow('s0'))
    window.scrollTo(0, document.body.scrollHeight)
    await vi.waitFor(() => expect(built()).toContain('s999'))
    expect(first.isConnected).toBe(true)
    expect(dock.getCurrentPlayer()).not.toBeNull()
  })

  // Rows of the table's own height, and rows far taller than the list's first guess of it (65 px).
  it.each([
    ['rows of the given height', many],
    ['rows taller than the given height', Array.from({ length: 1000 }, (_, index) => sample(`s${index}`, { tags: tags(3) }))],
  ])('on ArrowDown past the built rows builds the next row, scrolls it into view, plays it and focuses it (%s)', async (_, assets) => {
    mountList({ assets })
    const dock = useDockPlayerStore()
    await measuredRowHeight()
    // The current sample's row is far below the view: it is built, the one after it is not.
    await dock.switchToSample(assets[500]!)
    await vi.waitFor(() => expect(built()).toContain('s500'))
    expect(built()).not.toContain('s501')
    key(window, 'ArrowDown')
    await vi.waitFor(() => expect(dock.currentSample?.id).toBe('s501'))
    const next = await vi.waitFor(() => builtRow('s501'))
    await vi.waitFor(() => expect(inView(next)).toBe(true), { timeout: 10_000 })
    await vi.waitFor(() => expect(document.activeElement).toBe(next))
    // Playing and focused, far from the view again: built once.
    window.scrollTo(0, 0)
    await vi.waitFor(() => expect(built()).toContain('s0'))
    expect(built().filter((id) => id === 's501')).toEqual(['s501'])
  })
})

describe('a new answer', () => {
  it('shows its samples in the rows already built, in its order', async () => {
    const list = mountList({ assets: [sample('a', { title: 'Alpha' }), sample('b', { title: 'Beta' })] })
    const before = rows()
    await list.setProps({ assets: [sample('c', { title: 'Gamma' }), sample('d', { title: 'Delta' }), sample('e', { title: 'Epsilon' })] })
    await vi.waitFor(() => expect(rows().map((row) => row.getAttribute('data-asset-item'))).toEqual(['c', 'd', 'e']))
    expect(rows().slice(0, 2)).toEqual(before)
    expect(rows().map((row) => row.textContent)).toEqual([expect.stringContaining('Gamma'), expect.stringContaining('Delta'), expect.stringContaining('Epsilon')])
  })
})

describe('a list hidden behind another view', () => {
  it('keeps its layout and its rows, so showing it again builds none', async () => {
    mountList({ assets: [sample('a'), sample('b')] })
    const list = document.querySelector<HTMLElement>('[data-testid="asset-table"]')!
    await vi.waitFor(() => expect(list.querySelector('th')).not.toBeNull())
    const before = rows()
    const layouts: (string | null)[] = []
    new MutationObserver(() => layouts.push(list.getAttribute('data-layout'))).observe(list, { attributeFilter: ['data-layout'] })
    // Heard after the list's own observer of its width.
    const widths: number[] = []
    new ResizeObserver((entries) => widths.push(entries[0]!.contentRect.width)).observe(list.firstElementChild!)
    list.style.display = 'none'
    await vi.waitFor(() => expect(widths).toContain(0))
    list.style.display = ''
    await vi.waitFor(() => expect(widths.at(-1)).toBeGreaterThan(0))
    await settle()
    expect(layouts).toEqual([])
    expect(rows()).toEqual(before)
    expect(before.every((row) => row.isConnected)).toBe(true)
  })
})

describe('row keys and links', () => {
  it.each([
    ['the stacked list', 639],
    ['the table', 1100],
  ])('names each row, a tab stop, by its title in %s', async (_layout, width) => {
    await page.viewport(width, 700)
    mountList({ assets: [sample('a', { title: 'Kick Hard 01', tags: tags(2) }), sample('b', { title: 'Snare' })] })
    await vi.waitFor(() => expect(rows()).toHaveLength(2))
    for (const [row, name] of rows().map((row, index) => [row, ['Kick Hard 01', 'Snare'][index]!] as const)) {
      expect(row.tabIndex).toBe(0)
      await expect.element(page.elementLocator(row)).toHaveAccessibleName(name)
    }
  })

  it('opens the pack on Enter and downloads on "D", only while the row itself has the focus', async () => {
    const download = vi.fn(async () => {})
    mountList({ assets: [sample('a'), sample('b', { sample_pack: null })], download })
    const [first, second] = rows()
    first!.focus()
    expect(key(first!, 'Enter')).toBe(true)
    await vi.waitFor(() => expect(harness.router.currentRoute.value.fullPath).toBe('/sample-pack/p1'))
    expect(key(first!, 'D')).toBe(true)
    expect(download).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }))

    second!.focus()
    key(second!, 'Enter')
    await settle()
    expect(harness.router.currentRoute.value.fullPath).toBe('/sample-pack/p1')

    const heart = first!.querySelector<HTMLButtonElement>('[data-testid="favorite"]')!
    heart.focus()
    key(heart, 'd')
    expect(download).toHaveBeenCalledTimes(1)
  })

  it('runs the play toggle on Space at most once in 100 ms, and not for a sample without sound', async () => {
    // The throttle reads the clock; a clock of the test's own makes "within 100 ms" exact.
    vi.useFakeTimers({ toFake: ['Date'] })
    mountList({ assets: [sample('a', { stream_url: 'https://media.example.test/a.mp3' }), sample('b')] })
    const dock = useDockPlayerStore()
    const toggle = vi.spyOn(dock, 'togglePlay').mockResolvedValue()
    const [first, second] = rows()
    first!.focus()
    expect([key(first!, ' '), key(first!, ' ')]).toEqual([true, true])
    await vi.waitFor(() => expect(toggle).toHaveBeenCalledTimes(1))
    expect(dock.currentSample?.id).toBe('a')
    vi.advanceTimersByTime(101)
    key(first!, ' ')
    await vi.waitFor(() => expect(toggle).toHaveBeenCalledTimes(2))

    second!.focus()
    vi.advanceTimersByTime(101)
    expect(key(second!, ' ')).toBe(true)
    expect(dock.currentSample?.id).toBe('a')
    expect(toggle).toHaveBeenCalledTimes(2)
  })

  it('shows the download running while the page action runs', async () => {
    let finish = () => {}
    const download = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)))
    mountList({ assets: [sample('a')], download })
    rows()[0]!.querySelector<HTMLButtonElement>('[data-testid="download"]')!.click()
    await vi.waitFor(() => expect(document.querySelector('[data-testid="download-busy"]')).not.toBeNull())
    finish()
    await vi.waitFor(() => expect(document.querySelector('[data-testid="download-busy"]')).toBeNull())
  })
})

describe('actions menu', () => {
  const menuItems = () => [...document.querySelectorAll<HTMLElement>('[data-slot="dropdown-menu-item"]')]
  async function choose(rowIndex: number, text: string) {
    await userEvent.click(rows()[rowIndex]!.querySelector<HTMLElement>('[data-testid="asset-menu"]')!)
    await vi.waitFor(() => expect(menuItems().length).toBeGreaterThan(0))
    await userEvent.click(menuItems().find((item) => item.textContent?.trim() === text)!)
    await vi.waitFor(() => expect(menuItems()).toHaveLength(0))
  }

  it('sets up no row menu until one opens, then that one only, kept for its next opening', async () => {
    const list = mountList({ assets: [sample('a'), sample('b'), sample('c')] })
    const setUp = () => [list.findAllComponents(MenuRoot).length, list.findAllComponents(MenuContent).length]
    expect(setUp()).toEqual([0, 0])
    await userEvent.click(rows()[1]!.querySelector<HTMLElement>('[data-testid="asset-menu"]')!)
    await vi.waitFor(() => expect(menuItems().length).toBeGreaterThan(0))
    expect(setUp()).toEqual([1, 1])
    await userEvent.keyboard('{Escape}')
    await vi.waitFor(() => expect(menuItems()).toHaveLength(0))
    await choose(1, 'Перейти к семплу')
    expect(harness.router.currentRoute.value.fullPath).toBe('/sample/b')
    expect(setUp()).toEqual([1, 1])
  })

  it.each(['{Enter}', ' ', '{ArrowDown}'])('opens a row menu not yet set up on %s and hands the focus back on Escape', async (press) => {
    mountList({ assets: [sample('a'), sample('b')] })
    rows()[1]!.querySelector<HTMLElement>('[data-testid="asset-menu"]')!.focus()
    await userEvent.keyboard(press)
    await vi.waitFor(() => expect(menuItems().length).toBeGreaterThan(0))
    expect(useDockPlayerStore().currentSample).toBeNull()
    await userEvent.keyboard('{Escape}')
    await vi.waitFor(() => expect(menuItems()).toHaveLength(0))
    await vi.waitFor(() => expect(document.activeElement).toBe(rows()[1]!.querySelector('[data-testid="asset-menu"]')))
  })

  it('lists its entries in order and calls the page for each of its own', async () => {
    const [onEdit, onDelete, onChangeAuthor] = [vi.fn(), vi.fn(), vi.fn()]
    mountList({ assets: [sample('a'), sample('b', { sample_pack: null })], onEdit, onDelete, onChangeAuthor })
    await userEvent.click(rows()[0]!.querySelector<HTMLElement>('[data-testid="asset-menu"]')!)
    await vi.waitFor(() => expect(menuItems().map((item) => item.textContent?.trim())).toEqual([
      'Перейти к семплу',
      'Скачать',
      'Перейти к паку',
      'Редактировать',
      'Удалить',
      'Сменить автора',
    ]))
    await userEvent.keyboard('{Escape}')
    await vi.waitFor(() => expect(menuItems()).toHaveLength(0))

    await choose(0, 'Удалить')
    expect(onDelete).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }))
    await choose(0, 'Перейти к паку')
    expect(harness.router.currentRoute.value.fullPath).toBe('/sample-pack/p1')
    await choose(1, 'Перейти к паку')
    expect(harness.router.currentRoute.value.fullPath).toBe('/sample-pack/p1')
    await choose(1, 'Перейти к семплу')
    expect(harness.router.currentRoute.value.fullPath).toBe('/sample/b')
    expect(useDockPlayerStore().currentSample).toBeNull()
  })
})

describe('favourite', () => {
  const heart = () => rows()[0]!.querySelector<HTMLButtonElement>('[data-testid="favorite"]')!

  it('sends a signed-out visitor to sign in and sends nothing', async () => {
    mountList({ assets: [sample('a')] })
    heart().click()
    await vi.waitFor(() => expect(harness.router.currentRoute.value.name).toBe('Auth'))
    expect(apiClient.POST).not.toHaveBeenCalled()
    expect(heart().getAttribute('aria-pressed')).toBe('false')
  })

  it.each([
    ['a refusal', (answer: (value: unknown) => void) => answer({ error: { detail: 'no' } })],
    ['no answer at all', (_: unknown, fail: (cause: unknown) => void) => fail(new TypeError('Failed to fetch'))],
  ])('turns at once, and goes back after %s, telling the producer', async (_, settleCall) => {
    await signIn()
    let answer: (value: unknown) => void = () => {}
    let fail: (cause: unknown) => void = () => {}
    vi.mocked(apiClient.POST).mockImplementation(
      () =>
        new Promise((resolve, reject) => {
          answer = resolve
          fail = reject
        }) as never,
    )
    mountList({ assets: [sample('a')] })
    // By keyboard: the focus stays on the heart all along, and a press while it waits sends nothing.
    heart().focus()
    await userEvent.keyboard('{Enter}')
    await vi.waitFor(() => expect(heart().getAttribute('aria-pressed')).toBe('true'))
    expect([heart().getAttribute('aria-disabled'), document.activeElement]).toEqual(['true', heart()])
    await userEvent.keyboard('{Enter}')
    settleCall(answer, fail)
    await vi.waitFor(() => expect(heart().getAttribute('aria-disabled')).toBe('false'))
    expect(document.activeElement).toBe(heart())
    expect(apiClient.POST).toHaveBeenCalledTimes(1)
    expect(apiClient.POST).toHaveBeenCalledWith('/api/v1/samples/{sample_id}/favorite', { params: { path: { sample_id: 'a' } } })
    expect(heart().getAttribute('aria-pressed')).toBe('false')
    expect(useAdminToast().toasts.value.map((toast) => [toast.message, toast.type])).toContainEqual([FAVORITE_ADD_FAILED, 'err'])
  })

  it('sends one request and every copy the stores hold follows the answer', async () => {
    await signIn()
    const session = useSessionStore()
    session.favorites = [sample('a', { is_favorite: false })]
    mountList({ assets: [sample('a', { is_favorite: false })] })
    heart().click()
    await vi.waitFor(() => expect(session.favorites[0]!.is_favorite).toBe(true))
    expect(apiClient.POST).toHaveBeenCalledTimes(1)
    expect(heart().getAttribute('aria-pressed')).toBe('true')

    heart().click()
    await vi.waitFor(() => expect(session.favorites[0]!.is_favorite).toBe(false))
    expect(apiClient.DELETE).toHaveBeenCalledTimes(1)
    expect(heart().getAttribute('aria-pressed')).toBe('false')
  })

  it('clears the override when the row shows another sample', async () => {
    await signIn()
    const list = mountList({ assets: [sample('a')] })
    heart().click()
    await vi.waitFor(() => expect(heart().getAttribute('aria-pressed')).toBe('true'))
    await list.setProps({ assets: [sample('b')] })
    await vi.waitFor(() => expect(heart().getAttribute('aria-pressed')).toBe('false'))
  })
})

describe('download queue state in a browser', () => {
  it('offers no "Показать в папке", whatever the stored queue holds', async () => {
    useDownloadStore().queue = [queueItem('done')]
    mountList({ assets: [sample('a')] })
    expect(rows()[0]!.querySelector('[title="Показать в папке"]')).toBeNull()
    expect(rows()[0]!.querySelector('[data-testid="download-busy"]')).toBeNull()
  })
})

describe('inline tag editor', () => {
  it('saves once with the remaining ids after two quick removals, and adds a suggested tag', async () => {
    const onTagSave = vi.fn(async () => {})
    const searchTags = vi.fn(async () => [{ id: 9, name: 'trap', category: 'genre' as const }])
    mountList({ assets: [sample('a', { tags: tags(3) })], onTagSave, searchTags })
    const editor = document.querySelector('[data-testid="tag-editor"]')!
    const chip = (name: string) => [...editor.querySelectorAll('button')].find((button) => button.textContent?.trim() === name)!
    chip('tag1').click()
    await settle(100)
    chip('tag3').click()
    await vi.waitFor(() => expect(onTagSave).toHaveBeenCalledTimes(1), { timeout: 2000 })
    expect(onTagSave).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }), [2])

    const field = editor.querySelector<HTMLInputElement>('input')!
    field.focus()
    field.value = 'tr'
    field.dispatchEvent(new Event('input'))
    await vi.waitFor(() => expect(document.querySelector('[data-testid="tag-suggestions"]')).not.toBeNull())
    expect(searchTags).toHaveBeenCalledWith('tr')
    document
      .querySelector<HTMLElement>('[data-testid="tag-suggestions"] button')!.click()
    await vi.waitFor(() => expect(onTagSave).toHaveBeenCalledTimes(2), { timeout: 2000 })
    expect(onTagSave).toHaveBeenLastCalledWith(expect.anything(), [2, 9])
    expect(field.value).toBe('')
  })

  it('opens no suggestions for a text typed before a pick once the pick has cleared the field', async () => {
    const onTagSave = vi.fn(async () => {})
    const searchTags = vi.fn(async () => [{ id: 9, name: 'trap', category: 'genre' as const }])
    mountList({ assets: [sample('a', { tags: tags(1) })], onTagSave, searchTags })
    const editor = document.querySelector('[data-testid="tag-editor"]')!
    const field = editor.querySelector<HTMLInputElement>('input')!
    const type = (value: string) => {
      field.value = value
      field.dispatchEvent(new Event('input'))
    }
    field.focus()
    type('t')
    await vi.waitFor(() => expect(document.querySelector('[data-testid="tag-suggestions"]')).not.toBeNull())
    // One more key, and the suggestion shown is picked before that key's look-up leaves.
    holdClock()
    type('tr')
    document.querySelector<HTMLElement>('[data-testid="tag-suggestions"] button')!.click()
    await pastEveryPause()
    expect(searchTags.mock.calls).toEqual([['t']])
    expect(document.querySelector('[data-testid="tag-suggestions"]')).toBeNull()
    expect(field.value).toBe('')
  })

  it('works from the keyboard: Tab to a suggestion and Enter adds it, Enter on a chip removes it, and the focus stays in the field', async () => {
    const onTagSave = vi.fn(async () => {})
    const searchTags = vi.fn(async () => [{ id: 9, name: 'trap', category: 'genre' as const }])
    mountList({ assets: [sample('a', { tags: tags(2) })], onTagSave, searchTags })
    const editor = document.querySelector('[data-testid="tag-editor"]')!
    const field = editor.querySelector<HTMLInputElement>('input')!
    const names = () => [...editor.querySelectorAll('button')].map((button) => button.textContent?.trim())
    await userEvent.click(field)
    await userEvent.keyboard('tr')
    await vi.waitFor(() => expect(document.querySelector('[data-testid="tag-suggestions"]')).not.toBeNull())
    await userEvent.tab()
    expect(document.activeElement?.textContent?.trim()).toBe('trap')
    await userEvent.keyboard('{Enter}')
    await vi.waitFor(() => expect(names()).toEqual(['tag1', 'tag2', 'trap']))
    expect(document.activeElement).toBe(field)

    ;[...editor.querySelectorAll<HTMLElement>('button')].find((button) => button.textContent?.trim() === 'tag1')!.focus()
    await userEvent.keyboard('{Enter}')
    await vi.waitFor(() => expect(names()).toEqual(['tag2', 'trap']))
    expect(document.activeElement).toBe(field)
    await vi.waitFor(() => expect(onTagSave).toHaveBeenLastCalledWith(expect.anything(), [2, 9]), { timeout: 2000 })
  })

  it('keeps unsaved edits when the record changes from outside, and takes the record after the save', async () => {
    const onTagSave = vi.fn(async () => {})
    const list = mountList({ assets: [sample('a', { tags: tags(2) })], onTagSave })
    const editor = () => document.querySelector('[data-testid="tag-editor"]')!
    const names = () => [...editor().querySelectorAll('button')].map((button) => button.textContent?.trim())
    editor().querySelector('button')!.click()
    await list.setProps({ assets: [sample('a', { tags: tags(3) })] })
    expect(names()).toEqual(['tag2'])
    await vi.waitFor(() => expect(onTagSave).toHaveBeenCalled(), { timeout: 2000 })
    await list.setProps({ assets: [sample('a', { tags: [{ id: 2, name: 'tag2', category: 'genre' }] })] })
    await vi.waitFor(() => expect(names()).toEqual(['tag2']))
    await list.setProps({ assets: [sample('a', { tags: tags(1) })] })
    await vi.waitFor(() => expect(names()).toEqual(['tag1']))
  })
})
