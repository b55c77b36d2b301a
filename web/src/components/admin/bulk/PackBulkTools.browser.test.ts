import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { userEvent } from 'vitest/browser'
import { nextTick } from 'vue'
import { byText, clearToasts, done, json, mountAdminPage, pressPointer, settled, shownToasts, stubService, typeInto, type Route, type SentRequest } from '@/components/admin/test-support'
import AdminPacksPage from '@/pages/admin/AdminPacksPage.vue'
import { PAGE_ANSWER_MS, shuffle } from './pack-tools'

interface Pack {
  id: string
  title: string
  description?: string | null
  created_at?: string
  created_by?: string
  creator?: { username: string } | null
}

const pack = (id: string, owner = 'u-ann', extra: Partial<Pack> = {}): Pack => ({ id, title: `Pack ${id}`, created_by: owner, ...extra })
const user = (id: string, username: string) => ({
  id,
  username,
  email: `${username}@test`,
  role: 'artist',
  is_active: true,
  telegram_linked: false,
  telegram_username: null,
  avatar_url: null,
  avatar_path: null,
  created_at: '2026-01-01T00:00:00Z',
})
const USERS = [user('u-ann', 'ann'), user('u-bob', 'bob'), user('u-cid', 'cid')]

/** The admin pack list over `all`, paged and searched as the service does it. */
function packList(all: Pack[], failPage?: number): Route {
  return (method, url) => {
    if (method !== 'GET' || url.pathname !== '/api/v1/admin/sample-packs') return undefined
    const pageNo = Number(url.searchParams.get('page'))
    const limit = Number(url.searchParams.get('limit'))
    if (pageNo === failPage && limit === 100) return json({ detail: 'list broke' }, 500)
    const q = url.searchParams.get('q')
    const matching = q ? all.filter((p) => p.title.includes(q)) : all
    return json({ items: matching.slice((pageNo - 1) * limit, pageNo * limit), total: matching.length, page: pageNo, limit })
  }
}
const usersRoute: Route = (method, url) => {
  if (method !== 'GET' || url.pathname !== '/api/v1/admin/users') return undefined
  const q = url.searchParams.get('q') ?? ''
  return json({ items: USERS.filter((u) => u.username.includes(q)), total: 3, page: 1, limit: 15 })
}
const either = (...routes: Route[]): Route => async (method, url, request) => {
  for (const route of routes) {
    const answer = await route(method, url, request)
    if (answer) return answer
  }
  return undefined
}

let wrapper: VueWrapper | undefined
let sent: SentRequest[]
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const bulkPages = () => sent.filter((r) => r.method === 'GET' && r.path.startsWith('/api/v1/admin/sample-packs?') && r.path.includes('limit=100')).map((r) => r.path)
const ownerChanges = () =>
  sent.filter((r) => r.method === 'PATCH' && r.path.endsWith('/author')).map((r) => [r.path.split('/')[5], JSON.parse(r.body).user_id as string])

/** Files handed to the browser: their name, type and text, caught at the object URL and the click. */
function catchSavedFiles() {
  const files: { name: string; type: string; text: Promise<string>; inPage: boolean }[] = []
  const blobs: Blob[] = []
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    blobs.push(blob as Blob)
    return `blob:test/${blobs.length}`
  })
  const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    const blob = blobs[Number(this.href.split('/').pop()) - 1]!
    files.push({ name: this.download, type: blob.type, text: blob.arrayBuffer().then((b) => new TextDecoder('utf-8', { ignoreBOM: true }).decode(b)), inPage: this.isConnected })
  })
  return { files, revoke }
}

async function openPage(route: Route) {
  sent = stubService(route)
  wrapper = await mountAdminPage(AdminPacksPage, '/admin/packs')
  await vi.waitFor(() => expect(sent.length).toBeGreaterThan(0))
}

beforeEach(() => clearToasts())
afterEach(() => {
  vi.useRealTimers()
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

const today = () => new Date().toISOString().slice(0, 10)

describe('CSV export', () => {
  it('pages through every pack that matches the search, 100 at a time, into one file', async () => {
    const all = Array.from({ length: 150 }, (_, i) => pack(`p${i}`, 'u-ann', { title: i === 3 ? 'Drums, "Vol" 1' : `Pack ${i}` }))
    await openPage(packList(all))
    const { files, revoke } = catchSavedFiles()
    typeInto($('[data-testid="packs-search"]'), 'Pack 1')
    // The status filter does not narrow the export.
    const status = $<HTMLSelectElement>('[data-testid="packs-status"]')!
    status.value = 'draft'
    status.dispatchEvent(new Event('change'))
    await nextTick()
    $('[data-testid="export-csv"]')!.click()
    await vi.waitFor(() => expect(files).toHaveLength(1))
    const matching = all.filter((p) => p.title.includes('Pack 1'))
    expect(bulkPages()).toEqual(['/api/v1/admin/sample-packs?page=1&limit=100&q=Pack%201'])
    expect(files[0]!.name).toBe(`packs-${today()}.csv`)
    expect(files[0]!.type).toBe('text/csv;charset=utf-8')
    expect(files[0]!.inPage).toBe(false)
    expect(revoke).toHaveBeenCalledWith('blob:test/1')
    const text = await files[0]!.text
    expect(text.startsWith('\uFEFFid,title,description,created_at,creator\r\n')).toBe(true)
    expect(text.split('\r\n')).toHaveLength(matching.length + 1)
    expect(shownToasts()).toContain(`ok: Выгружено ${matching.length} паков`)
  })

  it('follows the total over several pages, and an empty list still gives the header row', async () => {
    const all = Array.from({ length: 230 }, (_, i) => pack(`p${i}`))
    await openPage(packList(all))
    const { files } = catchSavedFiles()
    $('[data-testid="export-csv"]')!.click()
    await vi.waitFor(() => expect(files).toHaveLength(1))
    expect(bulkPages().map((p) => new URL(p, 'http://x').searchParams.get('page'))).toEqual(['1', '2', '3'])
    expect((await files[0]!.text).split('\r\n')).toHaveLength(231)

    wrapper!.unmount()
    clearToasts()
    await openPage(packList([]))
    const empty = catchSavedFiles()
    $('[data-testid="export-csv"]')!.click()
    await vi.waitFor(() => expect(empty.files).toHaveLength(1))
    expect(await empty.files[0]!.text).toBe('\uFEFFid,title,description,created_at,creator')
    expect(shownToasts()).toContain('ok: Выгружено 0 паков')
  })

  it('asks for up to three pages at once after the first, and writes them in the list\'s order', async () => {
    const all = Array.from({ length: 450 }, (_, i) => pack(`p${i}`))
    let releaseSecond!: () => void
    const secondHeld = new Promise<void>((resolve) => (releaseSecond = resolve))
    const list = packList(all)
    await openPage(async (method, url, request) => {
      if (url.searchParams.get('limit') === '100' && url.searchParams.get('page') === '2') await secondHeld
      return list(method, url, request)
    })
    const { files } = catchSavedFiles()
    $('[data-testid="export-csv"]')!.click()
    const pagesAsked = () => bulkPages().map((p) => new URL(p, 'http://x').searchParams.get('page'))
    await vi.waitFor(() => expect(pagesAsked()).toEqual(['1', '2', '3', '4']))
    // Page 5 waits for a place, which page 2 holds.
    await settled()
    expect(pagesAsked()).toEqual(['1', '2', '3', '4'])
    releaseSecond()
    await vi.waitFor(() => expect(files).toHaveLength(1))
    expect(pagesAsked()).toEqual(['1', '2', '3', '4', '5'])
    const ids = (await files[0]!.text).split('\r\n').slice(1).map((row) => row.split(',')[0])
    expect(ids).toEqual(all.map((p) => p.id))
  })

  it('a failed page shows its detail and saves nothing; the button works again', async () => {
    await openPage(packList(Array.from({ length: 120 }, (_, i) => pack(`p${i}`)), 2))
    const { files } = catchSavedFiles()
    const button = $<HTMLButtonElement>('[data-testid="export-csv"]')!
    button.click()
    await vi.waitFor(() => expect(shownToasts()).toContain('err: list broke'))
    expect(files).toHaveLength(0)
    await vi.waitFor(() => expect(button.disabled).toBe(false))
    expect(button.textContent).toContain('CSV')
  })

  it('says so when the list gets no answer at all, and saves nothing', async () => {
    await openPage((method, url) => {
      if (url.searchParams.get('limit') === '100') throw new TypeError('Failed to fetch')
      return packList([])(method, url, new Request(url))
    })
    const { files } = catchSavedFiles()
    const button = $<HTMLButtonElement>('[data-testid="export-csv"]')!
    button.click()
    await vi.waitFor(() => expect(shownToasts()).toContain('err: Нет связи с сервером'))
    expect(files).toHaveLength(0)
    await vi.waitFor(() => expect(button.disabled).toBe(false))
  })
  it('ends with "Нет связи с сервером" when a page never answers, on a fake clock', async () => {
    await openPage((method, url) => (url.searchParams.get('limit') === '100' ? new Promise<Response>(() => {}) : packList([])(method, url, new Request(url))))
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { files } = catchSavedFiles()
    const button = $<HTMLButtonElement>('[data-testid="export-csv"]')!
    button.click()
    // A fake clock's waitFor moves the clock: the page's request is looked for on the real one.
    await settled()
    expect([bulkPages().length, button.disabled]).toEqual([1, true])
    await vi.advanceTimersByTimeAsync(PAGE_ANSWER_MS - 1)
    expect(shownToasts()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Нет связи с сервером']))
    await vi.waitFor(() => expect(button.disabled).toBe(false))
    expect(files).toHaveLength(0)
  })
})

describe('re-tagging every pack', () => {
  it('asks first, then queues each pack in turn with the threshold, showing done/total', async () => {
    const all = Array.from({ length: 3 }, (_, i) => pack(`p${i}`))
    const gates: (() => void)[] = []
    await openPage(
      either(packList(all), (method, url) => {
        if (method !== 'POST' || !url.pathname.endsWith('/tags/recalculate')) return undefined
        // The second pack fails: the run counts it as done and goes on.
        const answer = url.pathname.includes('/p1/') ? json({ detail: 'busy' }, 409) : done()
        return new Promise<Response>((resolve) => gates.push(() => resolve(answer)))
      }),
    )
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValue(true)
    const slider = $<HTMLInputElement>('[data-testid="retag-threshold"]')!
    const button = $<HTMLButtonElement>('[data-testid="retag-all-button"]')!
    button.click()
    expect(confirm).toHaveBeenLastCalledWith('Пересчитать теги у всех паков? Порог: 0.35')
    expect(bulkPages()).toEqual([])

    typeInto(slider, '0.5')
    button.click()
    expect(confirm).toHaveBeenLastCalledWith('Пересчитать теги у всех паков? Порог: 0.50')
    for (const expected of ['0/3', '1/3', '2/3']) {
      await vi.waitFor(() => expect(gates).toHaveLength(Number(expected[0]) + 1))
      expect(button.textContent?.trim()).toBe(expected)
      expect(button.disabled && slider.disabled).toBe(true)
      gates.at(-1)!()
    }
    // The refused pack is counted apart, with the service's reason.
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Пересчёт запущен для 2 паков (порог 0.50). Отклонено 1 пак: busy']))
    const retags = sent.filter((r) => r.path.includes('/tags/recalculate')).map((r) => r.path)
    expect(retags).toEqual(['p0', 'p1', 'p2'].map((id) => `/api/v1/admin/sample-packs/${id}/tags/recalculate?global_thresh=0.5`))
    await vi.waitFor(() => expect(button.disabled).toBe(false))
    expect(button.textContent).toContain('Пересчитать теги')
  })

  it('every pack refused: none counted as queued', async () => {
    await openPage(
      either(packList([pack('p0'), pack('p1')]), (method, url) =>
        method === 'POST' && url.pathname.endsWith('/tags/recalculate') ? json({ detail: 'worker offline' }, 503) : undefined,
      ),
    )
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    $('[data-testid="retag-all-button"]')!.click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Пересчёт запущен для 0 паков (порог 0.35). Отклонено 2 пака: worker offline']))
  })

  it('a listing that fails on a later page re-tags the packs listed before it', async () => {
    await openPage(either(packList(Array.from({ length: 150 }, (_, i) => pack(`p${i}`)), 2), (method, url) =>
      method === 'POST' && url.pathname.endsWith('/tags/recalculate') ? done() : undefined,
    ))
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    $('[data-testid="retag-all-button"]')!.click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['ok: Пересчёт запущен для 100 паков (порог 0.35)']))
    expect(bulkPages().map((p) => new URL(p, 'http://x').searchParams.get('page'))).toEqual(['1', '2'])
    expect(sent.filter((r) => r.path.includes('/tags/recalculate'))).toHaveLength(100)
  })

  it('with no pack at all says so at the default threshold', async () => {
    await openPage(packList([]))
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    $('[data-testid="retag-all-button"]')!.click()
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: Пересчёт запущен для 0 паков (порог 0.35)'))
  })
})

describe('redistribution', () => {
  async function pickUser(picker: HTMLElement, name: string) {
    const field = picker.querySelector('input[placeholder]')!
    field.dispatchEvent(new FocusEvent('focus'))
    typeInto(field, name)
    await vi.waitFor(() => expect(picker.querySelector('[data-testid="user-results"]')?.textContent).toContain(`${name}@test`))
    const entry = [...picker.querySelectorAll<HTMLElement>('[data-testid="user-results"] button')].find((b) => b.textContent?.includes(`${name}@test`))!
    await pressPointer(entry)
    entry.click()
    await vi.waitFor(() => expect(picker.querySelector('[data-testid="user-results"]')).toBeNull())
  }
  const dialog = () => $('[data-testid="redistribution-dialog"]')!
  const runButton = () => $<HTMLButtonElement>('[data-testid="run-redistribution"]')!
  const hint = () => $('[data-testid="redistribution-hint"]')!.textContent?.trim()

  async function openDialog() {
    $('[data-testid="open-redistribution"]')!.click()
    await vi.waitFor(() => expect(dialog()).toBeTruthy())
  }

  it('picks a user from the keyboard: Tab to a result, Enter picks it, and the focus goes back to the field', async () => {
    await openPage(either(packList([]), usersRoute))
    await openDialog()
    const picker = $('[data-testid="sources"]')!
    const field = picker.querySelector<HTMLInputElement>('input[placeholder]')!
    await userEvent.click(field)
    await userEvent.keyboard('ann')
    await vi.waitFor(() => expect(picker.querySelector('[data-testid="user-results"]')?.textContent).toContain('ann@test'))
    await userEvent.tab()
    expect(document.activeElement?.textContent).toContain('ann@test')
    await userEvent.keyboard('{Enter}')
    await vi.waitFor(() => expect([...picker.querySelectorAll('[data-testid="picked-user"]')].map((chip) => chip.textContent?.trim())).toEqual(['ann']))
    expect(document.activeElement).toBe(field)
  })

  it('needs a source and two recipients; the sources count as recipients while the box is ticked', async () => {
    await openPage(either(packList([]), usersRoute))
    await openDialog()
    expect(runButton().disabled).toBe(true)
    await pickUser($('[data-testid="sources"]')!, 'ann')
    // One source, the sources as recipients: one recipient only.
    expect(runButton().disabled).toBe(true)
    expect(hint()).toBe('Добавьте минимум 1 источник (и минимум 2 получателя)')

    $<HTMLInputElement>('[data-testid="same-as-sources"]')!.click()
    await vi.waitFor(() => expect($('[data-testid="recipients"] input[placeholder="Найти получателя..."]')).toBeTruthy())
    await pickUser($('[data-testid="recipients"]')!, 'bob')
    await pickUser($('[data-testid="recipients"]')!, 'cid')
    expect(runButton().disabled).toBe(false)
    // Nothing is missing any more, so the hint counts instead of asking for more.
    expect(hint()).toBe('Источники: 1 · Получатели: 2')

    // A picked user is not offered again in the same picker.
    const recipientsField = $('[data-testid="recipients"] input[placeholder]')!
    recipientsField.dispatchEvent(new FocusEvent('focus'))
    typeInto(recipientsField, 'b')
    await vi.waitFor(() => expect(sent.filter((r) => r.path.startsWith('/api/v1/admin/users?q=b&'))).toHaveLength(1))
    // The spinner goes in the same change that lands the answer.
    await vi.waitFor(() => expect($('[data-testid="recipients"] .animate-spin')).toBeNull())
    expect($('[data-testid="recipients"] [data-testid="user-results"]')).toBeNull()
    expect(sent.find((r) => r.path.startsWith('/api/v1/admin/users?'))!.path).toBe('/api/v1/admin/users?q=ann&page=1&limit=15')
  })

  it('hands the shuffled packs of the sources to the recipients in turn, then reloads the grid', async () => {
    const all = [pack('a1'), pack('x1', 'u-zed'), pack('a2'), pack('b1', 'u-bob'), pack('a3'), pack('b2', 'u-bob')]
    await openPage(
      either(packList(all), usersRoute, (method, url) => (method === 'PATCH' && url.pathname.endsWith('/author') ? done() : undefined)),
    )
    await openDialog()
    await pickUser($('[data-testid="sources"]')!, 'ann')
    await pickUser($('[data-testid="sources"]')!, 'bob')
    expect(hint()).toBe('Источники: 2 · Получатели: 2')
    byText('Посчитать', dialog()).click()
    await vi.waitFor(() => expect($('[data-testid="preview"]')!.textContent).toContain('Всего паков у источников: 5'))

    const gridLoads = () => sent.filter((r) => r.path.startsWith('/api/v1/admin/sample-packs?page=1&limit=20')).length
    const before = gridLoads()
    runButton().click()
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: 5 ок · 0 ошибок · всего 5'))
    const changes = ownerChanges()
    expect(changes.map(([id]) => id).sort()).toEqual(['a1', 'a2', 'a3', 'b1', 'b2'])
    // Round robin in the order picked: positions 0, 2, 4 to ann, 1 and 3 to bob.
    expect(changes.map(([, to]) => to)).toEqual(['u-ann', 'u-bob', 'u-ann', 'u-bob', 'u-ann'])
    expect($('[data-testid="redistribution-result"]')!.textContent).toContain('Результат: 5 ок · 0 ошибок')
    expect($('[data-testid="redistribution-result"]')!.textContent).not.toContain('скачать ошибки JSON')
    await vi.waitFor(() => expect(gridLoads()).toBe(before + 1))

    // Opening again forgets the sources but keeps the result.
    byText('Отмена', dialog()).click()
    await vi.waitFor(() => expect($('[data-testid="redistribution-dialog"]')).toBeNull())
    await openDialog()
    expect($('[data-testid="sources"] [data-testid="picked-user"]')).toBeNull()
    expect($('[data-testid="redistribution-result"]')).toBeTruthy()
  })

  it('counts failures, keeps going, and saves them as a JSON report', async () => {
    const all = Array.from({ length: 10 }, (_, i) => pack(`p${i}`))
    await openPage(
      either(packList(all), usersRoute, (method, url) => {
        if (method !== 'PATCH' || !url.pathname.endsWith('/author')) return undefined
        if (url.pathname.includes('/p3/')) return json({ detail: 'user banned' }, 422)
        if (url.pathname.includes('/p7/')) return json({ message: 'odd body' }, 500)
        return done()
      }),
    )
    const { files } = catchSavedFiles()
    await openDialog()
    $<HTMLInputElement>('[data-testid="same-as-sources"]')!.click()
    await vi.waitFor(() => expect($('[data-testid="recipients"] input')).toBeTruthy())
    await pickUser($('[data-testid="sources"]')!, 'ann')
    await pickUser($('[data-testid="recipients"]')!, 'bob')
    await pickUser($('[data-testid="recipients"]')!, 'cid')
    runButton().click()
    await vi.waitFor(() => expect(shownToasts()).toContain('err: 8 ок · 2 ошибок · всего 10'))
    byText('скачать ошибки JSON', dialog()).click()
    await vi.waitFor(() => expect(files).toHaveLength(1))
    expect(files[0]!.name).toBe(`packs-redistribution-errors-${today()}.json`)
    expect(files[0]!.type).toBe('application/json;charset=utf-8')
    const text = await files[0]!.text
    expect(text).toContain('\n  {\n    "pack_id"')
    const report = JSON.parse(text) as Record<string, unknown>[]
    const toOf = (id: string) => ownerChanges().find(([pack]) => pack === id)![1]
    expect(report.sort((a, b) => String(a.pack_id).localeCompare(String(b.pack_id)))).toEqual([
      { pack_id: 'p3', title: 'Pack p3', from_user_id: 'u-ann', to_user_id: toOf('p3'), error: 'user banned' },
      { pack_id: 'p7', title: 'Pack p7', from_user_id: 'u-ann', to_user_id: toOf('p7'), error: '{"message":"odd body"}' },
    ])
  })

  it('stops after the change on its way and says how far it got', async () => {
    const all = Array.from({ length: 10 }, (_, i) => pack(`p${i}`))
    const gates: (() => void)[] = []
    await openPage(
      either(packList(all), usersRoute, (method, url) =>
        method === 'PATCH' && url.pathname.endsWith('/author') ? new Promise<Response>((resolve) => gates.push(() => resolve(done()))) : undefined,
      ),
    )
    await openDialog()
    $<HTMLInputElement>('[data-testid="same-as-sources"]')!.click()
    await vi.waitFor(() => expect($('[data-testid="recipients"] input')).toBeTruthy())
    await pickUser($('[data-testid="sources"]')!, 'ann')
    await pickUser($('[data-testid="recipients"]')!, 'bob')
    await pickUser($('[data-testid="recipients"]')!, 'cid')
    runButton().click()
    for (let n = 1; n <= 3; n++) {
      await vi.waitFor(() => expect(gates).toHaveLength(n))
      gates.at(-1)!()
    }
    await vi.waitFor(() => expect(gates).toHaveLength(4))
    expect($('[data-testid="redistribution-progress"]')!.textContent?.trim()).toBe('3 / 10 паков...')
    byText('Остановить', dialog()).click()
    gates.at(-1)!()
    await vi.waitFor(() => expect(shownToasts()).toContain('err: Остановлено: 4/10'))
    expect(ownerChanges()).toHaveLength(4)
  })

  it('after a pick, typing another name in the still focused field shows its results', async () => {
    await openPage(either(packList([]), usersRoute))
    await openDialog()
    const sources = $('[data-testid="sources"]')!
    await pickUser(sources, 'ann')
    typeInto(sources.querySelector('input[placeholder]'), 'bob')
    await vi.waitFor(() => expect(sources.querySelector('[data-testid="user-results"]')?.textContent).toContain('bob@test'))
  })

  it('takes the second press of a double click on "Перераспределить" as no press on the "Остановить" that appeared under it', async () => {
    const all = Array.from({ length: 3 }, (_, i) => pack(`p${i}`))
    let release!: () => void
    const held = new Promise<void>((resolve) => (release = resolve))
    await openPage(
      either(packList(all), usersRoute, async (method, url) => {
        if (method !== 'PATCH' || !url.pathname.endsWith('/author')) return undefined
        await held
        return done()
      }),
    )
    await openDialog()
    await pickUser($('[data-testid="sources"]')!, 'ann')
    await pickUser($('[data-testid="sources"]')!, 'bob')
    runButton().dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }))
    await vi.waitFor(() => expect(byText('Остановить', dialog())).toBeTruthy())
    byText('Остановить', dialog()).dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }))
    release()
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: 3 ок · 0 ошибок · всего 3'))
    expect(ownerChanges()).toHaveLength(3)
  })

  it('keeps the recipients\' search text and results from one opening of the dialog to the next', async () => {
    await openPage(either(packList([]), usersRoute))
    await openDialog()
    $<HTMLInputElement>('[data-testid="same-as-sources"]')!.click()
    const field = () => $<HTMLInputElement>('[data-testid="recipients"] input[placeholder="Найти получателя..."]')
    await vi.waitFor(() => expect(field()).toBeTruthy())
    field()!.dispatchEvent(new FocusEvent('focus'))
    typeInto(field(), 'b')
    await vi.waitFor(() => expect($('[data-testid="recipients"] [data-testid="user-results"]')?.textContent).toContain('bob@test'))
    const searches = sent.filter((r) => r.path.startsWith('/api/v1/admin/users?')).length

    byText('Отмена', dialog()).click()
    await vi.waitFor(() => expect($('[data-testid="redistribution-dialog"]')).toBeNull())
    await openDialog()
    expect(field()!.value).toBe('b')
    field()!.dispatchEvent(new FocusEvent('focus'))
    await vi.waitFor(() => expect($('[data-testid="recipients"] [data-testid="user-results"]')?.textContent).toContain('bob@test'))
    expect(sent.filter((r) => r.path.startsWith('/api/v1/admin/users?'))).toHaveLength(searches)
  })

  it.each([
    ['over every page of the list', undefined, 70, ['1', '2', '3']],
    // Page 3 is asked for ahead, while page 2 is on its way; its packs are not counted.
    ['up to a page that fails', 2, 34, ['1', '2', '3']],
  ])('counts the packs of the sources %s', async (_name, failPage, count, pages) => {
    // 210 packs over three pages of 100; ann owns every third one.
    const all = Array.from({ length: 210 }, (_, i) => pack(`p${i}`, i % 3 === 0 ? 'u-ann' : 'u-zed'))
    await openPage(either(packList(all, failPage), usersRoute))
    await openDialog()
    await pickUser($('[data-testid="sources"]')!, 'ann')
    byText('Посчитать', dialog()).click()
    await vi.waitFor(() => expect($('[data-testid="preview"]')!.textContent).toContain(`Всего паков у источников: ${count}`))
    expect(bulkPages().map((p) => new URL(p, 'http://x').searchParams.get('page'))).toEqual(pages)
  })

  it('without packs of the sources says so and changes nothing', async () => {
    await openPage(either(packList([pack('x', 'u-zed')]), usersRoute))
    await openDialog()
    await pickUser($('[data-testid="sources"]')!, 'ann')
    await pickUser($('[data-testid="sources"]')!, 'bob')
    runButton().click()
    await vi.waitFor(() => expect(shownToasts()).toContain('err: У выбранных пользователей нет паков'))
    expect(ownerChanges()).toEqual([])
    expect(runButton().disabled).toBe(false)
  })
})

describe('shuffle', () => {
  it('swaps each position from the last down with one drawn at or below it', () => {
    const draws = [0.99, 0, 0.5]
    // i = 3 draws 3, i = 2 draws 0, i = 1 draws 1.
    expect(shuffle(['a', 'b', 'c', 'd'], () => draws.shift()!)).toEqual(['c', 'b', 'a', 'd'])
  })
})
