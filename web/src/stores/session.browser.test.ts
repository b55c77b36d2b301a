import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient, clearTokens, getAccessToken, NO_ANSWER_TEXT, setTokens } from '@/api'
import type * as tokenStore from '@/api/tokens'
import { isCacheValid, pollTelegramAuth, registerAccessRecheck, setCache, useSessionStore, type ProfileRecord } from './session'

type Answer = Response | Error | Promise<Response>

const realSetTimeout = globalThis.setTimeout
/** Moves the fake clock on in poll-sized steps, letting the page's real tasks (reading answers) run between. */
async function runFor(ms: number, until: Promise<unknown>, step = 2000) {
  let settled = false
  void until.finally(() => (settled = true)).catch(() => {})
  for (let elapsed = 0; elapsed < ms && !settled; elapsed += step) {
    await vi.advanceTimersByTimeAsync(step)
    await new Promise((resolve) => realSetTimeout(resolve, 0))
  }
}
type Route = (method: string, path: string, request: Request) => Answer | undefined

const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } })

const profile = (role = 'user'): ProfileRecord =>
  ({ username: 'someone', email: 'a@b.test', role, avatar_url: 'u', avatar_path: 'p', created_at: '2026-01-01T00:00:00Z' }) as ProfileRecord

/** Stands in for the service: `route` answers each call; the calls are recorded as "METHOD /path?query". */
function service(route: Route) {
  const calls: string[] = []
  vi.stubGlobal('fetch', async (input: Request | string, init?: RequestInit) => {
    const request = input instanceof Request ? input : new Request(input, init)
    const url = new URL(request.url)
    calls.push(`${request.method} ${url.pathname}${url.search}`)
    const answer = route(request.method, url.pathname, request) ?? json({ detail: 'unexpected' }, 500)
    if (answer instanceof Error) throw answer
    return answer
  })
  return calls
}

beforeEach(async () => {
  setActivePinia(createPinia())
  await clearTokens()
  localStorage.clear()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('account-link flow', () => {
  const tokenAnswer = { deep_link: 'https://t.me/tarvel_auth_bot?start=s1', session_token: 's1', expires_in: 21 }
  const authorized = { status: 'authorized', tokens: { access_token: 'tg-access', refresh_token: 'tg-refresh' } }

  // Each entry answers one status poll; polls after the list answer "pending".
  it.each([
    ['"authorized" with tokens after waiting', [{ status: 'pending' }, { status: 'linked' }, authorized], true, 3],
    ['a failed call, then "authorized"', [new TypeError('Failed to fetch'), authorized], true, 2],
    ['an error answer, then "authorized"', [json({ detail: 'x' }, 500), authorized], true, 2],
    ['"not_found"', [{ status: 'not_found' }], false, 1],
    ['"expired"', [{ status: 'pending' }, { status: 'expired' }], false, 2],
    ['"authorized" without tokens, then the expiry', [{ status: 'authorized' }], false, 10],
    ['only "pending" until the expiry', [], false, 10],
  ])('%s', async (_case, answers, expected, polls) => {
    vi.useFakeTimers()
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const statuses = [...answers]
    const calls = service((method, path) => {
      if (path === '/api/v1/auth/telegram-auth-token') return json(tokenAnswer)
      if (path === '/api/v1/users/me') return json(profile())
      if (path !== '/api/v1/auth/telegram-auth-status') return undefined
      const next = statuses.shift() ?? { status: 'pending' }
      return next instanceof Response || next instanceof Error ? next : json(next)
    })
    await setTokens('before', 'before-refresh')
    const store = useSessionStore()

    const flow = store.startTelegramLinkFlow()
    await runFor(tokenAnswer.expires_in * 1000 + 10_000, flow)

    await expect(flow).resolves.toBe(expected)
    await vi.advanceTimersByTimeAsync(10_000) // polling has stopped
    expect(open).toHaveBeenCalledWith(tokenAnswer.deep_link, '_blank', 'noopener,noreferrer')
    expect(calls.filter((c) => c === 'GET /api/v1/auth/telegram-auth-status?session_token=s1')).toHaveLength(polls)
    expect(getAccessToken()).toBe(expected ? 'tg-access' : 'before')
    expect(store.user).toEqual(expected ? profile() : null)
  })

  it('answers false without opening anything when the service gives no link token', async () => {
    const open = vi.spyOn(window, 'open')
    service((_m, path) => (path === '/api/v1/auth/telegram-auth-token' ? json({ session_token: 's1' }) : undefined))
    await expect(useSessionStore().startTelegramLinkFlow()).resolves.toBe(false)
    expect(open).not.toHaveBeenCalled()
  })
})

describe('sign-in polling', () => {
  it.each([
    ['goes on through "pending", "not_found" and failures, and answers "linked"', [{ status: 'pending' }, new TypeError('offline'), { status: 'not_found' }, { status: 'linked', telegram_linked_account_id: 'L1' }], { status: 'linked', telegram_linked_account_id: 'L1' }, 4],
    ['answers "expired"', [{ status: 'expired' }], { status: 'expired' }, 1],
    ['gives up after 300 polls', [], null, 300],
  ])('%s', async (_case, answers, expected, polls) => {
    vi.useFakeTimers()
    const statuses: unknown[] = [...answers]
    const calls = service(() => {
      const next = statuses.shift() ?? { status: 'pending' }
      return next instanceof Error ? next : json(next)
    })

    const outcome = pollTelegramAuth('s2')
    await vi.advanceTimersByTimeAsync(1999)
    expect(calls).toHaveLength(0)
    await runFor(300 * 2000 + 2000, outcome)

    await expect(outcome).resolves.toEqual(expected)
    expect(calls).toHaveLength(polls)
  })
})

describe('sign-in and registration', () => {
  it.each([
    ['login answered 500', (s: ReturnType<typeof useSessionStore>) => s.login('a@b.test', 'pw'), json({ detail: 'boom' }, 500), 'Неверный email или пароль'],
    ['registration answered 409', (s: ReturnType<typeof useSessionStore>) => s.register('a@b.test', 'pw', 'name'), json({ detail: 'taken' }, 409), 'Ошибка регистрации'],
    ['registration answered 201 without a body', (s: ReturnType<typeof useSessionStore>) => s.register('a@b.test', 'pw', 'name'), new Response(null, { status: 201 }), 'Ошибка регистрации'],
  ])('%s answers false with the fixed text and holds no token', async (_case, action, answer, text) => {
    service(() => answer)
    const store = useSessionStore()
    await expect(action(store)).resolves.toBe(false)
    expect([store.error, store.isLoading, getAccessToken()]).toEqual([text, false, null])
  })

  it('a sign-in that gets no answer rejects, and leaves no busy flag but an error text', async () => {
    service(() => new TypeError('Failed to fetch'))
    const store = useSessionStore()
    await expect(store.login('a@b.test', 'pw')).rejects.toThrow('Failed to fetch')
    expect([store.isLoading, store.error]).toEqual([false, NO_ANSWER_TEXT])
  })

  it('reports the sign-in only once the sealed session is written, so a reload right after keeps it', async () => {
    const calls = service((method, path) =>
      path === '/api/v1/auth/signin' ? json({ access_token: 'a1', refresh_token: 'r1' }) : path === '/api/v1/users/me' ? json(profile()) : undefined,
    )
    let release = () => {}
    const sealing = new Promise<void>((resolve) => (release = resolve))
    const encrypt = crypto.subtle.encrypt.bind(crypto.subtle)
    const held = vi.spyOn(crypto.subtle, 'encrypt').mockImplementation(async (...args) => {
      await sealing
      return encrypt(...args)
    })
    const store = useSessionStore()
    let ended = false
    const signingIn = store.login('a@b.test', 'pw').finally(() => (ended = true))
    await vi.waitFor(() => expect(held).toHaveBeenCalled())
    // A sign-in that went on without the seal would have asked for the profile by now.
    expect(calls).toEqual(['POST /api/v1/auth/signin'])
    expect(ended).toBe(false)
    release()
    await expect(signingIn).resolves.toBe(true)
    expect(store.loggedIn).toBe(true)
  })

  it('signs in, loads and caches the profile', async () => {
    const calls = service((method, path) =>
      path === '/api/v1/auth/signin' ? json({ access_token: 'a1', refresh_token: 'r1' }) : path === '/api/v1/users/me' ? json(profile('artist')) : undefined,
    )
    const store = useSessionStore()
    await expect(store.login('a@b.test', 'pw')).resolves.toBe(true)
    expect(calls).toEqual(['POST /api/v1/auth/signin', 'GET /api/v1/users/me'])
    expect([store.loggedIn, store.isArtist, store.isAdmin, isCacheValid()]).toEqual([true, true, false, true])
  })
})

describe('session state', () => {
  it.each([
    ['logout', (s: ReturnType<typeof useSessionStore>) => s.logout()],
    ['tokens cleared elsewhere (a refused renewal)', () => void clearTokens()],
  ])('%s drops the user and the cached profile with the tokens', async (_case, signOut) => {
    await setTokens('a1', 'r1')
    setCache(profile('admin'))
    const store = useSessionStore()
    store.user = profile('admin')

    signOut(store)

    expect([store.user, store.hasToken, isCacheValid()]).toEqual([null, false, false])
  })

  it('a reload without a token fills the user from a valid cache while staying signed out', async () => {
    setCache(profile('partner'))
    const store = useSessionStore()
    await store.init()
    expect([store.user?.role, store.loggedIn, store.isInitialized]).toEqual(['partner', false, true])
  })

  it.each([
    ['answered 204', new Response(null, { status: 204 }), true, null],
    ['answered 404 without a body', new Response(null, { status: 404, headers: { 'Content-Length': '0' } }), false, 'u'],
  ])('deleteAvatar %s', async (_case, answer, expected, avatarUrl) => {
    await setTokens('a1', 'r1')
    service(() => answer)
    const store = useSessionStore()
    store.user = profile()
    await expect(store.deleteAvatar()).resolves.toBe(expected)
    expect(store.user?.avatar_url).toBe(avatarUrl)
  })

  it('uploadAvatar puts the bytes straight to storage without the bearer token, then hands over the key', async () => {
    await setTokens('a1', 'r1')
    const puts: [string | null, string | null, string][] = []
    const calls = service((method, path, request) => {
      if (path === '/api/v1/users/me/avatar/upload-url') return json({ upload_url: 'https://storage.test/up/1', object_key: 'avatars/1.webp' })
      if (method === 'PUT') {
        puts.push([request.headers.get('Authorization'), request.headers.get('Content-Type'), request.url])
        return new Response(null, { status: 200 })
      }
      if (path === '/api/v1/users/me/avatar') return json({ ...profile(), avatar_path: 'avatars/1.webp' })
      return undefined
    })
    const store = useSessionStore()

    await expect(store.uploadAvatar(new File(['webp'], 'a.webp', { type: 'image/webp' }))).resolves.toBe(true)

    expect(calls).toEqual(['POST /api/v1/users/me/avatar/upload-url', 'PUT /up/1', 'POST /api/v1/users/me/avatar'])
    expect(puts).toEqual([[null, 'image/webp', 'https://storage.test/up/1']])
    expect(store.user?.avatar_path).toBe('avatars/1.webp')
  })

  it('markFavorite changes the sample in both lists and nothing else', () => {
    const store = useSessionStore()
    const sample = (id: string) => ({ id, is_favorite: true }) as (typeof store.favorites)[number]
    store.favorites = [sample('s7'), sample('s8')]
    store.downloads = [sample('s7')]
    store.markFavorite('s7', false)
    expect([...store.favorites, ...store.downloads].map((s) => s.is_favorite)).toEqual([false, true, false])
  })

  it('an account list replaces with page 1 and appends later pages', async () => {
    await setTokens('a1', 'r1')
    service((_m, _p, request) => {
      const page = Number(new URL(request.url).searchParams.get('page'))
      return json({ items: [{ id: `s${page}` }], total: 41, page, limit: 20, total_pages: 3 })
    })
    const store = useSessionStore()
    const list = store.accountList('favorites')
    await list.load(null)
    await list.loadMore()
    expect([store.favorites.map((s) => s.id), list.page.value, list.total.value]).toEqual([['s1', 's2'], 2, 41])
    await list.load(null)
    expect(store.favorites.map((s) => s.id)).toEqual(['s1'])
  })
})

/** An answer the test holds back until it calls `release`. */
function held<T>(value: T) {
  let release = () => {}
  const answer = new Promise<T>((resolve) => (release = () => resolve(value)))
  return { answer, release }
}

let windows = 0
/** The token store of another window of the origin. */
async function otherWindow(): Promise<typeof tokenStore> {
  windows += 1
  return (await import(/* @vite-ignore */ `../api/tokens.ts?window=${windows}`)) as typeof tokenStore
}

const bearerOf = (request: Request) => request.headers.get('Authorization')?.replace('Bearer ', '')

describe('the end of a session', () => {
  type Store = ReturnType<typeof useSessionStore>
  const sample = { id: 's1', is_favorite: true } as Store['favorites'][number]

  // The answer was asked for by the admin's session and lands after it ended.
  it.each([
    ['the profile, after sign-out', '/api/v1/users/me', (s: Store) => s.loadProfile(), (s: Store) => s.logout()],
    ['the profile, after another user signed in', '/api/v1/users/me', (s: Store) => s.loadProfile(), () => void setTokens('next', 'next-refresh')],
    ['the favourites, after sign-out', '/api/v1/users/me/favorites', (s: Store) => s.accountList('favorites').load(null), (s: Store) => s.logout()],
    ['a new user name, after another user signed in', '/api/v1/users/me', (s: Store) => s.updateUsername('renamed'), () => void setTokens('next', 'next-refresh')],
  ])('drops %s', async (_case, path, ask, end) => {
    await setTokens('admin', 'admin-refresh')
    const late = held(json({ ...profile('admin'), items: [sample], total: 1, page: 1 }))
    service((_method, called, request) => {
      if (bearerOf(request) === 'admin' && called === path) return late.answer
      return json({ detail: 'not now' }, 503)
    })
    const store = useSessionStore()

    const asking = ask(store)
    end(store)
    late.release()
    await asking

    expect([store.user, store.favorites, isCacheValid()]).toEqual([null, [], false])
  })

  it.each([
    ['signs out', (other: typeof tokenStore) => other.clearTokens(), null],
    ['signs another user in', (other: typeof tokenStore) => other.setTokens('next', 'next-refresh'), 'next@b.test'],
  ])('another window that %s empties everything of the previous user here, then the page is decided anew', async (_case, change, email) => {
    await setTokens('admin', 'admin-refresh')
    const other = await otherWindow()
    await other.loadTokens()
    service((_method, path, request) => (path === '/api/v1/users/me' && bearerOf(request) === 'next' ? json({ ...profile(), email: 'next@b.test' }) : undefined))
    const recheck = vi.fn()
    registerAccessRecheck(recheck)
    const store = useSessionStore()
    setCache(profile('admin'))
    Object.assign(store, { user: profile('admin'), favorites: [sample], downloads: [sample] })

    await change(other)

    await vi.waitFor(() => expect(recheck).toHaveBeenCalledTimes(1))
    expect(store.user?.email ?? null).toBe(email)
    expect([store.favorites, store.downloads, store.accountList('favorites').total.value]).toEqual([[], [], 0])
    expect(isCacheValid()).toBe(email !== null)
  })

  it.each([
    ['sign-out', (s: Store) => s.logout(), null],
    ['another user signing in', () => void setTokens('next', 'next-refresh'), 'next'],
  ])('a Telegram link ends at %s: its call in flight is cancelled and its answer changes nobody', async (_case, end, access) => {
    vi.useFakeTimers()
    vi.spyOn(window, 'open').mockReturnValue(null)
    const signals: AbortSignal[] = []
    const late = held(json({ status: 'authorized', tokens: { access_token: 'linked', refresh_token: 'linked-refresh' } }))
    const calls = service((_method, path, request) => {
      if (path === '/api/v1/auth/telegram-auth-token') return json({ deep_link: 'https://t.me/bot?start=s1', session_token: 's1' })
      if (path !== '/api/v1/auth/telegram-auth-status') return undefined
      signals.push(request.signal)
      return late.answer
    })
    await setTokens('before', 'before-refresh')
    const store = useSessionStore()

    const flow = store.startTelegramLinkFlow()
    await vi.waitFor(() => expect(signals).toHaveLength(1))
    end(store)
    late.release()

    await expect(flow).resolves.toBe(false)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(signals.map((signal) => signal.aborted)).toEqual([true])
    expect(calls.filter((call) => call.includes('telegram-auth-status'))).toHaveLength(1)
    expect(getAccessToken()).toBe(access)
  })

  it('a password sign-in answered after another window signed someone in changes nothing', async () => {
    const other = await otherWindow()
    await other.loadTokens()
    const late = held(json({ access_token: 'mine', refresh_token: 'mine-refresh' }))
    service((_method, path) => (path === '/api/v1/auth/signin' ? late.answer : json(profile())))
    const store = useSessionStore()

    const signingIn = store.login('a@b.test', 'pw')
    await other.setTokens('theirs', 'theirs-refresh')
    await vi.waitFor(() => expect(getAccessToken()).toBe('theirs'))
    late.release()

    await expect(signingIn).resolves.toBe(false)
    expect(getAccessToken()).toBe('theirs')
  })
})

describe('a refusal for the role', () => {
  it.each([
    ['a refusal for the role reloads the profile and has the page decided anew', { detail: 'The admin role is required' }, ['GET /api/v1/admin/users', 'GET /api/v1/users/me'], 1],
    ['a download refusal does not', { detail: { code: 'telegram_not_linked' } }, ['GET /api/v1/admin/users'], 0],
  ])('%s', async (_case, refusal, expected, rechecks) => {
    await setTokens('access', 'refresh')
    const calls = service((_method, path) => (path === '/api/v1/users/me' ? json(profile('user')) : json(refusal, 403)))
    const recheck = vi.fn()
    registerAccessRecheck(recheck)
    const store = useSessionStore()
    store.user = profile('admin')

    await apiClient.GET('/api/v1/admin/users')

    await vi.waitFor(() => expect(recheck).toHaveBeenCalledTimes(rechecks))
    await vi.waitFor(() => expect(calls).toEqual(expected))
    expect(store.isAdmin).toBe(rechecks === 0)
  })
})
