import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { byText, clearToasts, done, holdAnswer, holdClock, json, mountAdminPage, pastEveryPause, settled, shownToasts, stubService, typeInto, type Route, type SentRequest } from '@/components/admin/test-support'
import { useSessionStore } from '@/stores/session'
import AdminUsersPage from './AdminUsersPage.vue'

const user = (id: string, extra: object = {}) => ({
  id,
  username: id,
  email: `${id}@example.test`,
  role: 'user',
  is_active: true,
  telegram_linked: false,
  telegram_username: null,
  avatar_url: null,
  avatar_path: null,
  created_at: '2026-03-05T10:00:00Z',
  ...extra,
})
const list = (items: unknown[], total: number, page = 1) => json({ items, total, page, limit: 20 })

let wrapper: VueWrapper | undefined
let sent: SentRequest[]
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)]
const listCalls = () => sent.filter((r) => r.method === 'GET').map((r) => r.path.replace('/api/v1/admin/users', ''))

async function openPage(route: Route) {
  sent = stubService(route)
  wrapper = await mountAdminPage(AdminUsersPage, '/admin/users')
  await vi.waitFor(() => expect(listCalls()).toHaveLength(1))
}

beforeEach(() => clearToasts())
afterEach(() => {
  vi.useRealTimers()
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
})

describe('users page', () => {
  it.each([
    [45, 'Стр. 1 из 3', ['‹', '1', '2', '3', '›'], '45 пользователей зарегистрировано'],
    [140, 'Стр. 1 из 7', ['‹', '1', '2', '3', '4', '5', '›'], '140 пользователей зарегистрировано'],
    [1, null, [], '1 пользователь зарегистрировано'],
    [3, null, [], '3 пользователя зарегистрировано'],
  ])('%i users: pager and count line', async (total, pagerText, buttons, countLine) => {
    await openPage(() => list([user('a')], total))
    await vi.waitFor(() => expect($('[data-testid="users-total"]')?.textContent).toBe(countLine))
    const pager = $('[data-testid="users-pager"]')
    if (pagerText === null) {
      expect(pager).toBeNull()
      return
    }
    expect(pager?.textContent).toContain(pagerText)
    expect([...pager!.querySelectorAll('button')].map((b) => b.textContent?.trim())).toEqual(buttons)
    expect(byText('‹', pager!).hasAttribute('disabled')).toBe(true)
  })

  it('reaches pages past the fifth with "›" and back to 1 with one request once the search pauses', async () => {
    await openPage((_m, url) => list([user(`u${url.searchParams.get('page')}`)], 140, Number(url.searchParams.get('page'))))
    const pager = () => $('[data-testid="users-pager"]')!
    await vi.waitFor(() => expect(pager()).not.toBeNull())
    byText('5', pager()).click()
    await vi.waitFor(() => expect(listCalls()).toHaveLength(2))
    byText('›', pager()).click()
    await vi.waitFor(() => expect(pager().textContent).toContain('Стр. 6 из 7'))
    byText('›', pager()).click()
    await vi.waitFor(() => expect(byText('›', pager()).hasAttribute('disabled')).toBe(true))

    const field = $('[data-testid="users-search"]')
    holdClock()
    typeInto(field, 'a')
    typeInto(field, 'an')
    typeInto(field, 'ann ')
    await pastEveryPause()
    await vi.waitFor(() => expect(pager().textContent).toContain('Стр. 1 из 7'))
    expect(listCalls()).toEqual([
      '?page=1&limit=20',
      '?page=5&limit=20',
      '?page=6&limit=20',
      '?page=7&limit=20',
      '?page=1&limit=20&q=ann%20',
    ])
  })

  it('shows avatars, role and status badges and the Telegram line', async () => {
    await openPage(() =>
      list(
        [
          user('linked', { telegram_linked: true, telegram_username: '@beat_maker', role: 'admin', avatar_path: 'linked.webp' }),
          user('nameless', { telegram_linked: true, role: 'wizard', is_active: false }),
          user('plain', { username: 'zoe' }),
        ],
        3,
      ),
    )
    await vi.waitFor(() => expect($$('[data-testid="user-row"]')).toHaveLength(3))
    const row = (id: string) => $(`[data-user-id="${id}"]`)!
    const link = row('linked').querySelector<HTMLAnchorElement>('[data-testid="telegram-line"] a')!
    expect([link.textContent, link.href, link.target, link.rel]).toEqual(['@beat_maker', 'https://t.me/beat_maker', '_blank', 'noopener noreferrer'])
    expect(row('linked').querySelector('img')?.getAttribute('src')).toBe('http://127.0.0.1:8787/storage/avatars/linked.webp')
    expect(row('linked').querySelector('[data-testid="role-badge"]')?.textContent?.trim()).toBe('Admin')
    expect(row('nameless').querySelector('[data-testid="telegram-line"]')?.textContent?.trim()).toBe('привязан')
    expect(row('nameless').querySelector('[data-testid="role-badge"]')?.textContent?.trim()).toBe('wizard')
    expect(row('nameless').textContent).toContain('ЗАБАНЕН')
    expect(row('nameless').textContent).toContain('Разбанить')
    expect(row('plain').querySelector('[data-testid="telegram-line"]')?.textContent?.trim()).toBe('—')
    expect(row('plain').querySelector('[data-testid="avatar-fallback"]')?.textContent?.trim()).toBe('ZO')
    expect(row('plain').textContent).toContain('АКТИВЕН')
    expect(row('plain').textContent).toContain('Mar 5, 2026')
  })

  it('changes a role in place, sends nothing for the same role and shows the old one after a refusal', async () => {
    let refuse = false
    await openPage((method) => (method === 'PATCH' ? (refuse ? json({ detail: 'Cannot demote yourself' }, 403) : done()) : list([user('ann', { role: 'artist' })], 1)))
    await vi.waitFor(() => expect($$('[data-testid="user-row"]')).toHaveLength(1))
    const choice = $<HTMLSelectElement>('[data-testid="role-choice"]')!
    const choose = (role: string) => {
      choice.value = role
      choice.dispatchEvent(new Event('change'))
    }
    const patches = () => sent.filter((r) => r.method === 'PATCH').map((r) => [r.path, JSON.parse(r.body)])

    choose('artist')
    expect(patches()).toEqual([])

    choose('moderator')
    await vi.waitFor(() => expect(shownToasts()).toEqual(['ok: Роль обновлена']))
    expect(patches()).toEqual([['/api/v1/admin/users/ann', { role: 'moderator' }]])
    expect($('[data-testid="role-badge"]')?.textContent?.trim()).toBe('Moderator')
    expect(listCalls()).toHaveLength(1)

    refuse = true
    choose('admin')
    await vi.waitFor(() => expect(shownToasts()).toContain('err: Cannot demote yourself'))
    expect(choice.value).toBe('moderator')
    expect($('[data-testid="role-badge"]')?.textContent?.trim()).toBe('Moderator')
  })

  it('bans and unbans without asking, then reloads the page', async () => {
    let active = true
    await openPage((method, _url, request) => {
      if (method !== 'PATCH') return list([user('ann', { is_active: active })], 1)
      return request.json().then((body: { is_active: boolean }) => {
        active = body.is_active
        return done()
      })
    })
    await vi.waitFor(() => expect($$('[data-testid="user-row"]')).toHaveLength(1))
    byText('Забанить', $('[data-testid="user-row"]')!).click()
    await vi.waitFor(() => expect($('[data-testid="user-row"]')?.textContent).toContain('ЗАБАНЕН'))
    expect(shownToasts()).toEqual(['ok: User banned'])
    byText('Разбанить', $('[data-testid="user-row"]')!).click()
    await vi.waitFor(() => expect($('[data-testid="user-row"]')?.textContent).toContain('АКТИВЕН'))
    expect(shownToasts()).toEqual(['ok: User banned', 'ok: User unbanned'])
    expect(sent.filter((r) => r.method === 'PATCH').map((r) => JSON.parse(r.body))).toEqual([{ is_active: false }, { is_active: true }])
    expect(listCalls()).toHaveLength(3)
  })

  it("leaves the administrator's own row without a ban or a role change; the other rows keep theirs", async () => {
    await openPage((method) => (method === 'GET' ? list([user('me', { role: 'admin' }), user('other')], 2) : done()))
    useSessionStore().user = user('me', { role: 'admin' }) as never
    await vi.waitFor(() => expect($$('[data-testid="user-row"]')).toHaveLength(2))
    const controls = (id: string) => {
      const row = $(`[data-user-id="${id}"]`)!
      return [row.querySelector<HTMLSelectElement>('[data-testid="role-choice"]')!.disabled, byText('Забанить', row).hasAttribute('disabled')]
    }
    await vi.waitFor(() => expect(controls('me')).toEqual([true, true]))
    expect(controls('other')).toEqual([false, false])
    byText('Забанить', $('[data-user-id="me"]')!).click()
    await settled()
    expect(sent.filter((r) => r.method === 'PATCH')).toEqual([])
  })

  it('sends one ban for two presses while the first is on its way', async () => {
    const { held, release } = holdAnswer()
    await openPage(async (method) => {
      if (method !== 'PATCH') return list([user('ann')], 1)
      await held
      return done()
    })
    await vi.waitFor(() => expect($$('[data-testid="user-row"]')).toHaveLength(1))
    const ban = byText('Забанить', $('[data-testid="user-row"]')!)
    ban.click()
    ban.click()
    await vi.waitFor(() => expect(sent.filter((r) => r.method === 'PATCH')).toHaveLength(1))
    await settled()
    release()
    await vi.waitFor(() => expect(listCalls()).toHaveLength(2))
    expect(shownToasts()).toEqual(['ok: User banned'])
    expect(sent.filter((r) => r.method === 'PATCH')).toHaveLength(1)
  })

  it('shows no rows of the previous search when a load fails, and says so', async () => {
    let fail = false
    await openPage(() => (fail ? json({ detail: 'Search is down' }, 503) : list([user('ann')], 1)))
    await vi.waitFor(() => expect($$('[data-testid="user-row"]')).toHaveLength(1))
    fail = true
    typeInto($('[data-testid="users-search"]'), 'x')
    await vi.waitFor(() => expect($('[data-testid="load-failed"]')?.textContent).toContain('Ошибка сервера'))
    expect($$('[data-testid="user-row"]')).toHaveLength(0)
    expect($('[data-testid="admin-users"]')?.textContent).not.toContain('Пользователи не найдены')
  })
})
