import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { describe, it } from 'node:test'
import { DEMO_ACCOUNTS, SITE_URL, openApp, screenshot, signIn, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()
const admin = DEMO_ACCOUNTS.find((account) => account.role === 'admin')!

describe('admin tags page against the local service', () => {
  it('creates, renames and deletes a tag', async () => {
    const { context, page } = await openApp(getBrowser(), '/')
    await signIn(page, admin.email, admin.password)
    await page.goto(`${SITE_URL}/admin/tags`)
    await page.locator('[data-tag-id]').first().waitFor()
    await screenshot(page, 'admin-tags')

    // A name of this run only, since the service may be shared with other runs.
    const name = `e2e-${randomUUID().slice(0, 8)}`
    await page.getByRole('button', { name: 'Новый тег' }).click()
    await page.locator('#tag-name').fill(name)
    await page.locator('#tag-name').press('Enter')
    await page.getByText('Тег создан').waitFor()

    await page.getByTestId('tags-search').fill(name)
    // The search loads after a pause; then the new tag is the only row.
    await page.waitForFunction(() => document.querySelectorAll('[data-tag-id]').length === 1)
    const row = page.locator('[data-tag-id]', { hasText: name })
    assert.equal((await row.getByTestId('tag-category').innerText()).trim(), 'Жанр')

    await row.hover()
    await row.getByRole('button', { name: 'Редактировать' }).click()
    await page.locator('#tag-name').fill(`${name}-renamed`)
    await page.getByRole('button', { name: 'Сохранить' }).click()
    await page.getByText('Тег обновлён').waitFor()
    assert.equal((await row.getByTestId('tag-name').innerText()).trim(), `${name}-renamed`)

    page.once('dialog', (dialog) => void dialog.accept())
    await row.getByRole('button', { name: 'Удалить' }).click()
    await page.getByText('Тег удалён').waitFor()
    await row.waitFor({ state: 'detached' })
    // The service no longer lists it.
    await page.reload()
    await page.getByTestId('tags-search').fill(name)
    await page.getByText('Теги не найдены').waitFor()
    await context.close()
  })
})
