// Who is signed in: the profile, the role flags, sign-in, registration and sign-out, the
// Telegram flows, the avatar, and the favourites and download-history lists.
import { defineStore } from 'pinia'
import { computed, onScopeDispose, ref, watch } from 'vue'
import {
  accessToken,
  apiClient,
  clearTokens,
  getAccessToken,
  NO_ANSWER_TEXT,
  openUrl,
  setTokens,
  type components,
} from '@/api'
// Straight from their modules: who is signed in is never a stand-in's to say.
import { onAccessRefused } from '@/api/client'
import { currentSession, replaceTokens, sessionChangesHeard } from '@/api/tokens'
import { usePagedList, type PagedListState } from '@/lib/paged-list'

export type ProfileRecord = components['schemas']['ProfileRecord']
export type TelegramAuthStatus = components['schemas']['TelegramAuthStatus']
type SampleRecord = components['schemas']['SampleRecord']

export type AccountListKind = 'favorites' | 'downloads'
const ACCOUNT_PAGE_SIZE = 20

const PROFILE_CACHE_KEY = 'user_profile_cache'
const PROFILE_CACHE_TTL_KEY = 'user_profile_cache_ttl'
export const CACHE_TTL_MS = 600_000

export const TELEGRAM_POLL_INTERVAL_MS = 2000
export const TELEGRAM_SIGN_IN_POLLS = 300
const TELEGRAM_DEFAULT_EXPIRY_S = 600

function cachedProfile(): ProfileRecord | null {
  const text = localStorage.getItem(PROFILE_CACHE_KEY)
  const expiry = Number(localStorage.getItem(PROFILE_CACHE_TTL_KEY) ?? Number.NaN)
  if (text === null || !(Date.now() < expiry)) return null
  try {
    return JSON.parse(text) as ProfileRecord
  } catch {
    return null
  }
}

export function isCacheValid(): boolean {
  return cachedProfile() !== null
}

export function setCache(profile: ProfileRecord): void {
  localStorage.setItem(PROFILE_CACHE_KEY, JSON.stringify(profile))
  localStorage.setItem(PROFILE_CACHE_TTL_KEY, String(Date.now() + CACHE_TTL_MS))
}

export function clearCache(): void {
  localStorage.removeItem(PROFILE_CACHE_KEY)
  localStorage.removeItem(PROFILE_CACHE_TTL_KEY)
}

/** One status call of a Telegram attempt; null for an error answer or a failed call. */
async function telegramStatus(sessionToken: string, signal?: AbortSignal): Promise<TelegramAuthStatus | null> {
  try {
    const { data } = await apiClient.GET('/api/v1/auth/telegram-auth-status', {
      params: { query: { session_token: sessionToken } },
      signal,
    })
    return data ?? null
  } catch {
    return null
  }
}

// Settles after `ms`, or at once when the signal ends the wait.
function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms)
    signal?.addEventListener(
      'abort',
      () => {
        clearTimeout(timer)
        resolve()
      },
      { once: true },
    )
  })
}

/**
 * The sign-in page's polling: up to 300 polls one after the other, each 2000 ms after the last.
 * Answers the first status other than "pending" and "not_found", or null when the polls run out
 * or `signal` ends the attempt (its call in flight is cancelled).
 */
export async function pollTelegramAuth(sessionToken: string, signal?: AbortSignal): Promise<TelegramAuthStatus | null> {
  for (let poll = 0; poll < TELEGRAM_SIGN_IN_POLLS && !signal?.aborted; poll++) {
    await sleep(TELEGRAM_POLL_INTERVAL_MS, signal)
    if (signal?.aborted) break
    const answer = await telegramStatus(sessionToken, signal)
    if (signal?.aborted) break
    if (answer && answer.status !== 'pending' && answer.status !== 'not_found') return answer
  }
  return null
}

/**
 * Aborts its signal when the session that is current now ends: at sign-out, and when someone
 * signs in here or in another window; `abort` ends it too. `stop` releases the watch.
 */
export function untilSessionChanges(): { signal: AbortSignal; abort: () => void; stop: () => void } {
  const controller = new AbortController()
  const stop = watch(currentSession, () => controller.abort(), { flush: 'sync' })
  controller.signal.addEventListener('abort', stop, { once: true })
  return { signal: controller.signal, abort: () => controller.abort(), stop }
}

/**
 * The account-link polling: a status call every 2000 ms whether or not the last one answered,
 * until "authorized" with tokens, "expired" or "not_found" (answered) or the expiry (null).
 */
function pollTelegramLink(sessionToken: string, expiresInSeconds: number, signal: AbortSignal): Promise<TelegramAuthStatus | null> {
  return new Promise((resolve) => {
    const end = (outcome: TelegramAuthStatus | null) => {
      clearInterval(polling)
      clearTimeout(expiry)
      resolve(outcome)
    }
    // The session that asked has ended: the calls in flight are cancelled with the polling.
    signal.addEventListener('abort', () => end(null), { once: true })
    const polling = setInterval(() => {
      void telegramStatus(sessionToken, signal).then((answer) => {
        if (!answer || signal.aborted) return
        const ends =
          (answer.status === 'authorized' && answer.tokens) || answer.status === 'expired' || answer.status === 'not_found'
        if (ends) end(answer)
      })
    }, TELEGRAM_POLL_INTERVAL_MS)
    const expiry = setTimeout(() => end(null), expiresInSeconds * 1000)
  })
}

let accessChanged: (() => void) | null = null

/** The router hands in how it decides again about the page shown when who may see it changed. */
export function registerAccessRecheck(recheck: () => void): void {
  accessChanged = recheck
}

export const useSessionStore = defineStore('session', () => {
  const user = ref<ProfileRecord | null>(null)
  const isLoading = ref(false)
  const error = ref<string | null>(null)
  const isInitialized = ref(false)
  // The user's favourites and download history, as the account pages list them.
  const lists: Record<AccountListKind, PagedListState<null, SampleRecord>> = {
    favorites: usePagedList((_: null, page, signal) =>
      apiClient.GET('/api/v1/users/me/favorites', { params: { query: { page, limit: ACCOUNT_PAGE_SIZE } }, signal }),
    ),
    downloads: usePagedList((_: null, page, signal) =>
      apiClient.GET('/api/v1/users/me/downloads', { params: { query: { page, limit: ACCOUNT_PAGE_SIZE } }, signal }),
    ),
  }
  const favorites = lists.favorites.items
  const downloads = lists.downloads.items

  const hasToken = computed(() => accessToken.value !== null)
  const loggedIn = computed(() => hasToken.value && user.value !== null)
  const role = computed(() => user.value?.role ?? 'user')
  const isAdmin = computed(() => role.value === 'admin')
  const isArtist = computed(() => role.value === 'artist' || role.value === 'partner' || role.value === 'admin')
  const isModerator = computed(() => role.value === 'moderator' || role.value === 'admin')
  const isPartner = computed(() => role.value === 'partner' || role.value === 'admin')
  const telegramLinked = computed(() => user.value?.telegram_linked ?? false)

  // Whoever ends the session (sign-out, a refused renewal, another window signing out or another
  // user in), everything of its user goes with it, so nothing of theirs pairs with the next one.
  watch(
    currentSession,
    () => {
      user.value = null
      lists.favorites.clear()
      lists.downloads.clear()
      clearCache()
    },
    { flush: 'sync' },
  )

  // A change made in another window reaches this one as a navigation would: the new user's
  // profile loads, and then the guard decides again about the page shown.
  watch(sessionChangesHeard, async () => {
    await loadProfile().catch(() => {})
    accessChanged?.()
  })

  // The service refused a call for the user's role or state: the role may have been taken away.
  const stopHearingRefusals = onAccessRefused(() => {
    const before = role.value
    void loadProfile().then(
      () => {
        if (role.value !== before) accessChanged?.()
      },
      () => {},
    )
  })
  onScopeDispose(stopHearingRefusals)

  /** Whether the session that is current now is still the one current when this was called. */
  function sameSession(): () => boolean {
    const asked = currentSession.value
    return () => currentSession.value === asked
  }

  // A call that gets no answer at all leaves no busy flag behind and says why, then rejects.
  function reportingNoAnswer<Args extends unknown[], Result>(action: (...args: Args) => Promise<Result>) {
    return async (...args: Args): Promise<Result> => {
      try {
        return await action(...args)
      } catch (failure) {
        isLoading.value = false
        error.value = NO_ANSWER_TEXT
        throw failure
      }
    }
  }

  // One profile call per token at a time: whoever asks meanwhile shares its answer.
  let profileLoading: { token: string; done: Promise<void> } | null = null

  async function askProfile(): Promise<void> {
    const current = sameSession()
    const { data } = await apiClient.GET('/api/v1/users/me')
    // An answer for a session that has ended since belongs to nobody here.
    if (!data || !current()) return
    user.value = data
    setCache(data)
  }

  const loadProfile = reportingNoAnswer(async (): Promise<void> => {
    const token = getAccessToken()
    if (token === null) return
    let loading = profileLoading
    if (loading?.token !== token) {
      const started = { token, done: askProfile() }
      loading = profileLoading = started
      void started.done
        .finally(() => {
          if (profileLoading === started) profileLoading = null
        })
        .catch(() => {})
    }
    await loading.done
  })

  const login = reportingNoAnswer(async (email: string, password: string): Promise<boolean> => {
    isLoading.value = true
    error.value = null
    const current = sameSession()
    const { data, error: failure } = await apiClient.POST('/api/v1/auth/signin', { body: { email, password } })
    isLoading.value = false
    if (failure !== undefined || !data) {
      error.value = 'Неверный email или пароль'
      return false
    }
    // Someone signed in or out meanwhile (another window): this sign-in has ended unanswered.
    if (!current()) return false
    await setTokens(data.access_token, data.refresh_token)
    await loadProfile()
    return true
  })

  const register = reportingNoAnswer(
    async (email: string, password: string, username: string, telegramLinkedAccountId?: string): Promise<boolean> => {
      isLoading.value = true
      error.value = null
      const body = telegramLinkedAccountId
        ? { email, password, username, telegram_linked_account_id: telegramLinkedAccountId }
        : { email, password, username }
      const { data, error: failure } = await apiClient.POST('/api/v1/auth/signup', { body })
      isLoading.value = false
      if (failure !== undefined || !data) {
        error.value = 'Ошибка регистрации'
        return false
      }
      return true
    },
  )

  const updateUsername = reportingNoAnswer(async (username: string): Promise<boolean> => {
    const current = sameSession()
    const { data } = await apiClient.PATCH('/api/v1/users/me', { body: { username } })
    if (!data || !current()) return false
    user.value = data
    return true
  })

  const uploadAvatar = reportingNoAnswer(async (file: File): Promise<boolean> => {
    const current = sameSession()
    const { data: target } = await apiClient.POST('/api/v1/users/me/avatar/upload-url')
    if (!target) return false
    // Straight to storage: the upload address carries its own permission, never the bearer token.
    const upload = await fetch(target.upload_url, { method: 'PUT', headers: { 'Content-Type': file.type }, body: file })
    if (!upload.ok) return false
    const { data } = await apiClient.POST('/api/v1/users/me/avatar', { body: { object_key: target.object_key } })
    if (!data || !current()) return false
    user.value = data
    return true
  })

  const deleteAvatar = reportingNoAnswer(async (): Promise<boolean> => {
    const current = sameSession()
    const { error: failure } = await apiClient.DELETE('/api/v1/users/me/avatar')
    if (failure !== undefined || !current()) return false
    if (user.value) user.value = { ...user.value, avatar_path: null, avatar_url: null }
    return true
  })

  /** One of the user's lists, loaded and paged by the page that shows it. */
  function accountList(kind: AccountListKind): PagedListState<null, SampleRecord> {
    return lists[kind]
  }

  /** Shows the service's word on every copy of the sample in the user's lists. */
  function markFavorite(sampleId: string, favourite: boolean): void {
    for (const entry of [...favorites.value, ...downloads.value]) if (entry.id === sampleId) entry.is_favorite = favourite
  }

  function logout(): void {
    void clearTokens()
    user.value = null
    lists.favorites.clear()
    lists.downloads.clear()
    clearCache()
  }

  const init = reportingNoAnswer(async (): Promise<void> => {
    const cached = cachedProfile()
    if (cached) user.value = cached
    if (getAccessToken() !== null) await loadProfile()
    isInitialized.value = true
  })

  // The link belongs to the user who asked for it: it ends when their session does, and its
  // answer then changes nobody's session.
  const startTelegramLinkFlow = reportingNoAnswer(async (): Promise<boolean> => {
    const asked = currentSession.value
    if (asked === null) return false
    const session = untilSessionChanges()
    try {
      const { data } = await apiClient.GET('/api/v1/auth/telegram-auth-token', { signal: session.signal })
      if (!data?.deep_link || !data.session_token || session.signal.aborted) return false
      await openUrl(data.deep_link)
      const outcome = await pollTelegramLink(data.session_token, data.expires_in ?? TELEGRAM_DEFAULT_EXPIRY_S, session.signal)
      if (outcome?.status !== 'authorized' || !outcome.tokens) return false
      if (!(await replaceTokens(asked, outcome.tokens))) return false
    } catch (failure) {
      if (session.signal.aborted) return false
      throw failure
    } finally {
      session.stop()
    }
    await loadProfile()
    return true
  })

  return {
    user,
    isLoading,
    error,
    isInitialized,
    favorites,
    downloads,
    hasToken,
    loggedIn,
    role,
    isAdmin,
    isArtist,
    isModerator,
    isPartner,
    telegramLinked,
    login,
    register,
    loadProfile,
    updateUsername,
    uploadAvatar,
    deleteAvatar,
    accountList,
    markFavorite,
    logout,
    init,
    startTelegramLinkFlow,
  }
})
