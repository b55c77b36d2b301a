import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router'
import { apiClient, clearTokens, sessionChangesHeard, setTokens } from '@/api'
import type * as tokenStore from '@/api/tokens'
import { setCache, useSessionStore, type ProfileRecord } from '@/stores/session'
import { installNavigationHooks, openToAnyone, registerDockPlayerReset } from './hooks'
import { routes } from './routes'

const analytics = { counterId: '4242', campaignTag: 'tg', goal: 'campaign_visit' }

function profile(role: string): ProfileRecord {
  return { username: 'someone', email: 'someone@example.test', role, avatar_url: null, avatar_path: null, created_at: '2026-01-01T00:00:00Z' } as ProfileRecord
}

const NoPage = defineComponent({ render: () => null })

// The routes with a blank page each: what the guard decides comes from the records alone, so no
// navigation waits for a page's modules to be fetched and compiled (minutes on a busy machine).
function withoutPages(records: readonly RouteRecordRaw[]): RouteRecordRaw[] {
  return records.map((record) => ({
    ...record,
    ...('component' in record && record.component ? { component: NoPage } : {}),
    ...(record.children ? { children: withoutPages(record.children) } : {}),
  }) as RouteRecordRaw)
}

function makeRouter(extra: RouteRecordRaw[] = []) {
  const router = createRouter({ history: createMemoryHistory(), routes: [...withoutPages(routes), ...extra] })
  installNavigationHooks(router, analytics)
  return router
}

/** Signs in (or out) as a user whose profile has already loaded; role null: no profile. */
async function session(token: boolean, role: string | null) {
  if (token) await setTokens('access', 'refresh')
  const store = useSessionStore()
  store.user = role === null ? null : profile(role)
  store.isInitialized = true
}

beforeEach(async () => {
  setActivePinia(createPinia())
  await clearTokens()
  localStorage.clear()
})

afterEach(() => {
  vi.unstubAllGlobals()
  registerDockPlayerReset(() => {})
})

describe('access guard', () => {
  it.each([
    ['/profile', false, null, '/auth'],
    ['/profile', true, null, '/profile'],
    ['/favourites', true, 'user', '/favourites'],
    ['/auth', true, 'user', '/'],
    ['/auth', false, null, '/auth'],
    ['/auth/telegram-auth-token?start=x#top', false, null, '/auth?start=x#top'],
    ['/downloads', false, null, '/downloads'],
    ['/sample/a%2Fb', false, null, '/sample/a%2Fb'],
    ['/admin', true, 'admin', '/admin/upload'],
    ['/admin', true, 'artist', '/'],
    ['/admin/users', false, null, '/auth'],
    ['/admin/worker', true, 'admin', '/admin/worker'],
    ['/me/packs', true, 'user', '/'],
    ['/me/packs', true, 'partner', '/me/packs'],
    ['/me/packs/upload', true, 'artist', '/me/packs/upload'],
    ['/me/packs/17', true, 'admin', '/me/packs/17'],
    ['/me/packs', true, null, '/'],
    ['/moderation', true, 'moderator', '/moderation'],
    ['/moderation', true, 'artist', '/'],
    ['/me/partnership', true, 'partner', '/me/partnership'],
    ['/me/partnership', true, 'moderator', '/'],
  ])('%s with token %s as %s lands on %s', async (path, token, role, landing) => {
    await session(token, role)
    const router = makeRouter()
    await router.push(path)
    expect(router.currentRoute.value.fullPath).toBe(landing)
  })

  // What the start fetches ahead of the guard's decision must be what the guard lets everyone see.
  it('calls a page open to anyone exactly when the guard lets a guest and every role stay on it', async () => {
    const paths = ['/', '/search', '/packs', '/auth', '/favourites', '/profile', '/me/packs', '/me/packs/upload', '/me/packs/7', '/moderation', '/me/partnership', '/sample/x', '/sample-pack/x', '/downloads', '/legal/terms', '/admin/upload', '/admin/stats']
    const visitors: [boolean, string | null][] = [[false, null], ...['user', 'artist', 'partner', 'moderator', 'admin'].map((role): [boolean, string] => [true, role])]
    for (const path of paths) {
      let stays = true
      for (const [token, role] of visitors) {
        await clearTokens()
        setActivePinia(createPinia())
        await session(token, role)
        const router = makeRouter()
        await router.push(path)
        stays &&= router.currentRoute.value.fullPath === path
      }
      expect([path, openToAnyone(makeRouter().resolve(path).meta)]).toEqual([path, stays])
    }
  })

  it('hands the upload page its own record and an id to its page as text', async () => {
    await session(true, 'artist')
    const router = makeRouter()
    await router.push('/me/packs/upload')
    expect(router.currentRoute.value.name).toBe('MyPackUpload')
    await router.push('/me/packs/upload2')
    expect(router.currentRoute.value.params).toEqual({ id: 'upload2' })
  })

  // The cache says one role; the service, answering later, has the last word.
  it.each([
    ['/me/packs', 'artist', 'user', '/'],
    ['/me/partnership', 'user', 'partner', '/me/partnership'],
  ])('%s right after a reload waits for the profile (cached %s, answered %s) and lands on %s', async (path, cached, answered, landing) => {
    await setTokens('access', 'refresh')
    setCache(profile(cached))
    vi.stubGlobal('fetch', async (request: Request) => {
      expect(new URL(request.url).pathname).toBe('/api/v1/users/me')
      return new Response(JSON.stringify(profile(answered)), { headers: { 'Content-Type': 'application/json' } })
    })
    const router = makeRouter()
    await router.push(path)
    expect(router.currentRoute.value.fullPath).toBe(landing)
    expect(useSessionStore().isInitialized).toBe(true)
  })
})

describe('after every settled navigation', () => {
  it('resets the dock player, also when only the query changes, but not when a page fails to load', async () => {
    const reset = vi.fn()
    registerDockPlayerReset(reset)
    const router = makeRouter([{ path: '/broken', component: () => Promise.reject(new Error('chunk gone')) }])
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})

    await router.push('/search?q=kick')
    await router.push('/search?q=snare')
    await router.push('/search?q=snare')
    expect(reset).toHaveBeenCalledTimes(3)

    await expect(router.push('/broken')).rejects.toThrow('chunk gone')
    expect(reset).toHaveBeenCalledTimes(3)
    expect(router.currentRoute.value.fullPath).toBe('/search?q=snare')
  })

  it('reports the campaign goal once per navigation that reaches a campaign address', async () => {
    const ym = vi.fn()
    vi.stubGlobal('ym', ym)
    const router = makeRouter()

    await router.push('/packs?utm=tg')
    await router.push('/packs?utm=tg')
    await router.push('/packs?utm=other')
    await router.push('/auth/telegram-auth-token?utm=tg')

    expect(ym.mock.calls).toEqual([
      [4242, 'reachGoal', 'campaign_visit'],
      [4242, 'reachGoal', 'campaign_visit'],
      [4242, 'reachGoal', 'campaign_visit'],
    ])
  })
})

describe('a change of who may see the page shown', () => {
  let windows = 0
  const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } })

  it.each([
    ['the service refuses a call for the role that was taken away', '/admin/users', async () => void (await apiClient.GET('/api/v1/admin/users')), '/'],
    ['another window signs out', '/profile', async (other: typeof tokenStore) => other.clearTokens(), '/auth'],
  ])('when %s, the page is entered anew and the guard decides', async (_case, path, change, landing) => {
    windows += 1
    const other = (await import(/* @vite-ignore */ `../api/tokens.ts?window=${windows}`)) as typeof tokenStore
    await session(true, 'admin')
    await other.loadTokens()
    vi.stubGlobal('fetch', async (request: Request) =>
      new URL(request.url).pathname === '/api/v1/users/me' ? json(profile('user')) : json({ detail: 'The admin role is required' }, 403),
    )
    const reset = vi.fn()
    registerDockPlayerReset(reset)
    const router = makeRouter()
    await router.push(path)
    reset.mockClear()

    await change(other)

    // A recheck can start while an earlier one is under way, and the one it cancels is heard by the
    // reset too: what is awaited is where the guard lands.
    await vi.waitFor(() => expect([router.currentRoute.value.fullPath, reset.mock.calls.length > 0]).toEqual([landing, true]))
  })

  it('when another window signs out, a page open to anyone stays as it is, with its player', async () => {
    windows += 1
    const other = (await import(/* @vite-ignore */ `../api/tokens.ts?window=${windows}`)) as typeof tokenStore
    await session(true, 'admin')
    await other.loadTokens()
    vi.stubGlobal('fetch', async () => json({ detail: 'signed out' }, 401))
    const reset = vi.fn()
    registerDockPlayerReset(reset)
    const router = makeRouter()
    await router.push('/packs')
    const replace = vi.spyOn(router, 'replace')
    reset.mockClear()
    const heard = sessionChangesHeard.value

    await other.clearTokens()

    await vi.waitFor(() => expect(sessionChangesHeard.value).toBe(heard + 1))
    // The recheck runs once the profile call (none without a token) has settled: a task later.
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect([replace.mock.calls.length, reset.mock.calls.length, router.currentRoute.value.fullPath]).toEqual([0, 0, '/packs'])
  })
})
