// Who is signed in: the profile, the role flags, sign-in, registration and sign-out, the
// Telegram flows, the avatar, and the favourites and download-history lists.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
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

export type ProfileRecord = components['schemas']['ProfileRecord']
export type TelegramAuthStatus = components['schemas']['TelegramAuthStatus']
type SampleRecord = components['schemas']['SampleRecord']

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
async function telegramStatus(sessionToken: string): Promise<TelegramAuthStatus | null> {
  try {
    const { data } = await apiClient.GET('/api/v1/auth/telegram-auth-status', {
      params: { query: { session_token: sessionToken } },
    })
    return data ?? null
  } catch {
    return null
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

/**
 * The sign-in page's polling: up to 300 polls one after the other, each 2000 ms after the last.
 * Answers the first status other than "pending" and "not_found", or null when the polls run out.
 */
export async function pollTelegramAuth(sessionToken: string): Promise<TelegramAuthStatus | null> {
  for (let poll = 0; poll < TELEGRAM_SIGN_IN_POLLS; poll++) {
    await sleep(TELEGRAM_POLL_INTERVAL_MS)
    const answer = await telegramStatus(sessionToken)
    if (answer && answer.status !== 'pending' && answer.status !== 'not_found') return answer
  }
  return null
}

/**
 * The account-link polling: a status call every 2000 ms whether or not the last one answered,
 * until "authorized" with tokens, "expired" or "not_found" (answered) or the expiry (null).
 */
function pollTelegramLink(sessionToken: string, expiresInSeconds: number): Promise<TelegramAuthStatus | null> {
  return new Promise((resolve) => {
    const end = (outcome: TelegramAuthStatus | null) => {
      clearInterval(polling)
      clearTimeout(expiry)
      resolve(outcome)
    }
    const polling = setInterval(() => {
      void telegramStatus(sessionToken).then((answer) => {
        if (!answer) return
        const ends =
          (answer.status === 'authorized' && answer.tokens) || answer.status === 'expired' || answer.status === 'not_found'
        if (ends) end(answer)
      })
    }, TELEGRAM_POLL_INTERVAL_MS)
    const expiry = setTimeout(() => end(null), expiresInSeconds * 1000)
  })
}

export const useSessionStore = defineStore('session', () => {
  const user = ref<ProfileRecord | null>(null)
  const isLoading = ref(false)
  const error = ref<string | null>(null)
  const isInitialized = ref(false)
  const favorites = ref<SampleRecord[]>([])
  const favoritesPage = ref(1)
  const favoritesTotal = ref(0)
  const downloads = ref<SampleRecord[]>([])
  const downloadsPage = ref(1)
  const downloadsTotal = ref(0)

  const hasToken = computed(() => accessToken.value !== null)
  const loggedIn = computed(() => hasToken.value && user.value !== null)
  const role = computed(() => user.value?.role ?? 'user')
  const isAdmin = computed(() => role.value === 'admin')
  const isArtist = computed(() => role.value === 'artist' || role.value === 'partner' || role.value === 'admin')
  const isModerator = computed(() => role.value === 'moderator' || role.value === 'admin')
  const isPartner = computed(() => role.value === 'partner' || role.value === 'admin')
  const telegramLinked = computed(() => user.value?.telegram_linked ?? false)

  // Whoever clears the tokens (sign-out, a refused renewal, another window), the profile goes
  // with them, so a stale profile never pairs with the next sign-in.
  watch(
    accessToken,
    (token) => {
      if (token !== null) return
      user.value = null
      clearCache()
    },
    { flush: 'sync' },
  )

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

  const loadProfile = reportingNoAnswer(async (): Promise<void> => {
    if (getAccessToken() === null) return
    const { data } = await apiClient.GET('/api/v1/users/me')
    if (!data) return
    user.value = data
    setCache(data)
  })

  const login = reportingNoAnswer(async (email: string, password: string): Promise<boolean> => {
    isLoading.value = true
    error.value = null
    const { data, error: failure } = await apiClient.POST('/api/v1/auth/signin', { body: { email, password } })
    isLoading.value = false
    if (failure !== undefined || !data) {
      error.value = 'Неверный email или пароль'
      return false
    }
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
    const { data } = await apiClient.PATCH('/api/v1/users/me', { body: { username } })
    if (!data) return false
    user.value = data
    return true
  })

  const uploadAvatar = reportingNoAnswer(async (file: File): Promise<boolean> => {
    const { data: target } = await apiClient.POST('/api/v1/users/me/avatar/upload-url')
    if (!target) return false
    // Straight to storage: the upload address carries its own permission, never the bearer token.
    const upload = await fetch(target.upload_url, { method: 'PUT', headers: { 'Content-Type': file.type }, body: file })
    if (!upload.ok) return false
    const { data } = await apiClient.POST('/api/v1/users/me/avatar', { body: { object_key: target.object_key } })
    if (!data) return false
    user.value = data
    return true
  })

  const deleteAvatar = reportingNoAnswer(async (): Promise<boolean> => {
    const { error: failure } = await apiClient.DELETE('/api/v1/users/me/avatar')
    if (failure !== undefined) return false
    if (user.value) user.value = { ...user.value, avatar_path: null, avatar_url: null }
    return true
  })

  const fetchFavorites = reportingNoAnswer(async (page: number = 1): Promise<void> => {
    const { data } = await apiClient.GET('/api/v1/users/me/favorites', { params: { query: { page, limit: 20 } } })
    if (!data) return
    favorites.value = page === 1 ? data.items : [...favorites.value, ...data.items]
    favoritesPage.value = data.page
    favoritesTotal.value = data.total
  })

  const fetchDownloads = reportingNoAnswer(async (page: number = 1): Promise<void> => {
    const { data } = await apiClient.GET('/api/v1/users/me/downloads', { params: { query: { page, limit: 20 } } })
    if (!data) return
    downloads.value = page === 1 ? data.items : [...downloads.value, ...data.items]
    downloadsPage.value = data.page
    downloadsTotal.value = data.total
  })

  const toggleFavorite = reportingNoAnswer(async (sampleId: string): Promise<void> => {
    const entries = [...favorites.value, ...downloads.value].filter((sample) => sample.id === sampleId)
    const first = entries[0]
    if (!first) return
    const path = '/api/v1/samples/{sample_id}/favorite' as const
    const options = { params: { path: { sample_id: sampleId } } }
    const favourite = !first.is_favorite
    const { error: failure } = favourite ? await apiClient.POST(path, options) : await apiClient.DELETE(path, options)
    if (failure !== undefined) return
    for (const entry of entries) entry.is_favorite = favourite
  })

  function logout(): void {
    void clearTokens()
    user.value = null
    favorites.value = []
    downloads.value = []
    clearCache()
  }

  const init = reportingNoAnswer(async (): Promise<void> => {
    const cached = cachedProfile()
    if (cached) user.value = cached
    if (getAccessToken() !== null) await loadProfile()
    isInitialized.value = true
  })

  const startTelegramLinkFlow = reportingNoAnswer(async (): Promise<boolean> => {
    const { data } = await apiClient.GET('/api/v1/auth/telegram-auth-token')
    if (!data?.deep_link || !data.session_token) return false
    await openUrl(data.deep_link)
    const outcome = await pollTelegramLink(data.session_token, data.expires_in ?? TELEGRAM_DEFAULT_EXPIRY_S)
    if (outcome?.status !== 'authorized' || !outcome.tokens) return false
    await setTokens(outcome.tokens.access_token, outcome.tokens.refresh_token)
    await loadProfile()
    return true
  })

  return {
    user,
    isLoading,
    error,
    isInitialized,
    favorites,
    favoritesPage,
    favoritesTotal,
    downloads,
    downloadsPage,
    downloadsTotal,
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
    fetchFavorites,
    fetchDownloads,
    toggleFavorite,
    logout,
    init,
    startTelegramLinkFlow,
  }
})
