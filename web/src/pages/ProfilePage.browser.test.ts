import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { clearTokens } from '@/api'
import { done, fetchesMade, json, stubService, typeInto, type Route, type SentRequest } from '@/components/admin/test-support'
import { deferred, mountSignedIn, pageOf, profile, samples } from '@/components/account/test-support'
import { useSessionStore, type ProfileRecord } from '@/stores/session'
import ProfilePage from './ProfilePage.vue'

let wrapper: VueWrapper | undefined
const $ = <T extends HTMLElement = HTMLElement>(testId: string) => document.querySelector<T>(`[data-testid="${testId}"]`)
const text = (testId: string) => $(testId)?.textContent?.trim().replace(/\s+/g, ' ') ?? null
const byLabel = (label: string) => [...document.querySelectorAll('button')].find((button) => button.textContent?.trim() === label)
const rows = () => document.querySelectorAll('[data-asset-item]')
const lists = (method: string, url: URL) =>
  method === 'GET' && url.pathname.startsWith('/api/v1/users/me/') ? pageOf([], 1, 0) : undefined

/** Mounts the profile with lists that answer empty pages, and `route` for every other call. */
async function open(route: Route = () => undefined, user?: ProfileRecord): Promise<SentRequest[]> {
  const sent = stubService((method, url, request) => lists(method, url) ?? route(method, url, request))
  wrapper = await mountSignedIn(ProfilePage, user)
  return sent
}

const calls = (sent: SentRequest[], method: string) => sent.filter((request) => request.method === method)

beforeEach(async () => {
  localStorage.clear()
  await clearTokens()
  window.scrollTo(0, 0)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
})

describe('profile card', () => {
  it('shows the initials, e-mail, sign-up month and the Telegram button of an unlinked user', async () => {
    await open()
    expect(text('avatar')).toBe('DE')
    expect(text('username')).toBe('demo_user')
    expect(text('email')).toBe('user@tarvel.example')
    expect(text('member-since')).toBe(`С нами с ${new Date('2026-01-15T10:00:00Z').toLocaleDateString('ru-RU', { month: 'long', year: 'numeric' })}`)
    expect(text('telegram-link')).toBe('Привязать Telegram')
    expect(byLabel('Добавить фото')).toBeDefined()
    expect(byLabel('Удалить фото')).toBeUndefined()
  })

  it('shows the linked state, and nothing of Telegram without a token', async () => {
    await open(undefined, profile({ telegram_linked: true, created_at: undefined }))
    expect(text('telegram-linked')).toBe('Telegram привязан')
    expect(text('member-since')).toBe('С нами с')
    await clearTokens()
    await vi.waitFor(() => expect($('telegram-linked')).toBeNull())
    expect($('telegram-link')).toBeNull()
  })

  it('the link button waits for the flow and comes back when it fails', async () => {
    const token = deferred<Response>()
    await open((method, url) => (url.pathname === '/api/v1/auth/telegram-auth-token' ? token.promise : undefined))
    $('telegram-link')!.click()
    await vi.waitFor(() => expect(text('telegram-link')).toBe('Ожидаем привязку…'))
    expect($<HTMLButtonElement>('telegram-link')!.disabled).toBe(true)
    token.resolve(json({ detail: 'no bot' }, 503))
    await vi.waitFor(() => expect(text('telegram-link')).toBe('Привязать Telegram'))
    expect($<HTMLButtonElement>('telegram-link')!.disabled).toBe(false)
  })
})

describe('user name', () => {
  async function edit(typed: string) {
    $('username-edit')!.click()
    await vi.waitFor(() => expect($('username-input')).not.toBeNull())
    expect($<HTMLInputElement>('username-input')!.value).toBe('demo_user')
    typeInto($('username-input'), typed)
  }
  const press = (key: string) => $('username-input')!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))

  it('keeps the editor open and sends nothing for a blank name', async () => {
    await open()
    await edit('   ')
    press('Enter')
    $('username-save')!.click()
    // A save sends its request at once, so none made by now is none at all.
    expect(fetchesMade().filter((call) => call.startsWith('PATCH '))).toEqual([])
    await nextTick()
    expect($('username-editor')).not.toBeNull()
    expect($<HTMLButtonElement>('username-save')!.disabled).toBe(false)
  })

  it.each([
    ['Escape', () => press('Escape')],
    ['the cancel button', () => $('username-cancel')!.click()],
  ])('%s discards the edit', async (_name, discard) => {
    const sent = await open()
    await edit('other')
    discard()
    await vi.waitFor(() => expect($('username-editor')).toBeNull())
    expect(text('username')).toBe('demo_user')
    expect(calls(sent, 'PATCH')).toHaveLength(0)
  })

  it('saves the trimmed name, the confirm button disabled meanwhile, and shows the answered profile', async () => {
    const answer = deferred<Response>()
    const sent = await open((method) => (method === 'PATCH' ? answer.promise : undefined))
    await edit('  new_name  ')
    press('Enter')
    await vi.waitFor(() => expect($<HTMLButtonElement>('username-save')!.disabled).toBe(true))
    await vi.waitFor(() => expect(calls(sent, 'PATCH').map((request) => JSON.parse(request.body))).toEqual([{ username: 'new_name' }]))
    answer.resolve(json(profile({ username: 'new_name' })))
    await vi.waitFor(() => expect(text('username')).toBe('new_name'))
    expect($('username-editor')).toBeNull()
  })

  it.each([
    ['a refusal of the service', () => json({ detail: 'The user name must not be empty' }, 400)],
    ['no answer at all', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('closes the editor after %s and keeps the old name', async (_name, answer) => {
    await open((method) => (method === 'PATCH' ? answer() : undefined))
    await edit('taken')
    $('username-save')!.click()
    await vi.waitFor(() => expect($('username-editor')).toBeNull())
    expect(text('username')).toBe('demo_user')
    expect(useSessionStore().user?.username).toBe('demo_user')
  })
})

describe('avatar', () => {
  const STORAGE = 'http://storage.test/avatars/k1'

  function choose(file: File) {
    const input = $<HTMLInputElement>('avatar-file')!
    const files = new DataTransfer()
    files.items.add(file)
    input.files = files.files
    input.dispatchEvent(new Event('change'))
  }

  it('uploads a chosen picture straight to storage, busy until done, then offers to change or delete it', async () => {
    const stored = deferred<Response>()
    const sent = await open((method, url) => {
      if (url.pathname === '/api/v1/users/me/avatar/upload-url') return json({ upload_url: STORAGE, object_key: 'k1' })
      if (url.href === STORAGE) return stored.promise
      if (method === 'POST' && url.pathname === '/api/v1/users/me/avatar') return json(profile({ avatar_url: 'http://storage.test/a.png', avatar_path: 'k1' }))
      if (method === 'DELETE') return done()
      return undefined
    })
    choose(new File(['png'], 'me.png', { type: 'image/png' }))
    await vi.waitFor(() => expect($('avatar-busy')).not.toBeNull())
    stored.resolve(new Response(null, { status: 200 }))
    await vi.waitFor(() => expect(byLabel('Сменить фото')).toBeDefined())
    expect($('avatar-busy')).toBeNull()
    const put = sent.find((request) => request.method === 'PUT')!
    expect([put.contentType, put.authorization, put.bytes]).toEqual(['image/png', null, 3])
    expect(JSON.parse(sent.at(-1)!.body)).toEqual({ object_key: 'k1' })

    byLabel('Удалить фото')!.click()
    await vi.waitFor(() => expect(byLabel('Добавить фото')).toBeDefined())
    expect(text('avatar')).toBe('DE')
  })

  it.each([
    ['a refused upload', (stored: ReturnType<typeof deferred<Response>>) => stored.resolve(new Response(null, { status: 403 }))],
    ['no answer from storage', (stored: ReturnType<typeof deferred<Response>>) => stored.reject(new TypeError('Failed to fetch'))],
  ])('after %s ends busy silently and keeps the initials', async (_name, settle) => {
    const stored = deferred<Response>()
    const sent = await open((method, url) => {
      if (url.pathname === '/api/v1/users/me/avatar/upload-url') return json({ upload_url: STORAGE, object_key: 'k1' })
      if (url.href === STORAGE) return stored.promise
      return undefined
    })
    choose(new File(['png'], 'me.png', { type: 'image/png' }))
    await vi.waitFor(() => expect($('avatar-busy')).not.toBeNull())
    // Settled only once the upload has asked for it: a rejection nobody awaits yet is unhandled.
    await vi.waitFor(() => expect(calls(sent, 'PUT')).toHaveLength(1))
    settle(stored)
    await vi.waitFor(() => expect($('avatar-busy')).toBeNull())
    expect(text('avatar')).toBe('DE')
    expect(byLabel('Добавить фото')).toBeDefined()
  })
})

describe('tabs', () => {
  it('asks for both first pages at once; each tab loads, shows its total and pages on its own', async () => {
    const downloadsPage = deferred<Response>()
    const favouritesPage = deferred<Response>()
    const sent = stubService((_method, url) => {
      const page = Number(url.searchParams.get('page'))
      if (url.pathname.endsWith('/downloads')) return page === 1 ? downloadsPage.promise : pageOf(samples('d', 3, 21), page, 23)
      return favouritesPage.promise
    })
    wrapper = await mountSignedIn(ProfilePage)
    await vi.waitFor(() => expect(sent).toHaveLength(2))
    expect(sent.map((request) => request.path).sort()).toEqual([
      '/api/v1/users/me/downloads?page=1&limit=20',
      '/api/v1/users/me/favorites?page=1&limit=20',
    ])
    expect($('tab-downloads')!.getAttribute('aria-selected')).toBe('true')
    expect($('list-loading')).not.toBeNull()
    expect(document.querySelectorAll('[data-testid="tab-total"]')).toHaveLength(0)

    favouritesPage.resolve(pageOf([], 1, 0))
    await vi.waitFor(() => expect(text('tab-favorites')).toBe('Избранное 0'))
    expect(text('tab-downloads')).toBe('Загрузки')
    $('tab-favorites')!.click()
    await vi.waitFor(() => expect(text('list-empty')).toBe('Нет избранных семплов'))

    $('tab-downloads')!.click()
    await vi.waitFor(() => expect($('list-loading')).not.toBeNull())
    downloadsPage.resolve(pageOf(samples('d', 20), 1, 23))
    await vi.waitFor(() => expect(rows()).toHaveLength(20))
    expect(text('tab-downloads')).toBe('Загрузки 23')
    document.querySelector('[data-testid="asset-table"] > :last-child')!.scrollIntoView()
    await vi.waitFor(() => expect(rows()).toHaveLength(23))
    expect(sent.at(-1)!.path).toBe('/api/v1/users/me/downloads?page=2&limit=20')
  })

  it('a failed first page says why in each tab, never "nothing yet", and shows no total', async () => {
    stubService((_method, url) => (url.pathname.endsWith('/downloads') ? json({ detail: 'down' }, 500) : Promise.reject(new TypeError('Failed to fetch'))))
    wrapper = await mountSignedIn(ProfilePage)
    await vi.waitFor(() => expect($('load-failed')?.textContent).toContain('Ошибка сервера'))
    $('tab-favorites')!.click()
    await vi.waitFor(() => expect($('load-failed')?.textContent).toContain('Нет связи с сервером'))
    expect([$('list-empty'), document.querySelectorAll('[data-testid="tab-total"]').length]).toEqual([null, 0])
  })
})
