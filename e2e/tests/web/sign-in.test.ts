import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import type { Page } from 'playwright-core'
import { DEMO_ACCOUNTS, SITE_URL, openApp, screenshot, signIn, useWebStack } from '../../lib/web.ts'

const ROLE_BADGES: Record<string, string> = {
  user: 'Пользователь',
  artist: 'Автор',
  partner: 'Партнёр',
  moderator: 'Модератор',
  admin: 'Администратор',
}
const SIGNED_IN_NAV = ['Главная', 'Поиск', 'Паки', 'Избранное', 'Профиль']
const ADMIN_NAV = ['Загрузить', 'Статистика', 'Семплы', 'Паки', 'Теги', 'Пользователи', 'Воркер']

const getBrowser = useWebStack()

const texts = async (page: Page, testId: string) =>
  (await page.getByTestId(testId).locator('li').allInnerTexts()).map((text) => text.trim())

describe('signed out', () => {
  it('shows the public navigation, the sign-in button and no role badge', async () => {
    const { context, page } = await openApp(getBrowser(), '/')
    await page.getByTestId('main-nav').waitFor()
    assert.deepEqual(await texts(page, 'main-nav'), ['Главная', 'Поиск', 'Паки'])
    assert.equal(await page.getByTestId('role-badge').count(), 0)
    assert.equal(await page.getByTestId('admin-nav').count(), 0)
    await page.getByRole('button', { name: 'Войти' }).waitFor()
    await page.getByTestId('cookie-banner').waitFor()
    await screenshot(page, 'home-signed-out')
    await page.goto(`${SITE_URL}/auth`)
    await page.getByText('Вход в аккаунт').waitFor()
    assert.equal(await page.getByTestId('main-nav').count(), 0)
    await screenshot(page, 'auth')
    await context.close()
  })
})

describe('each demo account', () => {
  for (const account of DEMO_ACCOUNTS) {
    it(`${account.role} signs in and sees its navigation and role badge`, async () => {
      const { context, page } = await openApp(getBrowser(), '/auth')
      await signIn(page, account.email, account.password)
      const badge = page.getByTestId('role-badge')
      await badge.waitFor()
      assert.equal((await badge.innerText()).trim(), ROLE_BADGES[account.role])
      assert.deepEqual(await texts(page, 'main-nav'), SIGNED_IN_NAV)
      if (account.role === 'admin') assert.deepEqual(await texts(page, 'admin-nav'), ADMIN_NAV)
      else assert.equal(await page.getByTestId('admin-nav').count(), 0)
      assert.match(await page.getByTestId('nav-user').innerText(), new RegExp(account.username))
      await screenshot(page, `home-${account.role}`)
      await context.close()
    })
  }
})

describe('sign-in page', () => {
  it('answers a wrong password with its message and keeps the fields', async () => {
    const { context, page } = await openApp(getBrowser(), '/auth')
    const [account] = DEMO_ACCOUNTS
    await page.locator('#email').fill(account!.email)
    await page.locator('#password').fill('not-the-password')
    await page.getByRole('button', { name: 'Войти', exact: true }).click()
    const message = page.getByTestId('auth-message')
    await message.waitFor()
    assert.equal((await message.innerText()).trim(), 'Неверный email или пароль')
    assert.equal(await message.getAttribute('data-error'), 'true')
    assert.equal(await page.locator('#email').inputValue(), account!.email)
    assert.equal(await page.locator('#password').inputValue(), 'not-the-password')
    assert.equal(page.url(), `${SITE_URL}/auth`)
    await screenshot(page, 'auth-wrong-password')
    await context.close()
  })

  it('registers a new account, which then signs in', async () => {
    const { context, page } = await openApp(getBrowser(), '/auth')
    const name = `listener_${Date.now() % 1_000_000}`
    const email = `${name}@tarvel.example`
    await page.getByRole('button', { name: 'Нет аккаунта? Зарегистрироваться' }).click()
    await page.getByText('Создайте новый аккаунт для начала работы').waitFor()
    await page.locator('#username').fill(name)
    await page.locator('#email').fill(email)
    await page.locator('#password').fill('listen-1234')
    await screenshot(page, 'auth-register')
    await page.getByRole('button', { name: 'Зарегистрироваться', exact: true }).click()
    const message = page.getByTestId('auth-message')
    await message.getByText('Регистрация успешна! Теперь войдите в аккаунт.').waitFor()
    assert.equal(await message.getAttribute('data-error'), 'false')
    // The name field leaves the form once its leave transition has run.
    await page.locator('#username').waitFor({ state: 'detached' })
    assert.equal(await page.locator('#email').inputValue(), email)

    await page.getByRole('button', { name: 'Войти', exact: true }).click()
    await page.waitForURL(`${SITE_URL}/`)
    await page.getByTestId('role-badge').getByText('Пользователь').waitFor()
    assert.match(await page.getByTestId('nav-user').innerText(), new RegExp(name))
    await context.close()
  })

  it('signs out from the user menu', async () => {
    const { context, page } = await openApp(getBrowser(), '/auth')
    const account = DEMO_ACCOUNTS.find((a) => a.role === 'admin')!
    await signIn(page, account.email, account.password)
    await page.getByTestId('nav-user').click()
    await page.getByRole('menuitem', { name: 'Выйти' }).waitFor()
    await screenshot(page, 'user-menu')
    await page.getByRole('menuitem', { name: 'Выйти' }).click()
    await page.getByRole('button', { name: 'Войти' }).waitFor()
    assert.equal(page.url(), `${SITE_URL}/`)
    assert.equal(await page.getByTestId('role-badge').count(), 0)
    assert.equal(await page.getByTestId('admin-nav').count(), 0)
    assert.deepEqual(await texts(page, 'main-nav'), ['Главная', 'Поиск', 'Паки'])
    await page.goto(`${SITE_URL}/profile`)
    await page.waitForURL(`${SITE_URL}/auth`)
    await context.close()
  })
})
