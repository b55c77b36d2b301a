import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { page, userEvent } from 'vitest/browser'
import type { VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { byText, clearToasts, done, holdAnswer, holdClock, json, mountAdminPage, pastEveryPause, shownToasts, settled, stubService, typeInto, type Route, type SentRequest } from '@/components/admin/test-support'
import { sample } from '@/components/assets/test-harness'
import type { SampleRecord, TagRecord } from '@/types/records'
import AdminSamplesPage from './AdminSamplesPage.vue'

const tag = (id: number, name: string, category: TagRecord['category'] = 'genre'): TagRecord => ({ id, name, category })
const STORAGE_PUT = 'http://127.0.0.1:8787/storage/upload/samples/1'

/** The catalogue search over `all` and the tag vocabulary `tags`, paged as the service pages them. */
function library(all: SampleRecord[], tags: TagRecord[] = []): Route {
  return (method, url) => {
    const pageNo = Number(url.searchParams.get('page') ?? 1)
    const limit = Number(url.searchParams.get('limit') ?? 20)
    const q = url.searchParams.get('q')
    const slice = <T,>(list: T[]) => json({ items: list.slice((pageNo - 1) * limit, pageNo * limit), total: list.length, page: pageNo, limit })
    if (method === 'GET' && url.pathname === '/api/v1/samples') {
      const type = url.searchParams.get('sample_type')
      return slice(all.filter((s) => (!q || s.title.includes(q)) && (!type || s.sample_type === type)))
    }
    if (method === 'GET' && url.pathname === '/api/v1/admin/tags') return slice(tags.filter((t) => !q || t.name.includes(q)))
    return undefined
  }
}
const either = (...routes: Route[]): Route => async (method, url, request) => {
  for (const route of routes) {
    const answer = await route(method, url, request)
    if (answer) return answer
  }
  return undefined
}
const many = (count: number, extra: (i: number) => Partial<SampleRecord> = () => ({})) =>
  Array.from({ length: count }, (_, i) => sample(`s${i}`, extra(i)))

let wrapper: VueWrapper | undefined
let sent: SentRequest[]
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const rows = () => [...document.querySelectorAll<HTMLElement>('[data-asset-item]')]
const listLoads = () => sent.filter((r) => r.method === 'GET' && r.path.startsWith('/api/v1/samples?')).map((r) => r.path)
const bodyOf = (method: string, path: string) => JSON.parse(sent.find((r) => r.method === method && r.path === path)!.body)
const dialog = () => $('[data-testid="sample-dialog"]')

async function openPage(route: Route) {
  sent = stubService(route)
  wrapper = await mountAdminPage(AdminSamplesPage, '/admin/samples')
  await vi.waitFor(() => expect(listLoads()).toHaveLength(1))
  await vi.waitFor(() => expect($('[data-testid="samples-loading"]')).toBeNull())
}

async function rowMenu(row: HTMLElement, entry: string) {
  await userEvent.click(row.querySelector<HTMLElement>('[data-testid="asset-menu"]')!)
  const items = () => [...document.querySelectorAll<HTMLElement>('[data-slot="dropdown-menu-item"]')]
  await vi.waitFor(() => expect(items().length).toBeGreaterThan(0))
  await userEvent.click(items().find((item) => item.textContent?.trim() === entry)!)
}

beforeEach(async () => {
  clearToasts()
  await page.viewport(1100, 700)
})
afterEach(() => {
  vi.useRealTimers()
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('samples list', () => {
  it.each([
    [1, '1 сэмпл в библиотеке'],
    [3, '3 сэмпла в библиотеке'],
    [21, '21 сэмплов в библиотеке'],
    [22, '22 сэмплов в библиотеке'],
  ])('a total of %i reads "%s"', async (count, line) => {
    await openPage(library(many(count)))
    expect($('[data-testid="samples-total"]')!.textContent).toBe(line)
  })

  it('loads 20 at a time with the whole tag vocabulary, and more when the end comes into view', async () => {
    const tags = Array.from({ length: 150 }, (_, i) => tag(i + 1, `t${i + 1}`))
    await openPage(library(many(25), tags))
    expect(listLoads()).toEqual(['/api/v1/samples?page=1&limit=20'])
    await vi.waitFor(() => expect(sent.filter((r) => r.path.startsWith('/api/v1/admin/tags?')).map((r) => r.path)).toEqual([
      '/api/v1/admin/tags?limit=100&page=1',
      '/api/v1/admin/tags?limit=100&page=2',
    ]))
    expect(rows()).toHaveLength(20)
    expect($('[data-testid="samples-footer"]')!.textContent?.trim()).toBe('Показано 20 из 25 · прокрутите вниз для загрузки')
    rows().at(-1)!.scrollIntoView()
    $('[data-testid="asset-table"]')!.lastElementChild!.scrollIntoView()
    await vi.waitFor(() => expect(rows()).toHaveLength(25))
    expect(listLoads()[1]).toBe('/api/v1/samples?page=2&limit=20')
    expect($('[data-testid="samples-footer"]')!.textContent?.trim()).toBe('Показано 25 из 25')
  })

  it('searches after a pause, filters by type at once, and the chips clear both', async () => {
    const all = many(6, (i) => ({ title: i < 3 ? `kick_${i}` : `snare_${i}`, sample_type: i % 2 ? 'one_shot' : 'loop' }))
    await openPage(library(all))
    // The page's clock is the test's for the quiet time, so it is counted exactly.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    typeInto($('[data-testid="samples-filters"] input'), ' kick ')
    await nextTick()
    vi.advanceTimersByTime(349)
    await settled()
    expect(listLoads()).toHaveLength(1)
    vi.advanceTimersByTime(1)
    vi.useRealTimers()
    await vi.waitFor(() => expect(listLoads()).toHaveLength(2))
    expect(listLoads()[1]).toBe('/api/v1/samples?page=1&limit=20&q=kick')
    await vi.waitFor(() => expect(rows()).toHaveLength(3))
    expect($('[data-testid="search-chip"]')!.textContent?.trim()).toBe('«kick»')

    await userEvent.click($('[data-testid="type-filter"]')!)
    const items = () => [...document.querySelectorAll<HTMLElement>('[data-slot="dropdown-menu-item"]')]
    await vi.waitFor(() => expect(items().map((item) => item.textContent?.trim())).toEqual(['All', 'Loop', 'One-shot', 'Preset']))
    await userEvent.click(items()[2]!)
    await vi.waitFor(() => expect(listLoads()).toHaveLength(3))
    expect(listLoads()[2]).toBe('/api/v1/samples?page=1&limit=20&q=kick&sample_type=one_shot')
    await vi.waitFor(() => expect($('[data-testid="type-filter"]')!.textContent).toContain('Тип: One-shot'))

    // Emptying the field from the page does not reload a second time after the pause.
    holdClock()
    byText('Очистить все').click()
    await vi.waitFor(() => expect(listLoads()).toHaveLength(4))
    expect(listLoads()[3]).toBe('/api/v1/samples?page=1&limit=20')
    await vi.waitFor(() => expect(rows()).toHaveLength(6))
    await pastEveryPause()
    expect(listLoads()).toHaveLength(4)
    expect($('[data-testid="filter-chips"]')).toBeNull()
  })

  it('Enter searches at once, and the pause after the typing sends nothing more', async () => {
    await openPage(library(many(6, (i) => ({ title: i < 3 ? `kick_${i}` : `snare_${i}` }))))
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const field = $<HTMLInputElement>('[data-testid="samples-filters"] input')!
    typeInto(field, 'kick')
    await nextTick()
    field.form!.requestSubmit()
    await vi.waitFor(() => expect(listLoads()).toEqual(['/api/v1/samples?page=1&limit=20', '/api/v1/samples?page=1&limit=20&q=kick']))
    vi.advanceTimersByTime(1000)
    vi.useRealTimers()
    await settled()
    expect(listLoads()).toHaveLength(2)
  })

  it('shows the newest search\'s list when an older search answers after it', async () => {
    const all = many(5, (i) => ({ title: i < 3 ? `Kick ${i}` : `Pad ${i}` }))
    const slow = holdAnswer()
    const search = library(all)
    await openPage(async (method, url, request) => {
      if (url.searchParams.get('q') === 'Kick') await slow.held
      return search(method, url, request)
    })
    const field = $<HTMLInputElement>('[data-testid="samples-filters"] input')!
    for (const text of ['Kick', 'Pad']) {
      typeInto(field, text)
      await nextTick()
      field.form!.requestSubmit()
    }
    await vi.waitFor(() => expect(rows()).toHaveLength(2))
    slow.release()
    await settled()
    expect(rows().map((row) => row.textContent).every((text) => text?.includes('Pad'))).toBe(true)
    expect($('[data-testid="samples-total"]')!.textContent).toBe('2 сэмпла в библиотеке')
    expect($('[data-testid="search-chip"]')!.textContent?.trim()).toBe('«Pad»')
  })

  it('a failed load says so instead of the empty view', async () => {
    await openPage((method, url) =>
      method === 'GET' && url.pathname === '/api/v1/samples' ? json({ detail: 'search is down' }, 503) : library([])(method, url, new Request(url)),
    )
    await vi.waitFor(() => expect($('[data-testid="load-failed"]')?.textContent).toContain('Ошибка сервера'))
    expect($('[data-testid="samples-empty"]')).toBeNull()
  })
})

describe('sample dialog', () => {
  const tags = [tag(1, 'House'), tag(2, 'Kick', 'instrument'), tag(3, 'Dark', 'mood')]

  it.each([
    ['blank fields as null and no tags as an empty list', { description: '   ', bpm: '', key: '  ', unchoose: true }, { description: null, bpm: null, key: null, tag_ids: [] }],
    ['typed fields trimmed, the tempo as a number', { description: ' dusty ', bpm: '98', key: ' F#m ', unchoose: false }, { description: 'dusty', bpm: 98, key: 'F#m', tag_ids: [1] }],
  ])('saves an edited sample: %s', async (_name, typed, expected) => {
    const edited = sample('s0', { title: 'Old', description: 'desc', bpm: 120, key: 'Am', tags: [tags[0]!] })
    await openPage(either(library([edited], tags), (method, url) => (method === 'PATCH' && url.pathname === '/api/v1/admin/samples/s0' ? json(edited) : undefined)))
    $<HTMLButtonElement>('[title="Редактировать"]')!.click()
    await vi.waitFor(() => expect(dialog()?.textContent).toContain('Редактировать сэмпл'))
    expect($<HTMLInputElement>('[data-testid="sample-title"]')!.value).toBe('Old')
    expect($<HTMLInputElement>('[data-testid="sample-bpm"]')!.value).toBe('120')
    expect($('[data-testid="sample-file"]')).toBeNull()
    await vi.waitFor(() => expect($('[data-testid="sample-tag-count"]')!.textContent).toBe('Selected: 1'))

    typeInto($('[data-testid="sample-title"]'), '  New title ')
    typeInto($('[data-testid="sample-description"]'), typed.description)
    typeInto($('[data-testid="sample-bpm"]'), typed.bpm)
    typeInto($('[data-testid="sample-key"]'), typed.key)
    if (typed.unchoose) byText('House', $('[data-testid="sample-tag-chips"]')!).click()
    $('[data-testid="sample-save"]')!.click()
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: Sample updated'))
    expect(bodyOf('PATCH', '/api/v1/admin/samples/s0')).toEqual({ title: 'New title', sample_type: 'loop', ...expected })
    await vi.waitFor(() => expect(dialog()).toBeNull())
    expect(listLoads()).toHaveLength(2)
  })

  it('refuses a blank title and a missing file before any call', async () => {
    await openPage(library([], tags))
    byText('Новый сэмпл').click()
    await vi.waitFor(() => expect(dialog()?.textContent).toContain('Загрузите аудиофайл и укажите метаданные.'))
    const before = sent.length
    $('[data-testid="sample-save"]')!.click()
    typeInto($('[data-testid="sample-title"]'), 'Kick')
    $('[data-testid="sample-save"]')!.click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Title required', 'err: Select audio file']))
    expect(sent.length).toBe(before)
    expect(dialog()).toBeTruthy()
  })

  async function createWith(storage: Response, typed: { bpm?: string; key?: string } = {}, answers: { slot?: Response; record?: Response } = {}) {
    await openPage(
      either(library([], tags), (method, url) => {
        if (method === 'POST' && url.pathname === '/api/v1/admin/samples/upload-url')
          return answers.slot ?? json({ upload_url: STORAGE_PUT, object_key: 'samples/new.wav' })
        if (method === 'PUT' && url.href === STORAGE_PUT) return storage
        if (method === 'POST' && url.pathname === '/api/v1/admin/samples') return answers.record ?? json(sample('new'))
        return undefined
      }),
    )
    await fillNewSample(' Kick 01 ', 1234, typed)
  }

  /** Opens "Новый сэмпл", types the fields, chooses a kick.wav of `bytes` bytes and presses "Сохранить". */
  async function fillNewSample(title: string, bytes: number, typed: { bpm?: string; key?: string } = {}) {
    byText('Новый сэмпл').click()
    await vi.waitFor(() => expect(dialog()).toBeTruthy())
    typeInto($('[data-testid="sample-title"]'), title)
    if (typed.bpm !== undefined) typeInto($('[data-testid="sample-bpm"]'), typed.bpm)
    if (typed.key !== undefined) typeInto($('[data-testid="sample-key"]'), typed.key)
    const input = $<HTMLInputElement>('[data-testid="sample-file"]')!
    const files = new DataTransfer()
    files.items.add(new File([new Uint8Array(bytes)], 'kick.wav', { type: 'audio/wav' }))
    input.files = files.files
    input.dispatchEvent(new Event('change'))
    await vi.waitFor(() => expect(dialog()!.textContent).toContain('kick.wav'))
    $('[data-testid="sample-save"]')!.click()
  }

  it('creates a sample: upload address, a plain PUT of the file, then the record without tags', async () => {
    await createWith(done())
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: Sample created'))
    const put = sent.find((r) => r.method === 'PUT')!
    expect([put.path, put.contentType, put.authorization, put.bytes]).toEqual(['/storage/upload/samples/1', 'audio/wav', null, 1234])
    expect(bodyOf('POST', '/api/v1/admin/samples')).toEqual({
      title: 'Kick 01',
      description: null,
      file_path: 'samples/new.wav',
      sample_type: 'loop',
      tag_ids: null,
      bpm: null,
      key: null,
      detect_key: true,
      tag_with_quorvane: false,
      quorvane_global_thresh: 0.35,
    })
    await vi.waitFor(() => expect(dialog()).toBeNull())
  })

  it.each([
    ['a typed tempo and key are sent, and no key is detected over the typed one', { bpm: '98', key: ' F#m ' }, { bpm: 98, key: 'F#m', detect_key: false }],
    ['a tempo alone still asks for the key to be detected', { bpm: '140', key: '  ' }, { bpm: 140, key: null, detect_key: true }],
  ])('creates a sample: %s', async (_name, typed, expected) => {
    await createWith(done(), typed)
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: Sample created'))
    expect(bodyOf('POST', '/api/v1/admin/samples')).toMatchObject(expected)
  })

  it('a storage refusal names the step and keeps the dialog open', async () => {
    await createWith(new Response(null, { status: 403 }))
    await vi.waitFor(() => expect(shownToasts()).toContain('err: Error: S3 upload failed'))
    expect(sent.some((r) => r.method === 'POST' && r.path === '/api/v1/admin/samples')).toBe(false)
    expect(dialog()).toBeTruthy()
    expect($<HTMLButtonElement>('[data-testid="sample-save"]')!.disabled).toBe(false)
  })

  it.each([
    ['the upload address refused', { slot: json({ detail: 'quota' }, 403) }, 'err: Error: Upload URL failed', false],
    ['the record refused with a detail', { record: json({ detail: 'No uploaded audio file has this key' }, 422) }, 'err: Error: No uploaded audio file has this key', true],
    ['the record refused without one', { record: new Response('<html>bad gateway</html>', { status: 502 }) }, 'err: Error: Error', true],
  ])('a creation that fails at a step names it and keeps the dialog: %s', async (_name, answers, toast, recordSent) => {
    await createWith(done(), {}, answers)
    await vi.waitFor(() => expect(shownToasts()).toEqual([toast]))
    expect(sent.some((r) => r.method === 'POST' && r.path === '/api/v1/admin/samples')).toBe(recordSent)
    expect(dialog()).toBeTruthy()
    expect($<HTMLButtonElement>('[data-testid="sample-save"]')!.disabled).toBe(false)
    expect(listLoads()).toHaveLength(1)
  })

  it.each([
    ['the file goes in but nothing is created', () => done()],
    ['a refused file is not reported into the other dialog', () => new Response(null, { status: 403 })],
  ])('a creation cancelled while its file is uploading: %s; the next dialog keeps what is typed', async (_name, storage) => {
    const hold = holdAnswer()
    const other = sample('s9', { title: 'Other', description: 'old', tags: [tags[1]!] })
    await openPage(
      either(library([other], tags), (method, url) => {
        if (method === 'POST' && url.pathname === '/api/v1/admin/samples/upload-url') return json({ upload_url: STORAGE_PUT, object_key: 'samples/new.wav' })
        if (method === 'PUT' && url.href === STORAGE_PUT) return hold.held.then(storage)
        if (method === 'POST' && url.pathname === '/api/v1/admin/samples') return json(sample('new'))
        if (method === 'PATCH' && url.pathname === '/api/v1/admin/samples/s9') return json(other)
        return undefined
      }),
    )
    await fillNewSample('Kick 01', 10)
    await vi.waitFor(() => expect(sent.some((r) => r.method === 'PUT')).toBe(true))
    byText('Отмена', dialog()!).click()
    await vi.waitFor(() => expect(dialog()).toBeNull())

    $<HTMLButtonElement>('[title="Редактировать"]')!.click()
    await vi.waitFor(() => expect(dialog()?.textContent).toContain('Редактировать сэмпл'))
    typeInto($('[data-testid="sample-description"]'), 'typed for the other')
    expect($<HTMLButtonElement>('[data-testid="sample-save"]')!.disabled).toBe(false)
    hold.release()
    await settled()

    expect(sent.some((r) => r.method === 'POST' && r.path === '/api/v1/admin/samples')).toBe(false)
    expect(dialog()).toBeTruthy()
    expect($<HTMLTextAreaElement>('[data-testid="sample-description"]')!.value).toBe('typed for the other')
    expect(shownToasts()).toEqual([])
    $('[data-testid="sample-save"]')!.click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['ok: Sample updated']))
    expect(bodyOf('PATCH', '/api/v1/admin/samples/s9')).toMatchObject({ title: 'Other', description: 'typed for the other' })
    expect(sent.some((r) => r.method === 'POST' && r.path === '/api/v1/admin/samples')).toBe(false)
  })

  it('offers a new tag only for an unknown name, and chooses the created tag at once', async () => {
    await openPage(
      either(library([], tags), (method, url) =>
        method === 'POST' && url.pathname === '/api/v1/admin/tags' ? json(tag(9, 'Lo-fi', 'genre')) : undefined,
      ),
    )
    byText('Новый сэмпл').click()
    await vi.waitFor(() => expect($('[data-testid="sample-tag-chips"]')!.querySelectorAll('button')).toHaveLength(3))
    typeInto($('[data-testid="sample-tag-search"]'), 'hOuSe')
    await vi.waitFor(() => expect($('[data-testid="sample-tag-chips"]')!.textContent?.trim()).toBe('House'))
    expect($('[data-testid="quick-tag"]')).toBeNull()

    typeInto($('[data-testid="sample-tag-search"]'), ' Lo-fi ')
    await vi.waitFor(() => expect($('[data-testid="quick-tag"]')).toBeTruthy())
    byText('Create tag «Lo-fi»').click()
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: Tag created'))
    expect(bodyOf('POST', '/api/v1/admin/tags')).toEqual({ name: 'Lo-fi', category: 'other' })
    expect($<HTMLInputElement>('[data-testid="sample-tag-search"]')!.value).toBe('')
    const chips = [...$('[data-testid="sample-tag-chips"]')!.querySelectorAll('button')]
    expect(chips.map((chip) => [chip.textContent?.trim(), chip.getAttribute('aria-pressed')])).toEqual([
      ['Lo-fi', 'true'],
      ['House', 'false'],
      ['Kick', 'false'],
      ['Dark', 'false'],
    ])
    expect($('[data-testid="sample-tag-count"]')!.textContent).toBe('Selected: 1')
  })
})

describe('row operations', () => {
  it('deletes a row after asking, and a refusal shows its detail', async () => {
    let refuse = true
    await openPage(
      either(library(many(2)), (method, url) =>
        method === 'DELETE' && url.pathname.startsWith('/api/v1/admin/samples/') ? (refuse ? json({ detail: 'in use' }, 409) : done()) : undefined,
      ),
    )
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValue(true)
    await rowMenu(rows()[1]!, 'Удалить')
    expect(confirm).toHaveBeenCalledWith('Удалить этот сэмпл?')
    expect(sent.some((r) => r.method === 'DELETE')).toBe(false)
    await rowMenu(rows()[1]!, 'Удалить')
    await vi.waitFor(() => expect(shownToasts()).toContain('err: in use'))
    refuse = false
    await rowMenu(rows()[1]!, 'Удалить')
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: Deleted'))
    expect(sent.filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual(['/api/v1/admin/samples/s1', '/api/v1/admin/samples/s1'])
    await vi.waitFor(() => expect(listLoads()).toHaveLength(2))
  })

  it('saves a row\'s tags alone and puts the answered sample in place without a reload', async () => {
    const tagged = sample('s0', { tags: [tag(1, 'House')] })
    await openPage(
      either(library([sample('s0'), sample('s1')], [tag(1, 'House'), tag(2, 'Hats')]), (method, url) =>
        method === 'PATCH' && url.pathname === '/api/v1/admin/samples/s0' ? json(tagged) : undefined,
      ),
    )
    const field = rows()[0]!.querySelector<HTMLInputElement>('[data-testid="tag-editor"] input')!
    field.focus()
    typeInto(field, 'Ho')
    await vi.waitFor(() => expect(sent.some((r) => r.path === '/api/v1/admin/tags?q=Ho&limit=20&page=1')).toBe(true))
    await vi.waitFor(() => expect(rows()[0]!.querySelector('[data-testid="tag-suggestions"]')?.textContent).toContain('House'))
    rows()[0]!.querySelector<HTMLElement>('[data-testid="tag-suggestions"] button')!.click()
    await vi.waitFor(() => expect(sent.some((r) => r.method === 'PATCH')).toBe(true), { timeout: 2000 })
    expect(bodyOf('PATCH', '/api/v1/admin/samples/s0')).toEqual({ tag_ids: [1] })
    await vi.waitFor(() => expect(rows()[0]!.querySelector('[data-testid="tag-editor"]')!.textContent).toContain('House'))
    expect(listLoads()).toHaveLength(1)
  })

  it('gives a sample another author picked from the user search', async () => {
    const ann = { id: 'u-ann', username: 'ann', email: 'ann@test', role: 'artist', is_active: true, telegram_linked: false, telegram_username: null, avatar_url: null, avatar_path: null, created_at: '2026-01-01T00:00:00Z' }
    await openPage(
      either(library(many(1)), (method, url) => {
        if (method === 'GET' && url.pathname === '/api/v1/admin/users') return json({ items: [ann], total: 1, page: 1, limit: 15 })
        if (method === 'PATCH' && url.pathname === '/api/v1/admin/samples/s0/author') return done()
        return undefined
      }),
    )
    await rowMenu(rows()[0]!, 'Сменить автора')
    await vi.waitFor(() => expect($('[data-testid="owner-dialog"]')?.textContent).toContain('Сменить автора сэмпла'))
    const field = $<HTMLInputElement>('[data-testid="owner-dialog"] input')!
    field.dispatchEvent(new FocusEvent('focus'))
    typeInto(field, ' ann ')
    await vi.waitFor(() => expect($('[data-testid="owner-results"]')?.textContent).toContain('ann@test'))
    expect(sent.find((r) => r.path.startsWith('/api/v1/admin/users'))!.path).toBe('/api/v1/admin/users?q=ann&page=1&limit=15')
    byText('annann@test', $('[data-testid="owner-results"]')!).click()
    const save = byText('Сохранить', $('[data-testid="owner-dialog"]')!) as HTMLButtonElement
    await vi.waitFor(() => expect(save.disabled).toBe(false))
    save.click()
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: Автор сэмпла обновлён'))
    expect(bodyOf('PATCH', '/api/v1/admin/samples/s0/author')).toEqual({ user_id: 'u-ann' })
    await vi.waitFor(() => expect(listLoads()).toHaveLength(2))
  })
})

describe('selection and bulk operations', () => {
  const check = (row: HTMLElement) => row.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click()

  it('"Все" selects the loaded samples only; the bulk delete goes one by one with pauses and progress', async () => {
    await openPage(either(library(many(25)), (method) => (method === 'DELETE' ? done() : undefined)))
    check(rows()[0]!)
    await vi.waitFor(() => expect($('[data-testid="selection-bar"]')!.textContent).toContain('1 выбрано'))
    byText('Все 20', $('[data-testid="selection-bar"]')!).click()
    await vi.waitFor(() => expect($('[data-testid="selection-bar"]')!.textContent).toContain('20 выбрано'))
    byText('Снять выбор').click()
    await vi.waitFor(() => expect($('[data-testid="selection-bar"]')).toBeNull())

    for (const row of rows().slice(0, 3)) check(row)
    await vi.waitFor(() => expect($('[data-testid="selection-bar"]')!.textContent).toContain('3 выбрано'))
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true)
    const button = $<HTMLButtonElement>('[data-testid="bulk-delete"]')!
    const seen = new Set<string>()
    const watcher = new MutationObserver(() => seen.add(button.textContent?.trim() ?? ''))
    watcher.observe(button, { subtree: true, characterData: true, childList: true })
    const started = performance.now()
    button.click()
    expect(confirm).toHaveBeenCalledWith('Удалить 3 сэмпла?')
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: Удалено 3 сэмпла'), { timeout: 3000 })
    watcher.disconnect()
    expect(performance.now() - started).toBeGreaterThanOrEqual(600)
    expect(['0/3', '1/3', '2/3', '3/3'].every((text) => seen.has(text))).toBe(true)
    expect(sent.filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual(['s0', 's1', 's2'].map((id) => `/api/v1/admin/samples/${id}`))
    await vi.waitFor(() => expect(listLoads()).toHaveLength(2))
    expect($('[data-testid="selection-bar"]')).toBeNull()
  })

  describe.each([
    {
      name: 'bulk delete',
      method: 'DELETE',
      run: () => {
        vi.spyOn(window, 'confirm').mockReturnValue(true)
        $('[data-testid="bulk-delete"]')!.click()
      },
      verb: 'Удалено',
    },
    {
      name: 'bulk type change',
      method: 'PATCH',
      run: async () => {
        byText('Тип…').click()
        await vi.waitFor(() => expect($('[data-testid="type-dialog"]')).toBeTruthy())
        $('[data-testid="bulk-type-apply"]')!.click()
      },
      verb: 'Обновлено',
    },
  ])('$name counts what the service did', ({ method, run, verb }) => {
    it.each([
      ['one refused: the count, the first reason, and the refused one stays selected', ['s1'], `err: ${verb} 2 из 3 сэмплов. Не удалось 1: in use`, ['s1']],
      ['all refused: nothing counted as done', ['s0', 's1', 's2'], `err: ${verb} 0 из 3 сэмплов. Не удалось 3: in use`, ['s0', 's1', 's2']],
      ['none refused: the success toast and an empty selection', [], `ok: ${verb} 3 сэмпла`, []],
    ])('%s', async (_case, refused, toast, stillSelected) => {
      await openPage(
        either(library(many(3)), (m, url) => {
          if (m !== method || !url.pathname.startsWith('/api/v1/admin/samples/')) return undefined
          if (refused.includes(url.pathname.split('/').pop()!)) return json({ detail: 'in use' }, 409)
          return m === 'DELETE' ? done() : json(sample('x'))
        }),
      )
      for (const row of rows()) check(row)
      await vi.waitFor(() => expect($('[data-testid="selection-bar"]')!.textContent).toContain('3 выбрано'))
      await run()
      await vi.waitFor(() => expect(shownToasts()).toEqual([toast]))
      await vi.waitFor(() => expect(listLoads()).toHaveLength(2))
      await vi.waitFor(() => expect(rows()).toHaveLength(3))
      const checked = () => rows().filter((row) => row.querySelector<HTMLInputElement>('input[type="checkbox"]')!.checked)
      await vi.waitFor(() => expect(checked().map((row) => row.dataset.assetItem)).toEqual(stillSelected))
    })
  })

  it('a deletion that gets no answer counts as failed, and the bar is usable again', async () => {
    await openPage(
      either(library(many(2)), (method, url) => {
        if (method !== 'DELETE') return undefined
        return url.pathname.endsWith('/s0') ? Promise.reject(new TypeError('Failed to fetch')) : done()
      }),
    )
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    for (const row of rows()) check(row)
    await vi.waitFor(() => expect($('[data-testid="selection-bar"]')!.textContent).toContain('2 выбрано'))
    $('[data-testid="bulk-delete"]')!.click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Удалено 1 из 2 сэмплов. Не удалось 1: Нет связи с сервером']))
    await vi.waitFor(() => expect($('[data-testid="selection-bar"]')!.textContent).toContain('1 выбрано'))
    const button = $<HTMLButtonElement>('[data-testid="bulk-delete"]')!
    expect([button.disabled, button.textContent?.trim()]).toEqual([false, 'Удалить'])
  })

  it('gives every selected sample one type with requests sent together', async () => {
    const gates: (() => void)[] = []
    await openPage(
      either(library(many(3)), (method, url) =>
        method === 'PATCH' && url.pathname.startsWith('/api/v1/admin/samples/')
          ? new Promise<Response>((resolve) => gates.push(() => resolve(json(sample('x')))))
          : undefined,
      ),
    )
    check(rows()[0]!)
    check(rows()[2]!)
    await vi.waitFor(() => expect($('[data-testid="selection-bar"]')).toBeTruthy())
    byText('Тип…').click()
    await vi.waitFor(() => expect($('[data-testid="type-dialog"]')?.textContent).toContain('Изменить тип (2 сэмпла)'))
    await userEvent.click($('[data-testid="bulk-type"]')!)
    await userEvent.click(page.getByRole('option', { name: 'Preset' }))
    $('[data-testid="bulk-type-apply"]')!.click()
    // Both requests are on their way before either answers.
    await vi.waitFor(() => expect(gates).toHaveLength(2))
    gates.forEach((open) => open())
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: Обновлено 2 сэмпла'))
    expect(sent.filter((r) => r.method === 'PATCH').map((r) => [r.path, JSON.parse(r.body)])).toEqual([
      ['/api/v1/admin/samples/s0', { sample_type: 'preset' }],
      ['/api/v1/admin/samples/s2', { sample_type: 'preset' }],
    ])
    await vi.waitFor(() => expect($('[data-testid="type-dialog"]')).toBeNull())
    expect($('[data-testid="selection-bar"]')).toBeNull()
  })
})
