import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { byText, clearToasts, json, mountAdminPage, shownToasts, stubService, typeInto, type SentRequest } from '@/components/admin/test-support'
import AdminTelegramStatsPage from './AdminTelegramStatsPage.vue'

interface Config {
  chat_id: string
  topic_id: number | null
  enabled: boolean
  send_time: string
}

let wrapper: VueWrapper | undefined
let sent: SentRequest[]
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const value = (selector: string) => $<HTMLInputElement>(selector)!.value

/** A service that keeps one stored configuration, as the real one does. */
function reportService(initial: Config | null, channels: Record<string, { ok: boolean; error?: string }> = {}) {
  let stored = initial
  sent = stubService(async (method, url, request) => {
    if (url.pathname === '/api/v1/admin/telegram-daily-stats/config') {
      if (method === 'GET') return stored ? json(stored) : json({ detail: 'Telegram report configuration not found' }, 404)
      stored = (await request.json()) as Config
      return json(stored)
    }
    if (url.pathname === '/api/v1/admin/telegram-daily-stats/check-channel')
      return json(channels[url.searchParams.get('chat_id') ?? ''] ?? { ok: false, error: 'Chat not found' })
    if (url.pathname === '/api/v1/admin/telegram-daily-stats/test')
      return stored ? json(channels[stored.chat_id] ?? { ok: false }) : json({ detail: 'not configured' }, 404)
    return undefined
  })
  return () => stored
}

async function openPage() {
  wrapper = await mountAdminPage(AdminTelegramStatsPage, '/admin/telegram-stats')
  await vi.waitFor(() => expect($('#tg-chat-id')).not.toBeNull())
}

beforeEach(() => clearToasts())
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
})

describe('Telegram report page', () => {
  it('starts from the defaults without a stored configuration, saves one and reads it back on the next visit', async () => {
    const stored = reportService(null, { '@tarvel_beats': { ok: true } })
    await openPage()
    expect(shownToasts()).toEqual([])
    expect([value('#tg-chat-id'), value('#tg-topic-id'), value('#tg-send-time')]).toEqual(['', '', '09:00'])
    expect($<HTMLInputElement>('[data-testid="tg-enabled"]')!.checked).toBe(true)
    const test = $<HTMLButtonElement>('[data-testid="tg-test"]')!
    expect(test.disabled).toBe(true)

    typeInto($('#tg-chat-id'), '  @tarvel_beats ')
    typeInto($('#tg-topic-id'), '15')
    $<HTMLInputElement>('[data-testid="tg-enabled"]')!.click()
    typeInto($('#tg-send-time'), '')
    await vi.waitFor(() => expect(byText('Сохранить').hasAttribute('disabled')).toBe(false))
    byText('Сохранить').click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['ok: Настройки сохранены']))
    expect(stored()).toEqual({ chat_id: '@tarvel_beats', topic_id: 15, enabled: false, send_time: '09:00' })
    // The form keeps what was typed; the stored configuration enables the test.
    expect(value('#tg-chat-id')).toBe('  @tarvel_beats ')
    await vi.waitFor(() => expect(test.disabled).toBe(false))

    $<HTMLInputElement>('[data-testid="tg-with-stats"]')!.click()
    await vi.waitFor(() => expect(test.textContent?.trim()).toBe('Отправить тест со статистикой'))
    test.click()
    await vi.waitFor(() => expect(shownToasts()).toContain('ok: Тест со статистикой отправлен'))
    expect(sent.at(-1)?.path).toBe('/api/v1/admin/telegram-daily-stats/test?with_stats=true')

    wrapper!.unmount()
    await openPage()
    expect([value('#tg-chat-id'), value('#tg-topic-id'), value('#tg-send-time')]).toEqual(['@tarvel_beats', '15', '09:00'])
    expect($<HTMLInputElement>('[data-testid="tg-enabled"]')!.checked).toBe(false)
  })

  it('saves a blank topic as null and refuses a blank chat id before any call', async () => {
    const stored = reportService({ chat_id: '@a', topic_id: 7, enabled: true, send_time: '21:30' })
    await openPage()
    expect(value('#tg-topic-id')).toBe('7')
    typeInto($('#tg-topic-id'), '')
    byText('Сохранить').click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['ok: Настройки сохранены']))
    expect(stored()).toEqual({ chat_id: '@a', topic_id: null, enabled: true, send_time: '21:30' })

    typeInto($('#tg-chat-id'), '   ')
    await vi.waitFor(() => expect(byText('Сохранить').hasAttribute('disabled')).toBe(true))
    expect(byText('Проверить канал').hasAttribute('disabled')).toBe(true)
  })

  it('shows the channel check, and clears it when the chat id changes', async () => {
    reportService({ chat_id: '@tarvel_beats', topic_id: null, enabled: true, send_time: '09:00' }, {
      '@tarvel_beats': { ok: true },
      '@drill_unchecked': { ok: false, error: 'Bot is not an administrator' },
    })
    await openPage()
    const result = () => $('[data-testid="tg-check-result"]')
    byText('Проверить канал').click()
    await vi.waitFor(() => expect(result()?.textContent?.trim()).toBe('Бот может публиковать в этом чате.'))
    expect(sent.at(-1)?.path).toBe('/api/v1/admin/telegram-daily-stats/check-channel?chat_id=%40tarvel_beats')

    typeInto($('#tg-chat-id'), '@drill_unchecked')
    await vi.waitFor(() => expect(result()).toBeNull())
    byText('Проверить канал').click()
    await vi.waitFor(() => expect(result()?.textContent?.trim()).toBe('Bot is not an administrator'))
    expect(result()?.className).toContain('amber')
  })

  it.each([
    ['a refused load', { get: json({ detail: 'Forbidden' }, 403) }, 'err: Forbidden'],
    ['a failed save', { put: json({ detail: [{ loc: ['body', 'send_time'], msg: 'bad', type: 'value_error' }] }, 422) }, 'err: [{"loc":["body","send_time"],"msg":"bad","type":"value_error"}]'],
    ['a failed save without detail', { put: new Response('oops', { status: 500 }) }, 'err: Ошибка сохранения'],
    ['a test the bot could not post', { test: json({ ok: false, error: 'Chat not found' }) }, 'err: Chat not found'],
    ['a test answered without reason', { test: json({ ok: false }) }, 'err: Не удалось отправить'],
    ['a refused test', { test: json({}, 500) }, 'err: Ошибка отправки теста'],
  ])('reports %s', async (_name, answers: { get?: Response; put?: Response; test?: Response }, toast) => {
    const config = { chat_id: '@a', topic_id: null, enabled: true, send_time: '09:00' }
    sent = stubService((method, url) => {
      if (url.pathname.endsWith('/config')) return method === 'GET' ? (answers.get ?? json(config)) : (answers.put ?? json(config))
      if (url.pathname.endsWith('/test')) return answers.test
      return undefined
    })
    await openPage()
    if (answers.put) byText('Сохранить').click()
    if (answers.test) byText('Отправить тест').click()
    await vi.waitFor(() => expect(shownToasts()).toEqual([toast]))
  })
})
