const ENGLISH_DATE = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' })

/** A date as the admin lists show it, e.g. "Mar 5, 2026"; "" when the text is no date. */
export function englishDate(value: string | null | undefined): string {
  if (!value) return ''
  const date = new Date(value)
  return Number.isNaN(date.getTime()) ? '' : ENGLISH_DATE.format(date)
}
