/**
 * The text a page shows for a failed call: the error body's `detail` as text when it has one
 * (a validation list or an object as its JSON), else the page's fallback.
 */
export function errorDetailText(error: unknown, fallback: string): string {
  if (typeof error !== 'object' || error === null || !('detail' in error)) return fallback
  const { detail } = error as { detail: unknown }
  if (detail === null || detail === undefined || detail === '') return fallback
  return typeof detail === 'string' ? detail : JSON.stringify(detail)
}
