import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { SITE_URL, openApp, screenshot, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()

describe('application shell', () => {
  it('toggles the sidebar with Ctrl+B, writing its cookie, and opens again after a reload', async () => {
    const { context, page } = await openApp(getBrowser(), '/search')
    const sidebar = page.locator('[data-slot=sidebar][data-state]')
    await sidebar.waitFor()
    assert.equal((await page.getByTestId('page-title').innerText()).trim(), 'Поиск')
    // The content scrolls in the custom scroll container, whose viewport pages find by its marker.
    await page.locator('[data-content-viewport][data-overlayscrollbars-viewport]').waitFor()
    const sidebarCookie = async () => (await context.cookies()).find((c) => c.name === 'sidebar_state')?.value
    for (const [state, cookie] of [
      ['collapsed', 'false'],
      ['expanded', 'true'],
      ['collapsed', 'false'],
    ] as const) {
      await page.keyboard.press('Control+b')
      assert.equal(await sidebar.getAttribute('data-state'), state)
      assert.equal(await sidebarCookie(), cookie)
    }
    await screenshot(page, 'sidebar-closed')
    await page.reload()
    await sidebar.waitFor()
    assert.equal(await sidebar.getAttribute('data-state'), 'expanded')
    await context.close()
  })

  it('keeps the cookie notice away once acknowledged, also after a reload', async () => {
    const { context, page } = await openApp(getBrowser(), '/')
    const banner = page.getByTestId('cookie-banner')
    await banner.waitFor()
    assert.equal(await page.evaluate(() => localStorage.getItem('cookie_consent')), 'false')
    await banner.getByRole('button', { name: 'Хорошо!' }).click()
    await banner.waitFor({ state: 'detached' })
    await page.reload()
    await page.getByTestId('main-nav').waitFor()
    assert.equal(await banner.count(), 0)
    await context.close()
  })

  it('shows the sidebar as a sheet in a narrow window, kept open while navigating', async () => {
    const { context, page } = await openApp(getBrowser(), '/', { width: 768, height: 900 })
    await page.getByRole('button', { name: 'Боковая панель' }).waitFor()
    assert.equal(await page.getByTestId('main-nav').count(), 0)
    await page.getByRole('button', { name: 'Боковая панель' }).click()
    const sheet = page.getByRole('dialog', { name: 'Боковая панель' })
    await sheet.waitFor()
    await sheet.getByRole('link', { name: 'Паки' }).click()
    await page.waitForURL(`${SITE_URL}/packs`)
    assert.equal(await sheet.isVisible(), true)
    await screenshot(page, 'narrow-sheet')
    await page.keyboard.press('Escape')
    await sheet.waitFor({ state: 'detached' })
    await context.close()
  })
})
