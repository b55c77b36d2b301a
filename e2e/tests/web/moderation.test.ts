import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, it } from 'node:test'
import { ROOT } from '../../lib/desktop.ts'
import { DEMO_ACCOUNTS, SITE_URL, callAs, openApp, screenshot, signIn, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()
const { storage_base_url: STORAGE } = JSON.parse(readFileSync(join(ROOT, 'config', 'settings.json'), 'utf8')) as {
  storage_base_url: string
}
const partner = DEMO_ACCOUNTS.find((account) => account.role === 'partner')!
const moderator = DEMO_ACCOUNTS.find((account) => account.role === 'moderator')!
const admin = DEMO_ACCOUNTS.find((account) => account.role === 'admin')!

// The smallest PNG: one transparent pixel.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64',
)

const asPartner = (path: string, init?: RequestInit) => callAs(partner, path, init)

/** A pack of the partner's, submitted for moderation. */
async function submittedPack(title: string): Promise<string> {
  const created = await asPartner('/api/v1/me/packs', { method: 'POST', body: JSON.stringify({ title, description: 'e2e' }) })
  assert.equal(created.status, 200)
  const { id } = (await created.json()) as { id: string }
  assert.equal((await asPartner(`/api/v1/me/packs/${id}/submit`, { method: 'POST' })).status, 204)
  return id
}

async function ownPack(id: string): Promise<{ moderation_status: string }> {
  return (await (await asPartner(`/api/v1/me/packs/${id}`)).json()) as { moderation_status: string }
}

describe('moderation and partnership pages against the local service', () => {
  it('the moderator finds submitted packs, approves one and rejects the other with a reason', async (t) => {
    // Titles of this run only, since the service may be shared with other runs.
    const run = `e2e-${randomUUID().slice(0, 8)}`
    const approvedId = await submittedPack(`${run} approve`)
    const rejectedId = await submittedPack(`${run} reject`)
    // The empty packs go again, so that no catalogue of a shared service keeps them.
    t.after(async () => {
      for (const id of [approvedId, rejectedId])
        assert.ok((await callAs(admin, `/api/v1/admin/sample-packs/${id}`, { method: 'DELETE' })).ok)
    })

    const { context, page } = await openApp(getBrowser(), '/')
    await signIn(page, moderator.email, moderator.password)
    await page.goto(`${SITE_URL}/moderation`)
    await page.getByRole('heading', { name: 'Модерация' }).waitFor()
    // Searches once the opening load has ended, so that its answer cannot arrive after the search's.
    const search = async () => {
      await page.locator('[data-testid="moderation-list"], [data-testid="moderation-empty"]').first().waitFor()
      await page.getByTestId('moderation-search').fill(run)
      await page.getByTestId('moderation-search').press('Enter')
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="moderation-row"]').length === 2)
    }
    await search()
    await screenshot(page, 'moderation')

    // A pack opens on its public page.
    const row = (id: string) => page.locator(`[data-pack-id="${id}"]`)
    await row(approvedId).getByRole('button', { name: 'Открыть' }).click()
    await page.waitForURL(`${SITE_URL}/sample-pack/${approvedId}`)
    await page.goto(`${SITE_URL}/moderation`)
    await search()

    await row(approvedId).getByRole('button', { name: 'Одобрить' }).click()
    await row(approvedId).waitFor({ state: 'detached' })
    assert.equal((await ownPack(approvedId)).moderation_status, 'approved')

    await row(rejectedId).getByRole('button', { name: 'Отклонить' }).click()
    const panel = page.getByTestId('reject-panel')
    await panel.getByPlaceholder('Текст…').fill('Нет обложки')
    await screenshot(page, 'moderation-reject')
    await panel.getByRole('button', { name: 'Отклонить' }).click()
    await page.getByText('Нет паков в очереди.').waitFor()
    await panel.waitFor({ state: 'detached' })
    assert.equal((await ownPack(rejectedId)).moderation_status, 'rejected')

    await context.close()
  })

  it('the partner saves a channel link and a logo that storage then holds', async () => {
    const { context, page } = await openApp(getBrowser(), '/')
    await signIn(page, partner.email, partner.password)
    await page.goto(`${SITE_URL}/me/partnership`)
    const field = page.locator('#partnership-channel')
    await field.waitFor()
    await field.fill('  https://t.me/tarvel_beats ')
    await page.locator('#partnership-logo').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: PNG })
    await page.getByTestId('partnership-logo-name').getByText('logo.png').waitFor()
    await screenshot(page, 'partnership')

    const patched = page.waitForResponse((response) => response.request().method() === 'PATCH' && response.url().endsWith('/api/v1/me/partnership'))
    await page.getByRole('button', { name: 'Сохранить' }).click()
    assert.equal((await patched).status(), 200)
    await page.getByTestId('partnership-logo-name').waitFor({ state: 'detached' })

    const stored = (await (await asPartner('/api/v1/me/partnership')).json()) as { telegram_channel_url: string | null; logo_path: string | null }
    assert.equal(stored.telegram_channel_url, 'https://t.me/tarvel_beats')
    assert.ok(stored.logo_path)
    const logo = await fetch(`${STORAGE}/logos/${encodeURIComponent(stored.logo_path)}`)
    assert.deepEqual(Buffer.from(await logo.arrayBuffer()), PNG)

    // The next visit shows the stored link.
    await page.reload()
    await page.locator('#partnership-channel').waitFor()
    assert.equal(await page.locator('#partnership-channel').inputValue(), 'https://t.me/tarvel_beats')
    await context.close()
  })
})
