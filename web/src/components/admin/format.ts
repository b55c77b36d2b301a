// The month names as English shows them short. A date is written out by hand: the first
// `Intl.DateTimeFormat` of a page costs tens of milliseconds (the locale's data is loaded), and a
// grid of cards formats a date in every card it builds.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'] as const

/** A date as the admin lists show it, in local time, e.g. "Mar 5, 2026"; "" when the text is no date. */
export function englishDate(value: string | null | undefined): string {
  if (!value) return ''
  const date = new Date(value)
  if (Number.isNaN(date.getTime())) return ''
  return `${MONTHS[date.getMonth()]} ${date.getDate()}, ${date.getFullYear()}`
}
