// Whether the service's bot can check subscriptions of a Telegram channel: the upload wizards and
// the own pack page ask before a pack names a channel whose subscribers alone may download it.
import { ref, type Ref } from 'vue'
import { apiClient, type components } from '@/api'
import { errorDetailText } from '@/api/error-text'
import { settings } from '@/config'

export type ChannelCheckResult = components['schemas']['ChannelCheckResult']

const CYRILLIC = /[\u0400-\u04ff]/

/** The bot's request to be made an administrator of the channel, so that it can check subscribers. */
export const addBotText = () => `Добавьте бота ${settings.pack_check_bot_username} администратором в канал`

/**
 * The service's reason as the page says it: the service words its reasons in English, which a
 * Russian page does not show as sent; for a channel it recognised the fix is always the bot's
 * rights, for any other text the check simply failed.
 */
function reasonText(data: Partial<ChannelCheckResult>): string | undefined {
  const reason = data.reason
  if (reason === undefined || reason === '' || CYRILLIC.test(reason)) return reason
  return data.channel_normalized ? addBotText() : 'Не удалось проверить'
}

/** The service's answer as the result line shows it; a missing `can_verify` counts as false. */
export function channelCheckFromAnswer(data: Partial<ChannelCheckResult> | undefined): ChannelCheckResult {
  const result: ChannelCheckResult = { can_verify: data?.can_verify === true }
  if (data?.channel_normalized !== undefined) result.channel_normalized = data.channel_normalized
  const reason = data ? reasonText(data) : undefined
  if (reason !== undefined) result.reason = reason
  return result
}

/** One check of a trimmed, non-empty channel text; rejects only when the call got no answer. */
export function requestChannelCheck(channel: string) {
  return apiClient.GET('/api/v1/me/telegram/check-channel', { params: { query: { channel } } })
}

/**
 * The check of the "check" buttons: a refused call reads as not verifiable with the error's
 * detail (else "Ошибка проверки"), and so does a call that got no answer.
 */
export async function checkTelegramChannel(channel: string): Promise<ChannelCheckResult> {
  try {
    const { data, error } = await requestChannelCheck(channel)
    if (error !== undefined) return { can_verify: false, reason: errorDetailText(error, 'Ошибка проверки') }
    return channelCheckFromAnswer(data)
  } catch (cause) {
    console.error('[channel-check] ', cause)
    return { can_verify: false, reason: 'Ошибка проверки' }
  }
}

/** The check button's state: the last result and whether a check runs; one check at a time. */
export function useChannelCheck(channel: Ref<string>) {
  const channelCheck = ref<ChannelCheckResult | null>(null)
  const checking = ref(false)
  async function checkChannel(): Promise<void> {
    const text = channel.value.trim()
    if (text === '' || checking.value) return
    checking.value = true
    channelCheck.value = null
    try {
      channelCheck.value = await checkTelegramChannel(text)
    } finally {
      checking.value = false
    }
  }
  return { channelCheck, checking, checkChannel }
}

/**
 * The check that a submission for moderation passes first, on the own pack page and in the
 * wizard alike: a refusal names why (the service's reason, else how to let the bot check), and a
 * failed call or one without answer refuses too.
 */
export async function submissionChannelCheck(channel: string): Promise<ChannelCheckResult> {
  try {
    const { data, error } = await requestChannelCheck(channel)
    if (error !== undefined) return { can_verify: false, reason: errorDetailText(error, 'Ошибка проверки канала') }
    const answer = channelCheckFromAnswer(data)
    if (!answer.can_verify) {
      return { can_verify: false, reason: answer.reason || addBotText() }
    }
    return { can_verify: true, ...(answer.channel_normalized === undefined ? {} : { channel_normalized: answer.channel_normalized }) }
  } catch (cause) {
    console.error('[channel-check] ', cause)
    return { can_verify: false, reason: 'Ошибка проверки канала' }
  }
}
