// The user search of the administration's user pickers (pack owner, sample author, redistribution).
import { ref, watch, type Ref } from 'vue'
import { useDebounceFn } from '@vueuse/core'
import { apiClient } from '@/api'
import type { components } from '@/api'
import { settings } from '@/config'
import { newestAnswerGate } from '@/lib/newest'

export type AdminUserRecord = components['schemas']['AdminUserRecord']

/** How many users a picker lists for one search. */
export const USER_PICKER_LIMIT = 15
/** Quiet time after the last keystroke before a picker searches. */
export const USER_SEARCH_DEBOUNCE_MS = 280

/**
 * The users whose name or e-mail address matches the trimmed text; an empty text answers none
 * without a request, and so does a failed request.
 */
export async function searchAdminUsers(text: string): Promise<AdminUserRecord[]> {
  const q = text.trim()
  if (q === '') return []
  const { data, error } = await apiClient.GET('/api/v1/admin/users', {
    params: { query: { q, page: 1, limit: USER_PICKER_LIMIT } },
  })
  if (error !== undefined || !data) return []
  return data.items ?? []
}

export interface AdminUserSearch {
  /** The picker's search text. */
  text: Ref<string>
  results: Ref<AdminUserRecord[]>
  searching: Ref<boolean>
  /** Empties the text and the results. */
  reset(): void
}

/**
 * A picker's search: every change of the text searches after the quiet time, while `active`
 * allows it (a picker with a chosen user stops searching). Only the newest search's answer lands.
 */
export function useAdminUserSearch(active: () => boolean = () => true): AdminUserSearch {
  const text = ref('')
  const results = ref<AdminUserRecord[]>([])
  const searching = ref(false)
  const answers = newestAnswerGate()

  const run = useDebounceFn(async () => {
    if (!active()) return
    answers.renew()
    const current = answers.hold()
    if (text.value.trim() === '') {
      results.value = []
      return
    }
    searching.value = true
    try {
      const found = await searchAdminUsers(text.value)
      if (current()) results.value = found
    } finally {
      if (current()) searching.value = false
    }
  }, USER_SEARCH_DEBOUNCE_MS)

  watch(text, () => void run())

  function reset(): void {
    answers.renew()
    text.value = ''
    results.value = []
    searching.value = false
  }

  return { text, results, searching, reset }
}

// ---- how the users page shows a user

export type Role = AdminUserRecord['role']

export const ROLE_OPTIONS: readonly { value: Role; label: string }[] = [
  { value: 'user', label: 'User' },
  { value: 'artist', label: 'Artist' },
  { value: 'moderator', label: 'Moderator' },
  { value: 'partner', label: 'Partner' },
  { value: 'admin', label: 'Admin' },
]

/** The address of the user's avatar image, or null when the fallback shows. */
export function avatarImageUrl(user: Pick<AdminUserRecord, 'avatar_url' | 'avatar_path'>, base = settings.avatar_base_url): string | null {
  if (user.avatar_url) return user.avatar_url
  if (!user.avatar_path) return null
  return `${base.replace(/\/$/, '')}/${user.avatar_path.replace(/^\//, '')}`
}

/** Tinted background and lighter text of one hue each, picked by the name's character codes. */
export const AVATAR_COLOURS: readonly string[] = [
  'bg-sky-500/20 text-sky-300',
  'bg-violet-500/20 text-violet-300',
  'bg-amber-500/20 text-amber-300',
  'bg-emerald-500/20 text-emerald-300',
  'bg-pink-500/20 text-pink-300',
  'bg-orange-500/20 text-orange-300',
]

/** The initials and colour shown without an avatar image. */
export function avatarFallback(user: Pick<AdminUserRecord, 'username' | 'email'>): { initials: string; colour: string } {
  const name = user.username || user.email || ''
  let sum = 0
  for (let i = 0; i < name.length; i++) sum += name.charCodeAt(i)
  return { initials: name === '' ? '?' : name.slice(0, 2).toUpperCase(), colour: AVATAR_COLOURS[sum % AVATAR_COLOURS.length]! }
}

/** The public profile page of a Telegram user name, stored with or without its leading "@". */
export function telegramProfileUrl(name: string, base = settings.telegram_profile_base_url): string {
  return `${base}${encodeURIComponent(name.replace(/^@/, ''))}`
}
