import { ref } from 'vue'
import { apiClient, openUrl, setTokens } from '@/api'
import { pollTelegramAuth } from '@/stores/session'

export const TELEGRAM_TEXTS = {
  startFailed: 'Не удалось начать авторизацию через Telegram. Попробуйте ещё раз.',
  opening: 'Открываем Telegram...',
  noTokens: 'Telegram авторизация не вернула токены. Попробуйте ещё раз.',
  linked: 'Введите email и пароль для завершения регистрации.',
  noLinkedId: 'Не удалось получить идентификатор Telegram для регистрации.',
  expired: 'Сессия Telegram истекла. Попробуйте ещё раз.',
  unknown: 'Неизвестный статус Telegram авторизации.',
  timedOut: 'Время ожидания Telegram авторизации истекло. Попробуйте ещё раз.',
} as const

export interface TelegramSignInHandlers {
  /** Shows a text in the page's message box; an empty text hides it. */
  show: (text: string, isError: boolean) => void
  /** The tokens are held; the page loads the profile and moves on. */
  signedIn: () => Promise<void>
  /** The Telegram account has no user yet: the page asks for the rest of a registration. */
  linked: (linkedAccountId: string) => void
}

/** Sign-in through the service's bot: a link token, the bot in Telegram, then status polls. */
export function useTelegramSignIn(handlers: TelegramSignInHandlers) {
  const starting = ref(false)
  const polling = ref(false)
  const sessionToken = ref<string | null>(null)

  async function poll(token: string): Promise<void> {
    polling.value = true
    const outcome = await pollTelegramAuth(token)
    polling.value = false
    sessionToken.value = null
    if (!outcome) return handlers.show(TELEGRAM_TEXTS.timedOut, true)
    switch (outcome.status) {
      case 'authorized':
        if (!outcome.tokens) return handlers.show(TELEGRAM_TEXTS.noTokens, true)
        await setTokens(outcome.tokens.access_token, outcome.tokens.refresh_token)
        return handlers.signedIn()
      case 'linked':
        if (!outcome.telegram_linked_account_id) return handlers.show(TELEGRAM_TEXTS.noLinkedId, true)
        return handlers.linked(outcome.telegram_linked_account_id)
      case 'expired':
        return handlers.show(TELEGRAM_TEXTS.expired, true)
      default:
        return handlers.show(TELEGRAM_TEXTS.unknown, true)
    }
  }

  /** One attempt at a time: starting stays on from the first click until the link is open. */
  async function start(): Promise<void> {
    if (starting.value || polling.value) return
    handlers.show('', false)
    starting.value = true
    let link: { deep_link: string; session_token: string } | null = null
    try {
      const { data } = await apiClient.GET('/api/v1/auth/telegram-auth-token')
      if (data?.deep_link && data.session_token) link = data
    } catch {
      // No answer at all counts as no link token.
    }
    if (!link) {
      starting.value = false
      return handlers.show(TELEGRAM_TEXTS.startFailed, true)
    }
    sessionToken.value = link.session_token
    handlers.show(TELEGRAM_TEXTS.opening, false)
    try {
      await openUrl(link.deep_link)
    } catch (cause) {
      // The desktop shell refused to open the link: this attempt ends, a new one may start.
      console.error('[auth] opening the Telegram link failed', cause)
      sessionToken.value = null
      return
    } finally {
      starting.value = false
    }
    await poll(link.session_token)
  }

  return { starting, polling, sessionToken, start }
}
