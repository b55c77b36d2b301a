// The sign-in page is no dead end: its back link and Escape lead to the page the user came from.
import { describe, it } from 'node:test'
import type { Page } from 'playwright-core'
import { SITE_URL, openApp, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()

describe('the way back from the sign-in page', () => {
  for (const [how, leave] of [
    ['its back link', (page: Page) => page.getByTestId('auth-back').click()],
    ['Escape', (page: Page) => page.keyboard.press('Escape')],
  ] as const) {
    it(`leads back to the page the user came from with ${how}`, async () => {
      const { context, page } = await openApp(getBrowser(), '/packs')
      await page.getByRole('button', { name: 'Войти' }).click()
      await page.waitForURL(`${SITE_URL}/auth`)
      await page.locator('#email').waitFor()
      await leave(page)
      await page.waitForURL(`${SITE_URL}/packs`)
      await context.close()
    })
  }
})
