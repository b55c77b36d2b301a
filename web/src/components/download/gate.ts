// What the refusal dialog says and where its buttons lead.
import { settings } from '@/config'
import { isDesktop } from '@/platform/bridge'
import { openUrl } from '@/platform/open-url'
import type { DownloadRefusal } from '@/stores/sample'

export const SUBSCRIPTION_CHECK_UNAVAILABLE_TEXT =
  'Проверка подписки сейчас недоступна: автор пака не добавил бота в свой Telegram-канал. Попробуйте позже или свяжитесь с автором.'

// A map, so that a code of the service such as "constructor" finds no inherited member.
const TEXTS = new Map<string, string>([
  ['telegram_not_linked', 'Чтобы скачать этот пак, привяжите аккаунт Telegram.'],
  ['subscription_required', 'Подпишитесь на канал автора, чтобы скачать.'],
  ['subscription_check_unavailable', SUBSCRIPTION_CHECK_UNAVAILABLE_TEXT],
  ['bot_not_channel_admin', SUBSCRIPTION_CHECK_UNAVAILABLE_TEXT],
])

export function gateMessage(refusal: DownloadRefusal): string {
  return TEXTS.get(refusal.code) ?? refusal.message ?? 'Скачивание недоступно.'
}

/** The refusal dialog's buttons for a refusal. */
export type GateButtons = 'link' | 'channel-and-retry' | 'understood' | 'close'

export function gateButtons(refusal: DownloadRefusal): GateButtons {
  switch (refusal.code) {
    case 'telegram_not_linked':
      return 'link'
    case 'subscription_required':
      return refusal.channel_link ? 'channel-and-retry' : 'close'
    case 'subscription_check_unavailable':
    case 'bot_not_channel_admin':
      return 'understood'
    default:
      return 'close'
  }
}

// The app's own pages: in a browser its origin; the desktop's local origin means nothing to the
// system's browser or to anyone else, so there the public site stands in.
function appOrigin(): string {
  return isDesktop ? new URL(settings.site_url).origin : window.location.origin
}

/** The address of one of the app's pages that others can open: `path` on the app's public origin. */
export function publicPageAddress(path: string): string {
  return appOrigin() + path
}

/** The address a refusal link leads to: a path starting with "/" is on the app's origin. */
export function resolveGateLink(link: string): string {
  return link.startsWith('/') ? publicPageAddress(link) : link
}

/**
 * "Привязать Telegram": opens the refusal's link and answers true (the dialog closes), or, without
 * one, the profile page and answers false (the dialog stays).
 */
export async function openGateLink(refusal: DownloadRefusal, profilePath: string): Promise<boolean> {
  if (refusal.link) {
    await openUrl(resolveGateLink(refusal.link))
    return true
  }
  await openUrl(publicPageAddress(profilePath))
  return false
}

/** "Открыть канал": the author's channel; the dialog stays. */
export async function openGateChannel(refusal: DownloadRefusal): Promise<void> {
  if (refusal.channel_link) await openUrl(refusal.channel_link)
}
