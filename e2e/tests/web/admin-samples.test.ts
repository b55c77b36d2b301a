import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import type { Page } from 'playwright-core'
import { DEMO_ACCOUNTS, SITE_URL, openApp, screenshot, signIn, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()
const admin = DEMO_ACCOUNTS.find((account) => account.role === 'admin')!

/** Renames the first listed sample through its edit dialog; answers the old title. */
async function renameFirstSample(page: Page, title: string): Promise<string> {
  await page.locator('[data-asset-item]').first().getByTitle('Редактировать').click()
  const dialog = page.getByTestId('sample-dialog')
  await dialog.getByText('Редактировать сэмпл').waitFor()
  const field = dialog.getByTestId('sample-title')
  const old = await field.inputValue()
  await field.fill(title)
  await dialog.getByRole('button', { name: 'Сохранить' }).click()
  await page.getByTestId('admin-toasts').getByText('Sample updated').waitFor()
  await dialog.waitFor({ state: 'detached' })
  return old
}

describe('administration of samples and packs', () => {
  it('an administrator edits a sample, and exports the pack list as CSV', async () => {
    const { context, page } = await openApp(getBrowser(), '/auth')
    await signIn(page, admin.email, admin.password)
    await page.goto(`${SITE_URL}/admin/samples`)
    await page.locator('[data-asset-item]').first().waitFor()
    assert.match(await page.getByTestId('samples-total').innerText(), /^\d+ (сэмпл|сэмпла|сэмплов) в библиотеке$/)
    await screenshot(page, 'admin-samples')

    const title = `e2e_sample_${Date.now() % 100_000}`
    const original = await renameFirstSample(page, title)
    await page.locator('[data-asset-item]').filter({ hasText: title.replaceAll('_', ' ') }).first().waitFor()
    // Leave the catalogue as it was, for a service that outlives this run.
    await page.locator('[data-asset-item]').filter({ hasText: title.replaceAll('_', ' ') }).first().getByTitle('Редактировать').click()
    const dialog = page.getByTestId('sample-dialog')
    await dialog.getByTestId('sample-title').fill(original)
    await dialog.getByRole('button', { name: 'Сохранить' }).click()
    await dialog.waitFor({ state: 'detached' })

    await page.goto(`${SITE_URL}/admin/packs`)
    await page.getByTestId('pack-card').first().waitFor()
    // The total's line names the count with its word ("24 пака всего"), as the export's toast does.
    const [total, word] = (await page.getByTestId('packs-total').innerText()).split(' ')
    await screenshot(page, 'admin-packs-tools')
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('export-csv').click()])
    assert.match(download.suggestedFilename(), /^packs-\d{4}-\d{2}-\d{2}\.csv$/)
    const path = await download.path()
    const { readFile } = await import('node:fs/promises')
    const text = (await readFile(path)).toString('utf8')
    assert.ok(text.startsWith('\uFEFFid,title,description,created_at,creator\r\n'))
    await page.getByTestId('admin-toasts').getByText(`Выгружено ${total} ${word}`).waitFor()

    await page.getByTestId('open-redistribution').click()
    await page.getByTestId('redistribution-dialog').waitFor()
    await screenshot(page, 'admin-packs-redistribution')
    await context.close()
  })
})
