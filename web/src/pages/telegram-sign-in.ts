import { getCurrentScope, onScopeDispose, ref } from 'vue'
import { apiClient, openUrl, setTokens } from '@/api'
import { pollTelegramAuth, untilSessionChanges } from '@/stores/session'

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
  // The running attempt ends when it is cancelled, when its page is left, and when someone signs
  // in or out (here or in another window) meanwhile: its answer then signs nobody in.
  let attempt: ReturnType<typeof untilSessionChanges> | null = null

  function end(): void {
    attempt?.stop()
    attempt = null
    starting.value = false
    polling.value = false
    sessionToken.value = null
  }

  async function poll(token: string, signal: AbortSignal): Promise<void> {
    polling.value = true
    const outcome = await pollTelegramAuth(token, signal)
    if (signal.aborted) return
    end()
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
    const mine = untilSessionChanges()
    attempt = mine
    const { signal } = mine
    let link: { deep_link: string; session_token: string } | null = null
    try {
      const { data } = await apiClient.GET('/api/v1/auth/telegram-auth-token', { signal })
      if (data?.deep_link && data.session_token) link = data
    } catch {
      // No answer at all counts as no link token.
    }
    if (signal.aborted) return
    if (!link) {
      end()
      return handlers.show(TELEGRAM_TEXTS.startFailed, true)
    }
    sessionToken.value = link.session_token
    handlers.show(TELEGRAM_TEXTS.opening, false)
    try {
      await openUrl(link.deep_link)
    } catch (cause) {
      // The desktop shell refused to open the link: this attempt ends, a new one may start.
      console.error('[auth] opening the Telegram link failed', cause)
      if (!signal.aborted) end()
      return
    }
    if (signal.aborted) return
    starting.value = false
    await poll(link.session_token, signal)
  }

  /** Ends the waiting attempt, if any; the button can start a new one. */
  function cancel(): void {
    const running = attempt
    if (!running) return
    end()
    running.abort()
    handlers.show('', false)
  }

  if (getCurrentScope()) onScopeDispose(cancel)

  return { starting, polling, sessionToken, start, cancel }
}
