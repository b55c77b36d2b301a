import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import type { BrowserContext, Page } from 'playwright-core'
import { SITE_URL, openApp, screenshot, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()

/** Presses the Telegram button and answers in the simulated bot's page that it opens. */
async function confirmInBot(context: BrowserContext, page: Page, chooseAccount: (bot: Page) => Promise<void>): Promise<void> {
  const botOpened = context.waitForEvent('page')
  await page.getByTestId('telegram-sign-in').click()
  const bot = await botOpened
  await bot.waitForLoadState()
  await page.getByTestId('telegram-sign-in').getByText('Ожидание подтверждения...').waitFor()
  assert.equal(await page.getByTestId('telegram-sign-in').isDisabled(), true)
  assert.equal((await page.getByTestId('auth-message').innerText()).trim(), 'Открываем Telegram...')
  await chooseAccount(bot)
  await bot.getByRole('button', { name: 'Confirm' }).click()
  await bot.locator('#state').waitFor()
  await bot.close()
}

describe('Telegram bot sign-in', () => {
  it('signs in a user whose Telegram account is linked', async () => {
    const { context, page } = await openApp(getBrowser(), '/auth')
    await confirmInBot(context, page, (bot) => bot.getByLabel(/@demo_artist_tg/).check())
    await page.waitForURL(`${SITE_URL}/`)
    await page.getByTestId('role-badge').getByText('Автор').waitFor()
    assert.match(await page.getByTestId('nav-user').innerText(), /demo_artist/)
    await context.close()
  })

  it('completes the registration of a new Telegram account, which then signs in', async () => {
    const { context, page } = await openApp(getBrowser(), '/auth')
    const telegramName = `tg_${Date.now() % 1_000_000}`
    await confirmInBot(context, page, async (bot) => {
      await bot.locator('input[name=account][value=new]').check()
      await bot.locator('input[name=new_username]').fill(telegramName)
    })
    await page.getByText('Завершение регистрации').waitFor()
    assert.equal((await page.getByTestId('auth-message').innerText()).trim(), 'Введите email и пароль для завершения регистрации.')
    assert.equal(await page.getByRole('button', { name: 'Нет аккаунта? Зарегистрироваться' }).count(), 0)
    await page.locator('#tg-username').fill(telegramName)
    await page.locator('#tg-email').fill(`${telegramName}@tarvel.example`)
    await page.locator('#tg-password').fill('telegram-1234')
    await screenshot(page, 'auth-telegram-completion')
    await page.getByRole('button', { name: 'Зарегистрироваться', exact: true }).click()
    await page.getByText('Регистрация успешна! Нажмите «Войти через Telegram» для входа.').waitFor()
    await page.getByText('Вход в аккаунт').waitFor()

    await confirmInBot(context, page, (bot) => bot.getByLabel(new RegExp(`@${telegramName}`)).check())
    await page.waitForURL(`${SITE_URL}/`)
    await page.getByTestId('role-badge').getByText('Пользователь').waitFor()
    assert.match(await page.getByTestId('nav-user').innerText(), new RegExp(telegramName))
    await context.close()
  })
})
