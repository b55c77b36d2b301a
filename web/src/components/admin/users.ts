// The user search of the administration's user pickers (pack owner, sample author, redistribution).
import { computed, ref, watch, type Ref } from 'vue'
import { useDebounceFn } from '@vueuse/core'
import { apiClient } from '@/api'
import type { components } from '@/api'
import { settings } from '@/config'
import { asListFailure, useRecordLoad, type ListFailure } from '@/lib/paged-list'

export type AdminUserRecord = components['schemas']['AdminUserRecord']

/** How many users a picker lists for one search. */
export const USER_PICKER_LIMIT = 15
/** Quiet time after the last keystroke before a picker searches. */
export const USER_SEARCH_DEBOUNCE_MS = 280

export interface AdminUserSearch {
  /** The picker's search text. */
  text: Ref<string>
  results: Ref<AdminUserRecord[]>
  searching: Ref<boolean>
  /** Why the last search brought nothing: no answer, or a failed one (not "nobody found"). */
  failure: Readonly<Ref<ListFailure | null>>
  /** Searches the text again ("Повторить"). */
  retry(): void
  /** Empties the text and the results. */
  reset(): void
}

/**
 * A picker's search: every change of the text searches the users whose name or e-mail address
 * matches it after the quiet time, while `active` allows it (a picker with a chosen user stops
 * searching); an empty text answers none without a request. Only the newest search's answer
 * lands, and none after the picker's owner is gone.
 */
export function useAdminUserSearch(active: () => boolean = () => true): AdminUserSearch {
  const text = ref('')
  const results = ref<AdminUserRecord[]>([])
  const search = useRecordLoad((q: string, signal) =>
    apiClient.GET('/api/v1/admin/users', { params: { query: { q, page: 1, limit: USER_PICKER_LIMIT } }, signal }),
  )
  const failure = computed(() => (text.value.trim() === '' ? null : asListFailure(search.failure.value)))

  async function find(): Promise<void> {
    const q = text.value.trim()
    if (q === '') {
      search.stop()
      results.value = []
      return
    }
    const answer = await search.load(q)
    if (answer) results.value = answer.items ?? []
    else if (search.failure.value !== null) results.value = []
  }

  const run = useDebounceFn(() => (active() ? find() : undefined), USER_SEARCH_DEBOUNCE_MS)
  watch(text, () => void run())

  function reset(): void {
    search.stop()
    text.value = ''
    results.value = []
  }

  return { text, results, searching: search.loading, failure, retry: () => void find(), reset }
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
