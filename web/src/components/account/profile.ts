const MEMBER_SINCE_FORMAT = new Intl.DateTimeFormat('ru-RU', { month: 'long', year: 'numeric' })

/** The month and year of a registration time; empty without one. */
export function memberSince(createdAt: string | null | undefined): string {
  if (!createdAt) return ''
  const date = new Date(createdAt)
  return Number.isNaN(date.getTime()) ? '' : MEMBER_SINCE_FORMAT.format(date)
}

/** The profile's query that starts linking a Telegram account as the page opens. */
export const LINK_TELEGRAM_QUERY = 'link-telegram'
