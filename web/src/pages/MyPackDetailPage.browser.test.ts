import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { userEvent } from 'vitest/browser'
import { done, json } from '@/components/admin/test-support'
import { audioTitleFromFileName } from '@/components/artist/own-pack'
import { chooseFiles, fakeService, mountPage, requests, sample, typeInto, wavFile, type FakeService } from '@/components/wizard/test-support'
import { settings } from '@/config'
import MyPackDetailPage from './MyPackDetailPage.vue'

let wrapper: VueWrapper | undefined
let service: FakeService
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)]
const text = (selector: string) => $(selector)?.textContent?.trim()
const click = (selector: string) => $<HTMLButtonElement>(selector)!.click()
const bodyOf = (entry: { body: string }) => JSON.parse(entry.body)

interface Pack {
  id: string
  title: string
  description: string | null
  cover_url: string | null
  cover_path: string | null
  moderation_status?: string
  telegram_channel: string | null
  samples: ReturnType<typeof sample>[]
}

let stored: Pack
const ownPack = (extra: Partial<Pack> = {}): Pack => ({
  id: 'p1',
  title: 'Stored title',
  description: null,
  cover_url: null,
  cover_path: 'covers/old.webp',
  moderation_status: 'draft',
  telegram_channel: '@stored',
  samples: [],
  ...extra,
})

/** The pack endpoints over `stored`; the rest is the shared fake service. */
function servePack(checkAnswer: () => Response = () => json({ can_verify: true, channel_normalized: '@stored' })) {
  service.hook = async (method, url, request) => {
    const path = url.pathname
    if (path === '/api/v1/me/packs/p1' && method === 'GET') return json(stored)
    if (path === '/api/v1/me/packs/p1' && method === 'PATCH') return json({ ...stored, ...(await request.json()) })
    if (path === '/api/v1/me/packs/p1/stats') return json({ total_downloads: 12 })
    if (path === '/api/v1/me/packs/p1/submit') {
      stored = { ...stored, moderation_status: 'pending' }
      return done()
    }
    if (path === '/api/v1/me/telegram/check-channel') return checkAnswer()
    return undefined
  }
}

async function openPack() {
  ;({ wrapper } = await mountPage(MyPackDetailPage, '/me/packs/:id', '/me/packs/p1'))
  await vi.waitFor(() => expect($('[data-testid="my-pack-loading"]')).toBeNull())
}

beforeEach(() => {
  service = fakeService()
  stored = ownPack()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
})

describe('own pack page views', () => {
  it.each([
    ['draft', 'form'],
    ['rejected', 'form'],
    ['pending', 'summary'],
    ['approved', 'summary'],
    [undefined, 'summary'],
  ])('a pack with the status %s shows the %s', async (status, view) => {
    stored = ownPack({ moderation_status: status })
    servePack()
    await openPack()
    expect($(`[data-testid="my-pack-${view}"]`)).not.toBeNull()
    expect($('[data-testid="add-samples"]') !== null).toBe(view === 'form')
    if (view === 'summary') expect(text('[data-testid="my-pack-status"]')).toBe(status === 'pending' ? 'На модерации' : status === 'approved' ? 'Одобрен' : 'Черновик')
  })

  it('shows an approved pack with its catalogue link and download count, without the desktop download in a browser', async () => {
    stored = ownPack({ moderation_status: 'approved' })
    servePack()
    await openPack()
    await vi.waitFor(() => expect(text('[data-testid="my-pack-downloads"]')).toBe('Скачиваний: 12'))
    expect($('[data-testid="open-in-catalogue"]')).not.toBeNull()
    expect($('[data-testid="download-pack"]')).toBeNull()
  })

  it('shows "Пак не найден" when the pack does not load', async () => {
    service.hook = (_m, url) => (url.pathname === '/api/v1/me/packs/p1' ? json({ detail: 'Not found' }, 404) : undefined)
    await openPack()
    expect(text('[data-testid="my-pack-missing"]')).toContain('Пак не найден')
    expect(requests(service, 'GET', '/api/v1/me/packs/p1/stats')).toHaveLength(0)
  })
})

describe('own pack page edits', () => {
  it('saves trimmed fields with the new cover key and shows the saved pack', async () => {
    servePack()
    await openPack()
    expect($<HTMLInputElement>('[data-testid="own-pack-channel"]')!.value).toBe('@stored')
    expect($<HTMLInputElement>('[data-testid="own-pack-channel"]')!.placeholder).toBe(`@channel или ${settings.telegram_profile_base_url}…`)
    typeInto($('[data-testid="own-pack-title"]'), '  New title ')
    typeInto($('[data-testid="own-pack-description"]'), '   ')
    typeInto($('[data-testid="own-pack-channel"]'), '')
    chooseFiles($('[data-testid="own-pack-cover"]'), [new File(['png'], 'c.png', { type: 'image/png' })])
    click('[data-testid="save-pack"]')
    await vi.waitFor(() => expect(requests(service, 'PATCH', '/api/v1/me/packs/p1')).toHaveLength(1))
    expect(bodyOf(requests(service, 'PATCH', '/api/v1/me/packs/p1')[0]!)).toEqual({
      title: 'New title',
      description: null,
      cover_path: 'key-1',
      telegram_channel: null,
    })
    // Sent as chosen: no conversion.
    expect(service.stored.get('key-1')).toEqual({ type: 'image/png', bytes: 3 })
  })

  it('keeps the old cover key when the storage refuses the new cover', async () => {
    servePack()
    const packHook = service.hook!
    service.hook = (method, url, request) => (method === 'PUT' ? new Response(null, { status: 403 }) : packHook(method, url, request))
    await openPack()
    chooseFiles($('[data-testid="own-pack-cover"]'), [new File(['png'], 'c.png', { type: 'image/png' })])
    click('[data-testid="save-pack"]')
    await vi.waitFor(() => expect(requests(service, 'PATCH', '/api/v1/me/packs/p1')).toHaveLength(1))
    expect(bodyOf(requests(service, 'PATCH', '/api/v1/me/packs/p1')[0]!).cover_path).toBe('covers/old.webp')
  })

  it.each([
    [() => json({ can_verify: false, reason: 'Канал закрыт' }), 'Канал закрыт'],
    [() => json({ can_verify: false }), `Добавьте бота ${settings.pack_check_bot_username} администратором в канал`],
    [() => json({}, 500), 'Ошибка проверки канала'],
    [() => json({ detail: 'Bad channel' }, 422), 'Bad channel'],
  ])('sends no submission when the channel check says no: %#', async (answer, reason) => {
    servePack(answer)
    await openPack()
    click('[data-testid="submit-pack"]')
    await vi.waitFor(() => expect(text('[data-testid="channel-result"]')).toBe(reason))
    expect(requests(service, 'POST', '/api/v1/me/packs/p1/submit')).toHaveLength(0)
  })

  it('submits after a good check, reloads into the read-only pending view and drops the unsaved edits', async () => {
    servePack()
    await openPack()
    typeInto($('[data-testid="own-pack-channel"]'), '@typed')
    click('[data-testid="submit-pack"]')
    await vi.waitFor(() => expect($('[data-testid="my-pack-summary"]')).not.toBeNull())
    expect(requests(service, 'GET', '/api/v1/me/telegram/check-channel')[0]!.path).toBe('/api/v1/me/telegram/check-channel?channel=%40typed')
    expect(requests(service, 'POST', '/api/v1/me/packs/p1/submit')).toHaveLength(1)
    expect(text('[data-testid="my-pack-status"]')).toBe('На модерации')
  })

  it('submits at once with an empty channel field', async () => {
    stored = ownPack({ telegram_channel: null, moderation_status: 'rejected' })
    servePack()
    await openPack()
    click('[data-testid="submit-pack"]')
    await vi.waitFor(() => expect(requests(service, 'POST', '/api/v1/me/packs/p1/submit')).toHaveLength(1))
    expect(requests(service, 'GET', '/api/v1/me/telegram/check-channel')).toHaveLength(0)
  })

  it('shows the button check and clears it on the next edit', async () => {
    servePack(() => json({ can_verify: true, channel_normalized: '@norm' }))
    await openPack()
    click('[data-testid="check-channel"]')
    await vi.waitFor(() => expect(text('[data-testid="channel-result"]')).toBe('Бот может проверять подписку (@norm)'))
    typeInto($('[data-testid="own-pack-channel"]'), '@other')
    await vi.waitFor(() => expect($('[data-testid="channel-result"]')).toBeNull())
  })
})

describe('own pack page, guarded actions', () => {
  it('saves nothing on Enter in the title field, and checks the channel on Enter in the channel field', async () => {
    servePack()
    await openPack()
    // Real key presses: only those make a browser submit a form.
    for (const field of ['own-pack-title', 'own-pack-channel']) {
      $(`[data-testid="${field}"]`)!.focus()
      await userEvent.keyboard('{Enter}')
    }
    await vi.waitFor(() => expect(text('[data-testid="channel-result"]')).toBe('Бот может проверять подписку (@stored)'))
    expect(requests(service, 'GET', '/api/v1/me/telegram/check-channel')).toHaveLength(1)
    expect(requests(service, 'PATCH', '/api/v1/me/packs/p1')).toHaveLength(0)
  })

  it('holds "На модерацию" from the first click, through the channel check, so that one submission goes out', async () => {
    let release!: () => void
    const checked = new Promise<void>((resolve) => (release = resolve))
    servePack()
    const packHook = service.hook!
    service.hook = async (method, url, request) => {
      if (url.pathname === '/api/v1/me/telegram/check-channel') await checked
      return packHook(method, url, request)
    }
    await openPack()
    const submit = $<HTMLButtonElement>('[data-testid="submit-pack"]')!
    submit.click()
    submit.click()
    await vi.waitFor(() => expect(requests(service, 'GET', '/api/v1/me/telegram/check-channel')).toHaveLength(1))
    await vi.waitFor(() => expect(submit.disabled).toBe(true))
    submit.click()
    release()
    await vi.waitFor(() => expect($('[data-testid="my-pack-summary"]')).not.toBeNull())
    expect(requests(service, 'GET', '/api/v1/me/telegram/check-channel')).toHaveLength(1)
    expect(requests(service, 'POST', '/api/v1/me/packs/p1/submit')).toHaveLength(1)
  })

  it('forgets the chosen files in their inputs after a save and after an upload', async () => {
    servePack()
    await openPack()
    const fileIn = (testId: string) => $<HTMLInputElement>(`[data-testid="${testId}"]`)!
    chooseFiles(fileIn('own-pack-cover'), [new File(['png'], 'c.png', { type: 'image/png' })])
    click('[data-testid="save-pack"]')
    await vi.waitFor(() => expect(requests(service, 'PATCH', '/api/v1/me/packs/p1')).toHaveLength(1))
    await vi.waitFor(() => expect(fileIn('own-pack-cover').files).toHaveLength(0))
    chooseFiles(fileIn('own-sample-file'), [wavFile('kick.wav')])
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="upload-sample"]')!.disabled).toBe(false))
    click('[data-testid="upload-sample"]')
    await vi.waitFor(() => expect(requests(service, 'POST', '/api/v1/me/packs/p1/samples')).toHaveLength(1))
    await vi.waitFor(() => expect(fileIn('own-sample-file').files).toHaveLength(0))
    expect($('[data-testid="upload-sample-error"]')).toBeNull()
  })

  it.each([
    ['the upload address, with a detail', '/api/v1/me/samples/upload-url', () => json({ detail: 'Лимит загрузок' }, 429), 'Лимит загрузок'],
    ['the upload address', '/api/v1/me/samples/upload-url', () => json({}, 500), 'Ошибка получения URL'],
    ['the storage', 'PUT', () => new Response(null, { status: 403 }), 'S3: 403'],
    ['the sample, with a detail', '/api/v1/me/samples', () => json({ detail: 'Файл повреждён' }, 422), 'Файл повреждён'],
    ['the pack', '/api/v1/me/packs/p1/samples', () => json({}, 500), 'Ошибка добавления в пак'],
    ['the network', '/api/v1/me/samples/upload-url', () => Promise.reject(new TypeError('Failed to fetch')), 'Нет связи с сервером'],
  ])('says why an upload failed at %s, and keeps the file and title', async (_, where, answer, reason) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    servePack()
    const packHook = service.hook!
    service.hook = (method, url, request) =>
      (where === 'PUT' ? method === 'PUT' : method === 'POST' && url.pathname === where) ? answer() : packHook(method, url, request)
    await openPack()
    chooseFiles($('[data-testid="own-sample-file"]'), [wavFile('loop.wav')])
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="upload-sample"]')!.disabled).toBe(false))
    click('[data-testid="upload-sample"]')
    await vi.waitFor(() => expect(text('[data-testid="upload-sample-error"]')).toBe(reason))
    expect($<HTMLInputElement>('[data-testid="own-sample-title"]')!.value).toBe('loop')
    expect($<HTMLInputElement>('[data-testid="own-sample-file"]')!.files).toHaveLength(1)
    expect($<HTMLButtonElement>('[data-testid="upload-sample"]')!.disabled).toBe(false)
  })
})

describe('own pack page, adding samples', () => {
  it.each([
    ['loop.final.wav', 'loop.final'],
    ['.wav', '.wav'],
    ['kick', 'kick'],
    ['name.', 'name.'],
  ])('a chosen file named %s suggests the title %s', (name, title) => expect(audioTitleFromFileName(name)).toBe(title))

  it('uploads a chosen file once with the typed title and adds it to the pack; a title typed first stays', async () => {
    servePack()
    await openPack()
    const upload = $<HTMLButtonElement>('[data-testid="upload-sample"]')!
    expect(upload.disabled).toBe(true)
    typeInto($('[data-testid="own-sample-title"]'), 'My Kick')
    chooseFiles($('[data-testid="own-sample-file"]'), [wavFile('kick.final.wav')])
    await vi.waitFor(() => expect(upload.disabled).toBe(false))
    expect($<HTMLInputElement>('[data-testid="own-sample-title"]')!.value).toBe('My Kick')
    upload.click()
    await vi.waitFor(() => expect(requests(service, 'POST', '/api/v1/me/packs/p1/samples')).toHaveLength(1))
    const create = requests(service, 'POST', '/api/v1/me/samples').find((entry) => entry.path === '/api/v1/me/samples')!
    expect(bodyOf(create)).toEqual({
      title: 'My Kick',
      file_path: 'key-1',
      sample_type: 'loop',
      detect_key: true,
      tag_with_quorvane: false,
      quorvane_global_thresh: 0.35,
    })
    expect(bodyOf(requests(service, 'POST', '/api/v1/me/packs/p1/samples')[0]!)).toEqual({ sample_ids: ['sample-1'] })
    await vi.waitFor(() => expect($<HTMLInputElement>('[data-testid="own-sample-title"]')!.value).toBe(''))
    // The pack's list loads again.
    await vi.waitFor(() => expect(requests(service, 'GET', '/api/v1/me/samples?').filter((entry) => entry.path.includes('pack_id=p1')).length).toBeGreaterThan(1))
  })

  it('stops at a refused upload address and keeps the file and title', async () => {
    servePack()
    const packHook = service.hook!
    service.hook = (method, url, request) => (url.pathname.endsWith('/upload-url') ? json({}, 500) : packHook(method, url, request))
    await openPack()
    chooseFiles($('[data-testid="own-sample-file"]'), [wavFile('loop.final.wav')])
    await vi.waitFor(() => expect($<HTMLInputElement>('[data-testid="own-sample-title"]')!.value).toBe('loop.final'))
    click('[data-testid="upload-sample"]')
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="upload-sample"]')!.disabled).toBe(false))
    expect(requests(service, 'POST', '/api/v1/me/samples').filter((entry) => entry.path === '/api/v1/me/samples')).toHaveLength(0)
    expect($<HTMLInputElement>('[data-testid="own-sample-title"]')!.value).toBe('loop.final')
  })

  it('adds the ticked own samples in ticking order, and loads the own list once unless it came back empty', async () => {
    servePack()
    let own = [] as ReturnType<typeof sample>[]
    const packHook = service.hook!
    service.hook = (method, url, request) =>
      url.pathname === '/api/v1/me/samples' && !url.searchParams.has('pack_id')
        ? json({ items: own, total: own.length, page: 1, limit: 100, total_pages: 1 })
        : packHook(method, url, request)
    await openPack()
    const ownCalls = () => requests(service, 'GET', '/api/v1/me/samples?limit=100')
    click('[data-testid="show-own-samples"]')
    await vi.waitFor(() => expect(ownCalls()).toHaveLength(1))
    own = [sample('a', { sample_type: 'one_shot' }), sample('b'), sample('c')]
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="show-own-samples"]')!.disabled).toBe(false))
    click('[data-testid="show-own-samples"]')
    await vi.waitFor(() => expect($$('[data-testid="own-sample"]')).toHaveLength(3))
    expect($$('[data-testid="own-sample"]')[0]!.textContent).toContain('one_shot')
    click('[data-testid="show-own-samples"]')
    expect(ownCalls()).toHaveLength(2)

    expect($('[data-testid="add-selected"]')).toBeNull()
    const boxes = $$('[data-testid="own-sample"] input')
    boxes[2]!.click()
    boxes[0]!.click()
    await vi.waitFor(() => expect(text('[data-testid="add-selected"]')).toBe('Добавить выбранные (2)'))
    click('[data-testid="add-selected"]')
    await vi.waitFor(() => expect(requests(service, 'POST', '/api/v1/me/packs/p1/samples')).toHaveLength(1))
    expect(bodyOf(requests(service, 'POST', '/api/v1/me/packs/p1/samples')[0]!)).toEqual({ sample_ids: ['c', 'a'] })
    await vi.waitFor(() => expect($('[data-testid="add-selected"]')).toBeNull())
  })
})
