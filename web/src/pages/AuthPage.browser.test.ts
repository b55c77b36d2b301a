import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { clearTokens } from '@/api'
import { byText, json, stubService, typeInto, type SentRequest } from '@/components/admin/test-support'
import AuthPage from './AuthPage.vue'

let wrapper: VueWrapper | undefined
let sent: SentRequest[]
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const value = (selector: string) => $<HTMLInputElement>(selector)?.value
const message = () => $('[data-testid="auth-message"]')
const title = () => $('[data-testid="auth-title"]')?.textContent?.trim()
const signups = () => sent.filter((request) => request.path === '/api/v1/auth/signup').map((request) => JSON.parse(request.body))
const submit = () => $<HTMLButtonElement>('form button[type="submit"]')!.click()

const LINKED = { status: 'linked', telegram_linked_account_id: 'tg-1' }

/** Sign-in refused, sign-up as `signup` answers, and a Telegram sign-in that ends as "linked". */
function authService(signup: () => Response) {
  sent = stubService((method, url) => {
    if (url.pathname === '/api/v1/auth/signin') return json({ detail: 'Invalid credentials' }, 401)
    if (url.pathname === '/api/v1/auth/signup') return signup()
    if (url.pathname === '/api/v1/auth/telegram-auth-token')
      return json({ deep_link: 'https://t.me/auth_bot?start=s1', session_token: 's1', expires_in: 600 })
    if (url.pathname === '/api/v1/auth/telegram-auth-status') return json(LINKED)
    return undefined
  })
}

async function openPage() {
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/auth', name: 'Auth', component: AuthPage },
      { path: '/', name: 'Home', component: blank },
      { path: '/legal/terms', name: 'LegalTerms', component: blank },
      { path: '/legal/privacy', name: 'LegalPrivacy', component: blank },
    ],
  })
  await router.push('/auth')
  await router.isReady()
  wrapper = mount(AuthPage, { global: { plugins: [router, createPinia()] }, attachTo: document.body })
  return router
}

function fill(fields: Record<string, string>) {
  for (const [selector, text] of Object.entries(fields)) typeInto($(selector), text)
}

const refused = () => json({ detail: 'This e-mail address is already registered' }, 409)
const accepted = () => json({ id: 'u1', email: 'new@example.test', username: 'newbie' })

beforeEach(async () => {
  await clearTokens()
  vi.stubGlobal('open', vi.fn())
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('sign-in page, registration', () => {
  it.each([
    ['refused', refused, 'Ошибка регистрации', true, 'Регистрация'],
    ['accepted', accepted, 'Регистрация успешна! Теперь войдите в аккаунт.', false, 'Вход в аккаунт'],
  ])('a registration %s shows its text and keeps e-mail and password', async (_, signup, text, isError, afterTitle) => {
    authService(signup)
    await openPage()
    byText('Нет аккаунта? Зарегистрироваться').click()
    await vi.waitFor(() => expect($('#username')).not.toBeNull())
    fill({ '#username': 'newbie', '#email': 'new@example.test', '#password': 'secret-123' })
    submit()
    await vi.waitFor(() => expect(message()?.textContent?.trim()).toBe(text))
    expect(message()!.dataset.error).toBe(String(isError))
    await vi.waitFor(() => expect(title()).toBe(afterTitle))
    expect([value('#email'), value('#password')]).toEqual(['new@example.test', 'secret-123'])
    expect(signups()).toEqual([{ email: 'new@example.test', password: 'secret-123', username: 'newbie' }])
  })

  it('switching the mode empties the three fields and the message', async () => {
    authService(refused)
    await openPage()
    fill({ '#email': 'who@example.test', '#password': 'wrong-pass' })
    submit()
    await vi.waitFor(() => expect(message()?.textContent?.trim()).toBe('Неверный email или пароль'))
    byText('Нет аккаунта? Зарегистрироваться').click()
    await vi.waitFor(() => expect($('#username')).not.toBeNull())
    expect(message()).toBeNull()
    expect([value('#username'), value('#email'), value('#password')]).toEqual(['', '', ''])
    typeInto($('#username'), 'someone')
    byText('Уже есть аккаунт? Войти').click()
    await vi.waitFor(() => expect(title()).toBe('Вход в аккаунт'))
    byText('Нет аккаунта? Зарегистрироваться').click()
    await vi.waitFor(() => expect(value('#username')).toBe(''))
  })
})

describe('sign-in page, completing a registration for a Telegram account', () => {
  it.each([
    ['refused', refused, 'Ошибка регистрации', true],
    ['accepted', accepted, 'Регистрация успешна! Нажмите «Войти через Telegram» для входа.', false],
  ])('a completion %s shows its text', async (_, signup, text, isError) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    authService(signup)
    await openPage()
    $<HTMLButtonElement>('[data-testid="telegram-sign-in"]')!.click()
    await vi.waitFor(() => expect(window.open).toHaveBeenCalledWith('https://t.me/auth_bot?start=s1', '_blank', 'noopener,noreferrer'))
    await vi.advanceTimersByTimeAsync(2000)
    await vi.waitFor(() => expect(title()).toBe('Завершение регистрации'))
    expect(message()?.textContent?.trim()).toBe('Введите email и пароль для завершения регистрации.')
    fill({ '#tg-username': 'tg-user', '#tg-email': 'tg@example.test', '#tg-password': 'secret-123' })
    submit()
    await vi.waitFor(() => expect(message()?.textContent?.trim()).toBe(text))
    expect(message()!.dataset.error).toBe(String(isError))
    expect(signups()).toEqual([{ email: 'tg@example.test', password: 'secret-123', username: 'tg-user', telegram_linked_account_id: 'tg-1' }])
    // A refusal keeps the completion form for another try; a success returns to the main form.
    expect($('#tg-username') !== null).toBe(isError)
    expect($('[data-testid="telegram-sign-in"]') !== null).toBe(!isError)
  })
})

describe('sign-in page, ways out', () => {
  it.each([
    ['the back link', () => $<HTMLAnchorElement>('[data-testid="auth-back"]')!.click()],
    ['Escape', () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
  ])('%s leads back, home when the page was loaded here', async (_case, leave) => {
    authService(accepted)
    const router = await openPage()
    expect($('[data-testid="auth-back"]')?.textContent?.trim()).toBe('Назад')
    leave()
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/'))
  })

  const telegramButton = () => $<HTMLButtonElement>('[data-testid="telegram-sign-in"]')
  it.each([
    ['its cancel button', () => $<HTMLButtonElement>('[data-testid="telegram-cancel"]')!.click(), true],
    ['switching the mode', () => byText('Нет аккаунта? Зарегистрироваться').click(), true],
    ['leaving the page', () => wrapper!.unmount(), false],
  ])('a waiting Telegram sign-in ends with %s', async (_case, end, staysOnPage) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    sent = stubService((_method, url) => {
      if (url.pathname === '/api/v1/auth/telegram-auth-token') return json({ deep_link: 'https://t.me/auth_bot?start=s1', session_token: 's1' })
      if (url.pathname === '/api/v1/auth/telegram-auth-status') return json({ status: 'pending' })
      return undefined
    })
    const polls = () => sent.filter((request) => request.path.startsWith('/api/v1/auth/telegram-auth-status')).length
    await openPage()
    telegramButton()!.click()
    await vi.waitFor(async () => {
      await vi.advanceTimersByTimeAsync(2000)
      expect(polls()).toBe(1)
    })
    expect(telegramButton()!.disabled).toBe(true)

    end()
    await vi.advanceTimersByTimeAsync(10_000)

    expect(polls()).toBe(1)
    if (!staysOnPage) return
    await vi.waitFor(() => expect(telegramButton()?.textContent?.trim()).toBe('Войти через Telegram'))
    expect([telegramButton()!.disabled, $('[data-testid="telegram-cancel"]')]).toEqual([false, null])
  })
})
