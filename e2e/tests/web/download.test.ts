import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { describe, it } from 'node:test'
import type { Download, Page } from 'playwright-core'
import { DEMO_ACCOUNTS, SITE_URL, openApp, screenshot, signIn, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()
const API = 'http://127.0.0.1:8787'

const password = (email: string) => DEMO_ACCOUNTS.find((account) => account.email === email)!.password

async function token(email: string): Promise<string> {
  const response = await fetch(`${API}/api/v1/auth/signin`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: password(email) }),
  })
  assert.equal(response.status, 200)
  return ((await response.json()) as { access_token: string }).access_token
}

interface Sample {
  id: string
  title: string
  sample_pack: { title: string } | null
}

/** The first sample of each pack, by the pack's title; an administrator's search lists every sample. */
async function firstSampleByPack(): Promise<Map<string, Sample>> {
  const headers = { Authorization: `Bearer ${await token('admin@tarvel.example')}` }
  const found = new Map<string, Sample>()
  for (let page = 1, pages = 1; page <= pages; page++) {
    const answer = (await (await fetch(`${API}/api/v1/samples?limit=100&page=${page}`, { headers })).json()) as { items: Sample[]; total_pages: number }
    pages = answer.total_pages
    for (const sample of answer.items) if (sample.sample_pack && !found.has(sample.sample_pack.title)) found.set(sample.sample_pack.title, sample)
  }
  return found
}

async function setSubscription(account: string, channel: string, subscribed: boolean): Promise<void> {
  const response = await fetch(`${API}/telegram/subscriptions`, {
    method: 'POST',
    body: new URLSearchParams({ account, channel, subscribed: subscribed ? '1' : '0' }),
    redirect: 'manual',
  })
  assert.ok(response.status < 400)
}

/** Asks the page's sample store for a browser download, as a sample row does in a browser. */
function requestDownload(page: Page, sample: Sample): Promise<void> {
  return page.evaluate(({ id, title }) => {
    const app = (document.querySelector('#app') as unknown as { __vue_app__: { config: { globalProperties: { $pinia: { _s: Map<string, Record<string, (...args: unknown[]) => unknown>> } } } } }).__vue_app__
    app.config.globalProperties.$pinia._s.get('sample')!.requestDownload(id, title)
  }, sample)
}

// The name the page handed over; Chromium adds the extension of the file's type to a name without one.
const savedName = (download: Download) => download.suggestedFilename().replace(/\.wav$/, '')
const cleanedTitle = (sample: Sample) => sample.title.replace(/[/\\?%*:|"<>]/g, '').trim()

const refusal = (page: Page) => page.getByTestId('download-refusal')
// The dialog's own buttons, without its corner close button (also named "Закрыть").
const ownButtons = (page: Page) => refusal(page).locator('button:not([data-slot="dialog-close"])')
const refusalButtons = async (page: Page) => (await ownButtons(page).allInnerTexts()).map((text) => text.trim())

let samples: Map<string, Sample> | undefined
const sampleOf = async (pack: string) => {
  samples ??= await firstSampleByPack()
  return samples.get(pack)!
}

describe('browser download', () => {
  it('asks for the disclaimer once, then saves the file under its cleaned title', async () => {
    const sample = await sampleOf('Midnight Trap Drums')
    const { context, page } = await openApp(getBrowser(), '/auth')
    await signIn(page, 'user@tarvel.example', password('user@tarvel.example'))

    await requestDownload(page, sample)
    const disclaimer = page.getByTestId('download-disclaimer')
    await disclaimer.getByText('Перед скачиванием').waitFor()
    await screenshot(page, 'download-disclaimer')
    const first = page.waitForEvent('download')
    await disclaimer.getByRole('button', { name: 'Понятно, скачать' }).click()
    const download = await first
    await disclaimer.waitFor({ state: 'detached' })
    assert.equal(savedName(download), cleanedTitle(sample))
    const bytes = await readFile((await download.path())!)
    assert.equal(bytes.subarray(0, 4).toString('latin1'), 'RIFF')
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvel_download_disclaimer_accepted')), 'true')

    const second = page.waitForEvent('download')
    await requestDownload(page, sample)
    assert.equal(savedName(await second), cleanedTitle(sample))
    assert.equal(await disclaimer.count(), 0)
    await context.close()
  })

  it('explains a missing Telegram link and opens the profile page to link one', async () => {
    const sample = await sampleOf('Members Only Kit')
    const { context, page } = await openApp(getBrowser(), '/auth')
    await signIn(page, 'user@tarvel.example', password('user@tarvel.example'))
    await page.evaluate(() => localStorage.setItem('tarvel_download_disclaimer_accepted', 'true'))

    await requestDownload(page, sample)
    await refusal(page).getByText('Чтобы скачать этот пак, привяжите аккаунт Telegram.').waitFor()
    assert.deepEqual(await refusalButtons(page), ['Привязать Telegram'])
    await screenshot(page, 'download-refusal-telegram')
    const opened = context.waitForEvent('page')
    await refusal(page).getByRole('button', { name: 'Привязать Telegram' }).click()
    assert.equal((await opened).url(), `${SITE_URL}/profile`)
    await refusal(page).waitFor({ state: 'detached' })
    await context.close()
  })

  it('asks to subscribe to the channel and downloads with "Скачать снова" after subscribing', async () => {
    const sample = await sampleOf('Bass Station Exclusive')
    const { context, page } = await openApp(getBrowser(), '/auth')
    await signIn(page, 'artist@tarvel.example', password('artist@tarvel.example'))
    await page.evaluate(() => localStorage.setItem('tarvel_download_disclaimer_accepted', 'true'))
    try {
      await requestDownload(page, sample)
      await refusal(page).getByText('Подпишитесь на канал автора, чтобы скачать.').waitFor()
      assert.deepEqual(await refusalButtons(page), ['Открыть канал', 'Скачать снова'])
      await screenshot(page, 'download-refusal-subscription')
      // The channel opens in a new tab (this network reaches no outside site) and the dialog stays.
      const channel = context.waitForEvent('request', (request) => request.url().startsWith('https://t.me/'))
      await refusal(page).getByRole('button', { name: 'Открыть канал' }).click()
      assert.equal((await channel).url(), 'https://t.me/tarvel_beats')
      assert.equal(await refusal(page).count(), 1)

      // Still not subscribed: the refusal comes back.
      await refusal(page).getByRole('button', { name: 'Скачать снова' }).click()
      await refusal(page).getByText('Подпишитесь на канал автора, чтобы скачать.').waitFor()

      await setSubscription('tg-1001', '@tarvel_beats', true)
      const download = page.waitForEvent('download')
      await refusal(page).getByRole('button', { name: 'Скачать снова' }).click()
      assert.equal(savedName(await download), cleanedTitle(sample))
      await refusal(page).waitFor({ state: 'detached' })
    } finally {
      await setSubscription('tg-1001', '@tarvel_beats', false)
      await context.close()
    }
  })

  const plainRefusals: [string, string, string, string, string][] = [
    ['a bot that is not the channel\'s administrator', 'partner@tarvel.example', 'Drill Essentials', 'Проверка подписки сейчас недоступна: автор пака не добавил бота в свой Telegram-канал. Попробуйте позже или свяжитесь с автором.', 'Понятно'],
    ['a subscription check that is unavailable', 'artist@tarvel.example', 'Phonk Vault', 'Проверка подписки сейчас недоступна: автор пака не добавил бота в свой Telegram-канал. Попробуйте позже или свяжитесь с автором.', 'Понятно'],
    ['a pack that is not published', 'user@tarvel.example', 'Fresh Submission', 'This sample is not published', 'Закрыть'],
  ]
  for (const [name, email, pack, text, button] of plainRefusals) {
    it(`explains ${name} and closes`, async () => {
      const sample = await sampleOf(pack)
      const { context, page } = await openApp(getBrowser(), '/auth')
      await signIn(page, email, password(email))
      await page.evaluate(() => localStorage.setItem('tarvel_download_disclaimer_accepted', 'true'))
      await requestDownload(page, sample)
      await refusal(page).getByText(text).waitFor()
      assert.deepEqual(await refusalButtons(page), [button])
      await ownButtons(page).filter({ hasText: new RegExp(`^\s*${button}\s*$`) }).click()
      await refusal(page).waitFor({ state: 'detached' })
      await context.close()
    })
  }
})
