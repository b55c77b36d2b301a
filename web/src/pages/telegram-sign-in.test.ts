import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient, openUrl, setTokens } from '@/api'
import { TELEGRAM_TEXTS, useTelegramSignIn } from './telegram-sign-in'

vi.mock('@/api', () => ({ apiClient: { GET: vi.fn() }, openUrl: vi.fn(), setTokens: vi.fn() }))

type Answer = { data?: unknown; error?: unknown } | Error
const tokens = { access_token: 'a', refresh_token: 'r' }

function script(tokenAnswer: Answer, statuses: Answer[], fallback: Answer = { data: { status: 'pending' } }) {
  vi.mocked(apiClient.GET).mockImplementation((async (path: string) => {
    const answer = path === '/api/v1/auth/telegram-auth-token' ? tokenAnswer : (statuses.shift() ?? fallback)
    if (answer instanceof Error) throw answer
    return answer
  }) as never)
}

function setUp() {
  const messages: [string, boolean][] = []
  const handlers = {
    show: vi.fn((text: string, isError: boolean) => void messages.push([text, isError])),
    signedIn: vi.fn(async () => {}),
    linked: vi.fn(),
  }
  return { flow: useTelegramSignIn(handlers), handlers, messages }
}

const link = { data: { deep_link: 'https://t.me/bot?start=x', session_token: 's1', expires_in: 600 } }
const status = (data: object) => ({ data })

beforeEach(() => {
  vi.useFakeTimers()
  vi.mocked(openUrl).mockResolvedValue()
})
afterEach(() => {
  vi.useRealTimers()
  vi.clearAllMocks()
})

describe('Telegram sign-in outcomes', () => {
  it.each([
    ['authorized with tokens', [status({ status: 'authorized', tokens })], null],
    ['authorized without tokens', [status({ status: 'authorized' })], TELEGRAM_TEXTS.noTokens],
    ['linked without an id', [status({ status: 'linked' })], TELEGRAM_TEXTS.noLinkedId],
    ['expired', [status({ status: 'expired' })], TELEGRAM_TEXTS.expired],
    ['an unknown status', [status({ status: 'weird' })], TELEGRAM_TEXTS.unknown],
    [
      'expired after waiting, failed and missing answers',
      [status({ status: 'not_found' }), { error: 'down' }, new TypeError('Failed to fetch'), {}, status({ status: 'expired' })],
      TELEGRAM_TEXTS.expired,
    ],
  ])('%s', async (_, statuses, errorText) => {
    const polls = statuses.length
    script(link, statuses)
    const { flow, handlers, messages } = setUp()
    const running = flow.start()
    await vi.advanceTimersByTimeAsync(2000 * polls - 1)
    expect(flow.polling.value).toBe(true)
    expect(flow.sessionToken.value).toBe('s1')
    await vi.advanceTimersByTimeAsync(1)
    await running
    expect(openUrl).toHaveBeenCalledWith('https://t.me/bot?start=x')
    expect([flow.polling.value, flow.sessionToken.value]).toEqual([false, null])
    expect(messages[1]).toEqual([TELEGRAM_TEXTS.opening, false])
    if (errorText) expect(messages.at(-1)).toEqual([errorText, true])
    expect(handlers.signedIn).toHaveBeenCalledTimes(errorText ? 0 : 1)
    expect(setTokens).toHaveBeenCalledTimes(errorText ? 0 : 1)
  })

  it('hands the linked-account id to the page', async () => {
    script(link, [status({ status: 'linked', telegram_linked_account_id: 'tg-42' })])
    const { flow, handlers } = setUp()
    const running = flow.start()
    await vi.advanceTimersByTimeAsync(2000)
    await running
    expect(handlers.linked).toHaveBeenCalledWith('tg-42')
  })

  it('gives up after 300 polls and can start again', async () => {
    script(link, [])
    const { flow, messages } = setUp()
    const running = flow.start()
    await vi.advanceTimersByTimeAsync(2000 * 299)
    await flow.start()
    expect(vi.mocked(apiClient.GET).mock.calls.filter((call) => (call as unknown[])[0] === '/api/v1/auth/telegram-auth-token')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(2000)
    await running
    expect(vi.mocked(apiClient.GET)).toHaveBeenCalledTimes(301)
    expect(messages.at(-1)).toEqual([TELEGRAM_TEXTS.timedOut, true])
    expect(flow.polling.value).toBe(false)
  })

  it('runs one attempt at a time, from the first click on, also while the link is being opened', async () => {
    script(link, [status({ status: 'expired' })])
    const opening = new Promise<() => void>((handOver) =>
      vi.mocked(openUrl).mockImplementationOnce(() => new Promise<void>((opened) => handOver(opened))),
    )
    const { flow, messages } = setUp()
    const tokenCalls = () => vi.mocked(apiClient.GET).mock.calls.filter((call) => (call as unknown[])[0] === '/api/v1/auth/telegram-auth-token')
    const running = flow.start()
    const opened = await opening
    expect([flow.starting.value, flow.polling.value]).toEqual([true, false])
    void flow.start()
    expect(tokenCalls()).toHaveLength(1)
    opened()
    await vi.advanceTimersByTimeAsync(0)
    expect([flow.starting.value, flow.polling.value]).toEqual([false, true])
    void flow.start()
    await vi.advanceTimersByTimeAsync(2000)
    await running
    expect(tokenCalls()).toHaveLength(1)
    expect(openUrl).toHaveBeenCalledTimes(1)
    expect(messages.at(-1)).toEqual([TELEGRAM_TEXTS.expired, true])
    expect([flow.starting.value, flow.polling.value]).toEqual([false, false])
  })

  it.each([
    ['an error answer', { error: 'down' }],
    ['an answer without a link', { data: {} }],
    ['no answer at all', new TypeError('Failed to fetch')],
  ])('reports a link token request with %s', async (_, answer) => {
    script(answer, [])
    const { flow, messages } = setUp()
    await flow.start()
    expect(messages).toEqual([
      ['', false],
      [TELEGRAM_TEXTS.startFailed, true],
    ])
    expect([flow.starting.value, flow.polling.value]).toEqual([false, false])
  })

  it('ends the attempt when the link cannot be opened', async () => {
    script(link, [])
    vi.mocked(openUrl).mockRejectedValueOnce('plugin:shell|open refused')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { flow, messages } = setUp()
    await flow.start()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(messages.at(-1)).toEqual([TELEGRAM_TEXTS.opening, false])
    expect(vi.mocked(apiClient.GET)).toHaveBeenCalledTimes(1)
    expect([flow.starting.value, flow.polling.value]).toEqual([false, false])
  })
})
