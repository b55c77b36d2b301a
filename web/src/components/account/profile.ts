// Made at its first use: a formatter costs the thread tens of milliseconds to make, and this module
// is loaded with the app's start for its constant below.
let memberSinceFormat: Intl.DateTimeFormat | undefined

/** The month and year of a registration time; empty without one. */
export function memberSince(createdAt: string | null | undefined): string {
  if (!createdAt) return ''
  const date = new Date(createdAt)
  return Number.isNaN(date.getTime()) ? '' : (memberSinceFormat ??= new Intl.DateTimeFormat('ru-RU', { month: 'long', year: 'numeric' })).format(date)
}

/** The profile's query that starts linking a Telegram account as the page opens. */
export const LINK_TELEGRAM_QUERY = 'link-telegram'
