import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import type { Page } from 'playwright-core'
import { DEMO_ACCOUNTS, SITE_URL, openApp, screenshot, signIn, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()
const admin = DEMO_ACCOUNTS.find((account) => account.role === 'admin')!

/** Opens the first pack card's dialog, renames the pack and saves; answers the old title. */
async function renameFirstPack(page: Page, title: string): Promise<string> {
  const card = page.getByTestId('pack-card').first()
  const packId = await card.getAttribute('data-pack-id')
  await card.getByRole('button', { name: 'Изменить' }).last().click()
  const dialog = page.getByTestId('pack-dialog')
  await dialog.getByText('Редактировать пак').waitFor()
  const field = dialog.locator('#pack-title')
  const old = await field.inputValue()
  await field.fill(title)
  await dialog.getByRole('button', { name: 'Сохранить' }).click()
  await page.getByTestId('admin-toasts').getByText('Pack updated').waitFor()
  await dialog.waitFor({ state: 'detached' })
  await page.locator(`[data-pack-id="${packId}"]`).getByText(title, { exact: true }).waitFor()
  return old
}

describe('administration', () => {
  it('an administrator reaches the admin area from the sidebar and edits a pack', async () => {
    const { context, page } = await openApp(getBrowser(), '/auth')
    await signIn(page, admin.email, admin.password)
    await page.getByTestId('admin-nav').getByRole('link', { name: 'Паки' }).click()
    await page.waitForURL(`${SITE_URL}/admin/packs`)
    await page.getByTestId('pack-card').first().waitFor()
    assert.match(await page.getByTestId('packs-total').innerText(), /^\d+ (пак|пака|паков) всего$/)
    await screenshot(page, 'admin-packs')

    const title = `Edited in e2e ${Date.now() % 100_000}`
    const card = page.getByTestId('pack-card').first()
    await card.getByRole('button', { name: 'Изменить' }).last().click()
    const dialog = page.getByTestId('pack-dialog')
    await dialog.getByTestId('tag-panel').waitFor()
    await screenshot(page, 'admin-pack-dialog')
    await dialog.getByRole('button', { name: 'Отмена' }).click()
    await dialog.waitFor({ state: 'detached' })

    const original = await renameFirstPack(page, title)
    await screenshot(page, 'admin-pack-saved')
    // The new title is the service's: it stays after the page loads anew.
    await page.reload()
    await page.locator('[data-testid="pack-card"]').getByText(title, { exact: true }).waitFor()
    // Leave the catalogue as it was, for a service that outlives this run.
    await renameFirstPack(page, original)

    await page.getByTestId('admin-nav').getByRole('link', { name: 'Пользователи' }).click()
    await page.waitForURL(`${SITE_URL}/admin/users`)
    await page.getByTestId('user-row').first().waitFor()
    await screenshot(page, 'admin-users')

    await page.getByTestId('admin-nav').getByRole('link', { name: 'Воркер' }).click()
    await page.getByTestId('worker-counter').first().waitFor()
    await screenshot(page, 'admin-worker')
    // The report settings have no navigation entry; they are reached by their address.
    await page.goto(`${SITE_URL}/admin/telegram-stats`)
    await page.locator('#tg-chat-id').waitFor()
    await screenshot(page, 'admin-telegram-stats')
    await context.close()
  })

  it('keeps a toast clear of the cookie notice and on screen, not replayed, across admin pages', async () => {
    const { context, page } = await openApp(getBrowser(), '/auth')
    await page.clock.install()
    await signIn(page, admin.email, admin.password)
    await page.getByTestId('admin-nav').getByRole('link', { name: 'Теги' }).click()
    await page.waitForURL(`${SITE_URL}/admin/tags`)
    // From here the page's clock stands still, so the toast outlives the navigation however long it takes.
    // Pausing means jumping ahead; a jump longer than this file may run is never into the past,
    // however long the steps before it took (nothing on this page waits for a timer meanwhile).
    await page.clock.pauseAt(Date.now() + 30 * 60_000)
    await page.getByRole('button', { name: 'Новый тег' }).click()
    await page.getByTestId('tag-dialog').getByRole('button', { name: 'Сохранить' }).click()
    const toast = page.getByTestId('admin-toasts').getByText('Укажите название')
    await toast.waitFor()
    await page.keyboard.press('Escape')
    await page.getByTestId('tag-dialog').waitFor({ state: 'detached' })

    const notice = await page.getByTestId('cookie-banner').boundingBox()
    const shown = await toast.boundingBox()
    assert.ok(notice && shown)
    assert.ok(shown.y + shown.height <= notice.y, `the toast (bottom ${shown.y + shown.height}) reaches into the cookie notice (top ${notice.y})`)

    // The stack itself stays through the navigation: a stack made anew would show its toasts again.
    await page.clock.resume()
    await page.getByTestId('admin-toasts').evaluate((node) => node.setAttribute('data-seen', ''))
    await page.getByTestId('admin-nav').getByRole('link', { name: 'Семплы' }).click()
    await page.waitForURL(`${SITE_URL}/admin/samples`)
    await page.getByTestId('admin-samples').waitFor()
    assert.equal(await page.locator('[data-testid="admin-toasts"][data-seen]').count(), 1)
    await context.close()
  })
})
