import { isDesktop } from './bridge'

// Only these schemes leave the application; anything else (javascript:, file:, a custom
// handler) could run code or reach local files.
const OPENABLE_SCHEMES = new Set(['http:', 'https:', 'tg:', 'mailto:'])

function openableScheme(url: string): boolean {
  try {
    return OPENABLE_SCHEMES.has(new URL(url).protocol)
  } catch {
    return false
  }
}

/** Opens an outside address (a Telegram link, a channel) outside the application. */
export async function openUrl(url: string): Promise<void> {
  if (!openableScheme(url)) throw new Error(`Refused to open ${url}: only http, https, tg and mailto addresses are opened`)
  if (isDesktop) {
    // Loaded on first use: the browser build never needs it.
    const { shellOpen } = await import('./shell-open')
    await shellOpen(url)
    return
  }
  window.open(url, '_blank', 'noopener,noreferrer')
}
