import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import type { Page } from 'playwright-core'
import { DEMO_ACCOUNTS, SITE_URL, openApp, screenshot, signIn, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()
const API = 'http://127.0.0.1:8787/api/v1'
// A 1 x 1 PNG.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64')

async function call<T>(path: string, init: RequestInit = {}, token?: string): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  if (token) headers.Authorization = `Bearer ${token}`
  const response = await fetch(`${API}${path}`, { ...init, headers })
  assert.ok(response.ok, `${path}: ${response.status}`)
  return (await response.json()) as T
}

async function tokenOf(email: string, password: string): Promise<string> {
  const answer = await call<{ access_token: string }>('/auth/signin', { method: 'POST', body: JSON.stringify({ email, password }) })
  return answer.access_token
}

const total = async (token: string, list: 'favorites' | 'downloads') =>
  (await call<{ total: number }>(`/users/me/${list}?page=1&limit=20`, {}, token)).total

const text = async (page: Page, testId: string) => (await page.getByTestId(testId).innerText()).trim().replace(/\s+/g, ' ')
const rows = (page: Page) => page.locator('[data-asset-item]')

describe('account pages', () => {
  it('a demo user sees the profile with both tabs, then the favourites page', async () => {
    const account = DEMO_ACCOUNTS.find((entry) => entry.role === 'user')!
    const token = await tokenOf(account.email, account.password)
    const [favourites, downloads] = [await total(token, 'favorites'), await total(token, 'downloads')]
    assert.ok(favourites > 0 && downloads > 0, 'the seed gives the demo user favourites and downloads')

    const { context, page } = await openApp(getBrowser(), '/auth')
    await signIn(page, account.email, account.password)
    await page.goto(`${SITE_URL}/profile`)
    await page.getByTestId('username').getByText(account.username).waitFor()
    assert.equal(await text(page, 'email'), account.email)
    assert.match(await text(page, 'member-since'), /^С нами с \S+ \d{4}/)
    await page.getByTestId('telegram-link').getByText('Привязать Telegram').waitFor()
    await page.getByTestId('tab-downloads').getByText(String(downloads)).waitFor()
    await page.getByTestId('tab-favorites').getByText(String(favourites)).waitFor()
    await rows(page).first().waitFor()
    assert.equal(await rows(page).count(), Math.min(downloads, 20))
    await screenshot(page, 'profile')

    await page.getByTestId('tab-favorites').click()
    await page.waitForFunction((count) => document.querySelectorAll('[data-asset-item]').length === count, Math.min(favourites, 20))
    await screenshot(page, 'profile-favourites')

    await page.getByTestId('main-nav').getByText('Избранное').click()
    await page.waitForURL(`${SITE_URL}/favourites`)
    await page.waitForFunction((count) => document.querySelectorAll('[data-asset-item]').length === count, Math.min(favourites, 20))
    await screenshot(page, 'favourites')

    // In a browser the downloads page has no queue and no folder.
    await page.goto(`${SITE_URL}/downloads`)
    await page.getByTestId('download-empty').getByText('Загрузок пока нет').waitFor()
    assert.equal(await text(page, 'download-folder'), 'Не выбрана')
    await screenshot(page, 'downloads-browser')

    // A queue restored from local storage (finished entries only, so nothing starts) shows grouped by pack.
    const entry = (id: number, pack: string, status: 'done' | 'error') => ({
      id: `${pack}-${id}`, sampleId: String(id), packId: pack, packTitle: `Pack ${pack}`, title: `Sample ${id}`,
      filename: `Sample ${id}.wav`, status, progress: status === 'done' ? 100 : 0, addedAt: Date.UTC(2026, 4, 6, 7, 8),
      ...(status === 'error' ? { error: 'Не удалось получить ссылку' } : { savedPath: `/home/u/Pack ${pack}/Sample ${id}.wav` }),
    })
    const queue = [entry(1, 'A', 'done'), entry(2, 'B', 'error'), entry(3, 'A', 'error'), entry(4, 'B', 'done')]
    await page.evaluate((stored) => localStorage.setItem('tarvel_download_queue', stored), JSON.stringify(queue))
    await page.reload()
    await page.getByTestId('download-group').first().waitFor()
    assert.deepEqual((await page.getByTestId('download-group').allInnerTexts()).map((title) => title.trim()), ['PACK A', 'PACK B'])
    assert.deepEqual(await page.getByTestId('entry-title').allInnerTexts(), ['Sample 1', 'Sample 3', 'Sample 2', 'Sample 4'])
    assert.deepEqual((await page.getByRole('tab').allInnerTexts()).map((tab) => tab.trim().replace(/\s+/g, ' ')), ['Все 4', 'Активные', 'Загружено 2', 'Ошибки 2'])
    await page.getByTestId('download-entry').nth(1).hover()
    await screenshot(page, 'downloads-queue')
    await page.getByTestId('clear-history').click()
    await page.getByTestId('download-empty').getByText('Загрузок пока нет').waitFor()
    await context.close()
  })

  it('a new user renames itself, adds a photo and sees the empty tabs', async () => {
    const name = `listener_${Date.now() % 1_000_000}`
    const email = `${name}@tarvel.example`
    await call('/auth/signup', { method: 'POST', body: JSON.stringify({ email, password: 'listen-1234', username: name }) })
    const { context, page } = await openApp(getBrowser(), '/auth')
    await signIn(page, email, 'listen-1234')
    await page.goto(`${SITE_URL}/profile`)
    await page.getByTestId('username').getByText(name).waitFor()
    assert.equal(await text(page, 'avatar'), name.slice(0, 2).toUpperCase())
    await page.getByTestId('list-empty').getByText('Вы ещё ничего не скачивали').waitFor()
    await page.getByTestId('tab-favorites').click()
    await page.getByTestId('list-empty').getByText('Нет избранных семплов').waitFor()

    await page.getByTestId('username-edit').click()
    const field = page.getByTestId('username-input')
    await field.fill('   ')
    await field.press('Enter')
    assert.equal(await field.count(), 1, 'a blank name keeps the editor open')
    await field.fill(`  ${name}_renamed  `)
    await screenshot(page, 'profile-editing-name')
    await field.press('Enter')
    await page.getByTestId('username').getByText(`${name}_renamed`).waitFor()
    assert.equal((await call<{ username: string }>('/users/me', {}, await tokenOf(email, 'listen-1234'))).username, `${name}_renamed`)

    const chooser = page.waitForEvent('filechooser')
    await page.getByRole('button', { name: 'Добавить фото' }).click()
    await (await chooser).setFiles({ name: 'me.png', mimeType: 'image/png', buffer: PIXEL })
    await page.getByRole('button', { name: 'Удалить фото' }).waitFor()
    await page.getByTestId('avatar').locator('img').waitFor()
    await screenshot(page, 'profile-new-user')
    await page.getByRole('button', { name: 'Удалить фото' }).click()
    await page.getByRole('button', { name: 'Добавить фото' }).waitFor()
    await context.close()
  })
})
