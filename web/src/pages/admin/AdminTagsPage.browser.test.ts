import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { userEvent } from 'vitest/browser'
import type { VueWrapper } from '@vue/test-utils'
import { byText, clearToasts, done, holdAnswer, holdClock, json, mountAdminPage, pastEveryPause, settled, shownToasts, stubService, typeInto, type SentRequest } from '@/components/admin/test-support'
import { useAdminToast } from '@/components/admin/toast'
import { watch } from 'vue'
import '@/components/app.css'
import AdminTagsPage from './AdminTagsPage.vue'
import type { TagStatRecord } from './tags'

// Generous, so that a busy machine doesn't fail a test that would pass.
const eventually = <T>(check: () => T) => vi.waitFor(check, { timeout: 5000 })

const STATS = '/api/v1/admin/tags/statistics'
const tag = (id: number, approved: number, total = approved, extra: Partial<TagStatRecord> = {}): TagStatRecord => ({
  id,
  name: `tag${id}`,
  category: 'genre',
  approved_sample_count: approved,
  total_sample_count: total,
  ...extra,
})
const statsPage = (items: TagStatRecord[], total = items.length) => json({ items, total, page: 1, limit: 50, total_pages: Math.ceil(total / 50) })

let wrapper: VueWrapper | undefined
let sent: SentRequest[]
let rows: TagStatRecord[]
let total: number
let refuse: Record<string, Response | undefined>
// Answers of the statistics list that wait for the test, by search text.
let holdSearch: Record<string, Promise<void>>

const $ = (selector: string) => document.querySelector<HTMLElement>(selector)
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)]
const loads = () => sent.filter((r) => r.method === 'GET' && r.path.startsWith(STATS)).map((r) => r.path.slice(STATS.length + 1))
const writes = () => sent.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path} ${r.body}`.trim())
const names = () => $$('[data-testid=tag-name]').map((node) => node.textContent)

async function openPage() {
  sent = stubService((method, url) => {
    const key = `${method} ${url.pathname}`
    if (refuse[key]) return refuse[key]
    if (key === `GET ${STATS}`) {
      const q = url.searchParams.get('q') ?? ''
      return (holdSearch[q] ?? Promise.resolve()).then(() => (q ? statsPage(rows.filter((row) => row.name.includes(q))) : statsPage(rows, total)))
    }
    if (method === 'POST' && url.pathname === '/api/v1/admin/tags') return json({ id: 99, name: 'x', category: 'genre' })
    if (url.pathname.startsWith('/api/v1/admin/tags')) return done()
    return undefined
  })
  wrapper = await mountAdminPage(AdminTagsPage, '/admin/tags')
  await eventually(() => expect($('[data-testid=tags-loading]')).toBeNull())
  expect(loads()).toHaveLength(1)
}

beforeEach(() => {
  clearToasts()
  rows = [tag(1, 10, 12), tag(2, 1, 1, { category: 'mood' }), tag(3, 0, 4, { category: 'weird' })]
  total = rows.length
  refuse = {}
  holdSearch = {}
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('tag statistics table', () => {
  it('loads the first 50 by popularity and shows bars, categories and samples awaiting moderation', async () => {
    await openPage()
    expect(loads()).toEqual(['page=1&limit=50&sort=approved_desc'])
    expect($('[data-testid=tags-total]')!.textContent).toBe('3 тега')
    expect(names()).toEqual(['tag1', 'tag2', 'tag3'])
    // An unknown category shows as "other".
    expect($$('[data-testid=tag-category]').map((node) => node.textContent?.trim())).toEqual(['Жанр', 'Настроение', 'Другое'])
    expect($$('[data-testid=tag-bar]').map((bar) => [bar.style.width, bar.className.includes('bg-primary') ? 'primary' : bar.className.includes('amber') ? 'amber' : 'grey'])).toEqual([
      ['100%', 'primary'],
      ['10%', 'amber'],
      ['2%', 'grey'],
    ])
    expect($$('[data-testid=tag-pending]').map((node) => node.textContent?.trim())).toEqual(['+2', '—', '+4'])
    expect($('[data-testid=tags-range]')!.textContent).toBe('1–3 из 3')
  })

  it.each([
    [1, 'тег'],
    [22, 'тегов'],
  ])('counts a total of %i as "%s"', async (count, word) => {
    total = count
    await openPage()
    expect($('[data-testid=tags-total]')!.textContent).toBe(`${count} ${word}`)
  })

  it('draws every bar at the 2 % minimum in grey when no tag has public samples', async () => {
    rows = [tag(1, 0, 3), tag(2, 0)]
    await openPage()
    expect($$('[data-testid=tag-bar]').map((bar) => bar.style.width)).toEqual(['2%', '2%'])
    expect($$('[data-testid=tag-bar]').every((bar) => bar.className.includes('bg-muted-foreground'))).toBe(true)
  })

  it('with no tags at all shows the empty row and page 1 of 1 with both buttons disabled', async () => {
    rows = []
    total = 0
    await openPage()
    expect($('[data-testid=tag-rows]')!.textContent).toContain('Теги не найдены')
    expect($('[data-testid=tags-range]')!.textContent).toBe('1–0 из 0')
    expect($('[data-testid=tags-page]')!.textContent).toBe('1 / 1')
    expect((byText('‹ Назад') as HTMLButtonElement).disabled).toBe(true)
    expect((byText('Вперёд ›') as HTMLButtonElement).disabled).toBe(true)
  })

  it('shows no rows of the page before when a load fails, and says so', async () => {
    total = 120
    await openPage()
    refuse[`GET ${STATS}`] = json({ detail: 'Statistics are down' }, 500)
    byText('Вперёд ›').click()
    await eventually(() => expect($('[data-testid="load-failed"]')?.textContent).toContain('Ошибка сервера'))
    expect(names()).toEqual([])
    expect($('[data-testid=tag-rows]')!.textContent).not.toContain('Теги не найдены')
  })
})

describe('tag filters, sorting and pages', () => {
  it('gathers filter changes for one load from page 1', async () => {
    await openPage()
    holdClock()
    typeInto($('[data-testid=tags-search]'), 'ho')
    typeInto($('[data-testid=tags-search]'), 'house ')
    byText('Настроение').click()
    await pastEveryPause()
    // The text goes as typed.
    expect(loads()).toEqual(['page=1&limit=50&sort=approved_desc', 'q=house%20&category=mood&page=1&limit=50&sort=approved_desc'])
  })

  it('switches the unused filter on and off, sending max_approved 0 only while on', async () => {
    await openPage()
    byText('Неиспользуемые').click()
    await eventually(() => expect(loads()).toHaveLength(2))
    expect(loads()[1]).toBe('page=1&limit=50&sort=approved_desc&max_approved=0')
    byText('Неиспользуемые').click()
    await eventually(() => expect(loads()).toHaveLength(3))
    expect(loads()[2]).toBe('page=1&limit=50&sort=approved_desc')
  })

  it('flips the public sort from its header and sorts by total from the other', async () => {
    await openPage()
    $('[data-testid=sort-approved]')!.click()
    await eventually(() => expect(loads()).toHaveLength(2))
    expect(loads()[1]).toContain('sort=approved_asc')
    $('[data-testid=sort-total]')!.click()
    await eventually(() => expect(loads()).toHaveLength(3))
    expect(loads()[2]).toContain('sort=total_desc')
    $('[data-testid=sort-approved]')!.click()
    await eventually(() => expect(loads()).toHaveLength(4))
    expect(loads()[3]).toContain('sort=approved_desc')
  })

  it('loads another page at once, and a filter change from a later page loads page 1 once, after the pause', async () => {
    total = 120
    await openPage()
    byText('Вперёд ›').click()
    await eventually(() => expect(loads()).toHaveLength(2))
    expect(loads()[1]).toBe('page=2&limit=50&sort=approved_desc')
    expect($('[data-testid=tags-range]')!.textContent).toBe('51–100 из 120')
    expect($('[data-testid=tags-page]')!.textContent).toBe('2 / 3')

    holdClock()
    byText('Инструмент').click()
    await eventually(() => expect(loads()).toHaveLength(3))
    expect(loads()[2]).toBe('category=instrument&page=1&limit=50&sort=approved_desc')
    await eventually(() => expect($('[data-testid=tags-page]')!.textContent).toBe('1 / 3'))
    await pastEveryPause()
    expect(loads()).toHaveLength(3)
  })
  it('shows the newest search\'s answer when an older one arrives after it', async () => {
    const slow = holdAnswer()
    holdSearch = { tag1: slow.held }
    await openPage()
    typeInto($('[data-testid=tags-search]'), 'tag1')
    await eventually(() => expect(loads()).toHaveLength(2))
    typeInto($('[data-testid=tags-search]'), 'tag2')
    await eventually(() => expect(names()).toEqual(['tag2']))
    slow.release()
    await settled()
    expect(names()).toEqual(['tag2'])
    expect($('[data-testid=tags-total]')!.textContent).toBe('1 тег')
  })
})

describe('tag dialog and actions', () => {
  it('creates a tag: an empty name is refused, Enter saves, and the page loads again', async () => {
    await openPage()
    byText('Новый тег').click()
    await eventually(() => expect($('[data-testid=tag-dialog]')).not.toBeNull())
    expect($('[data-testid=tag-dialog]')!.textContent).toContain('Добавить новый тег в библиотеку.')
    const name = $('#tag-name') as HTMLInputElement
    typeInto(name, '   ')
    byText('Сохранить').click()
    await eventually(() => expect(shownToasts()).toEqual(['err: Укажите название']))
    expect(writes()).toEqual([])

    typeInto(name, ' Hip-Hop ')
    await userEvent.click($('[data-testid=tag-dialog-category]')!)
    await userEvent.click($$('[role=option]').find((option) => option.textContent?.trim() === 'Характер')!)
    name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await eventually(() => expect(shownToasts()).toContain('ok: Тег создан'))
    expect(writes()).toEqual(['POST /api/v1/admin/tags {"name":"Hip-Hop","category":"character"}'])
    await eventually(() => expect(loads()).toHaveLength(2))
    await eventually(() => expect($('[data-testid=tag-dialog]')).toBeNull())
  })

  it('keeps the dialog open with its fields when the service refuses a new tag', async () => {
    refuse['POST /api/v1/admin/tags'] = json({ detail: 'A tag with this name exists' }, 409)
    await openPage()
    byText('Новый тег').click()
    await eventually(() => expect($('#tag-name')).not.toBeNull())
    typeInto($('#tag-name'), 'trap')
    byText('Сохранить').click()
    await eventually(() => expect(shownToasts()).toEqual(['err: A tag with this name exists']))
    expect(($('#tag-name') as HTMLInputElement).value).toBe('trap')
    expect(loads()).toHaveLength(1)
  })

  it('renames a tag in place without loading again', async () => {
    await openPage()
    $('[data-tag-id="2"] [aria-label=Редактировать]')!.click()
    await eventually(() => expect(($('#tag-name') as HTMLInputElement | null)?.value).toBe('tag2'))
    expect($('[data-testid=tag-dialog]')!.textContent).toContain('Редактировать тег')
    expect($('[data-testid=tag-dialog-category]')!.textContent).toContain('Настроение')
    typeInto($('#tag-name'), 'chill ')
    holdClock()
    byText('Сохранить').click()
    await eventually(() => expect(shownToasts()).toEqual(['ok: Тег обновлён']))
    expect(writes()).toEqual(['PATCH /api/v1/admin/tags/2 {"name":"chill","category":"mood"}'])
    expect(names()).toEqual(['tag1', 'chill', 'tag3'])
    await pastEveryPause()
    expect(loads()).toHaveLength(1)
  })

  it('deletes a tag after asking, lowering the total without refilling the page', async () => {
    await openPage()
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false)
    $('[data-tag-id="1"] [aria-label=Удалить]')!.click()
    expect(confirm).toHaveBeenCalledWith('Удалить тег «tag1»?')
    expect(writes()).toEqual([])

    refuse['DELETE /api/v1/admin/tags/1'] = json({ detail: 'Tag is in use' }, 409)
    confirm.mockReturnValue(true)
    $('[data-tag-id="1"] [aria-label=Удалить]')!.click()
    await eventually(() => expect(shownToasts()).toEqual(['err: Tag is in use']))
    expect(names()).toEqual(['tag1', 'tag2', 'tag3'])

    $('[data-tag-id="2"] [aria-label=Удалить]')!.click()
    await eventually(() => expect(shownToasts()).toContain('ok: Тег удалён'))
    expect(names()).toEqual(['tag1', 'tag3'])
    expect($('[data-testid=tags-total]')!.textContent).toBe('2 тега')
    expect(loads()).toHaveLength(1)
  })

  it('restores deleted tags without asking and loads again', async () => {
    await openPage()
    byText('Восстановить удалённые').click()
    await eventually(() => expect(shownToasts()).toEqual(['ok: Теги восстановлены']))
    expect(writes()).toEqual(['POST /api/v1/admin/tags/restore-deleted'])
    await eventually(() => expect(loads()).toHaveLength(2))
  })

  it.each([
    ['an edit', 'tag1', 'PATCH', 'ok: Тег обновлён'],
    ['a new tag', null, 'POST', 'ok: Тег создан'],
  ])('saves %s once when Enter comes again while the answer is on its way and as the dialog closes', async (_case, editing, method, saved) => {
    const { held, release } = holdAnswer()
    await openPage()
    const route = stubService(async (m, url) => {
      if (m === 'GET') return statsPage(rows, total)
      await held
      return url.pathname === '/api/v1/admin/tags' ? json({ id: 99, name: 'x', category: 'genre' }) : done()
    })
    sent = route
    if (editing) $(`[data-tag-id="1"] button[aria-label="Редактировать"]`)!.click()
    else byText('Новый тег').click()
    await eventually(() => expect($('#tag-name')).not.toBeNull())
    const name = $('#tag-name') as HTMLInputElement
    if (!editing) typeInto(name, 'trap')
    const enter = () => name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    // The next Enter lands the moment the save's outcome shows, while the dialog is closing.
    const stop = watch(useAdminToast().toasts, enter, { flush: 'sync' })
    enter()
    enter()
    await eventually(() => expect(writes()).toHaveLength(1))
    release()
    await eventually(() => expect(shownToasts()).toContain(saved))
    stop()
    await settled()
    expect(writes().map((line) => line.split(' ')[0])).toEqual([method])
    expect(shownToasts()).toEqual([saved])
  })
})
