import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, it } from 'node:test'
import { ROOT } from '../../lib/desktop.ts'
import { DEMO_ACCOUNTS, SITE_URL, callAs, openApp, screenshot, signIn, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()
const artist = DEMO_ACCOUNTS.find((account) => account.role === 'artist')!
const admin = DEMO_ACCOUNTS.find((account) => account.role === 'admin')!
const moderator = DEMO_ACCOUNTS.find((account) => account.role === 'moderator')!

/** One of the web app's small real audio files (written by sox, lame and flac). */
function audioFixture(name: string, asName: string, mimeType: string) {
  return { name: asName, mimeType, buffer: readFileSync(join(ROOT, 'web', 'src', 'upload', 'fixtures', name)) }
}

/** A short 16-bit mono sine as WAV bytes. */
function wav(frames: number, frequency: number, rate = 22050): Buffer {
  const data = frames * 2
  const bytes = Buffer.alloc(44 + data)
  bytes.write('RIFF', 0, 'ascii')
  bytes.writeUInt32LE(36 + data, 4)
  bytes.write('WAVEfmt ', 8, 'ascii')
  bytes.writeUInt32LE(16, 16)
  bytes.writeUInt16LE(1, 20)
  bytes.writeUInt16LE(1, 22)
  bytes.writeUInt32LE(rate, 24)
  bytes.writeUInt32LE(rate * 2, 28)
  bytes.writeUInt16LE(2, 32)
  bytes.writeUInt16LE(16, 34)
  bytes.write('data', 36, 'ascii')
  bytes.writeUInt32LE(data, 40)
  for (let i = 0; i < frames; i++) bytes.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * frequency * i) / rate)), 44 + i * 2)
  return bytes
}

describe('pack upload wizards against the local service', () => {
  it('creates a pack, uploads two WAV files, lists them and submits the pack for moderation', async () => {
    const { context, page } = await openApp(getBrowser(), '/')
    await signIn(page, artist.email, artist.password)
    await page.goto(`${SITE_URL}/me/packs/upload`)

    // A title of this run only, since the service may be shared with other runs.
    const title = `e2e pack ${randomUUID().slice(0, 8)}`
    await page.getByTestId('pack-title').fill(title)
    await page.getByTestId('pack-description').fill('Two short tones.')
    await screenshot(page, 'artist-upload-info')
    await page.getByTestId('create-pack').click()
    await page.getByTestId('wizard-step-2').waitFor()

    await page.getByTestId('files-input').setInputFiles([
      { name: 'Tone Loop 01.wav', mimeType: 'audio/wav', buffer: wav(11025, 440) },
      { name: 'Kick_02.wav', mimeType: 'audio/wav', buffer: wav(4410, 110) },
    ])
    await page.getByText('2 файла', { exact: true }).waitFor()
    await page.getByTestId('upload-files').click()
    await page.getByText('2 файла — 2 загружено').waitFor({ timeout: 60_000 })
    await screenshot(page, 'artist-upload-files')

    await page.getByTestId('continue-to-tags').click()
    await page.getByTestId('wizard-step-3').waitFor()
    // The service lists the new samples at once; their processing may still be under way.
    await page.waitForFunction(() => document.querySelectorAll('[data-asset-item]').length === 2, undefined, { timeout: 30_000 })
    const rows = await page.locator('[data-asset-item]').allInnerTexts()
    assert.ok(rows.some((row) => row.includes('Tone Loop 01') || row.includes('Tone_Loop_01')), rows.join('\n'))
    await screenshot(page, 'artist-upload-tags')

    await page.getByTestId('submit-pack').click()
    await page.waitForURL(`${SITE_URL}/me/packs`)
    const card = page.locator('[data-testid="my-pack-card"]', { hasText: title })
    await card.waitFor()
    assert.equal((await card.getByTestId('my-pack-status').innerText()).trim(), 'На модерации')
    await screenshot(page, 'artist-packs')

    // The pack page is read-only now.
    await card.click()
    await page.getByTestId('my-pack-summary').waitFor()
    await screenshot(page, 'artist-pack')
    await context.close()
  })

  it('takes MP3, WAV and FLAC files to "ready", resumes the pack and submits it; a rejection makes it editable again', async (t) => {
    const { context, page } = await openApp(getBrowser(), '/')
    await signIn(page, artist.email, artist.password)
    await page.goto(`${SITE_URL}/me/packs/upload`)
    const title = `e2e formats ${randomUUID().slice(0, 8)}`
    await page.getByTestId('pack-title').fill(title)
    await page.getByTestId('create-pack').click()
    await page.getByTestId('wizard-step-2').waitFor()

    // The WAV file is re-encoded in the page before its upload; the others go as chosen.
    await page.getByTestId('files-input').setInputFiles([
      audioFixture('tone-id3.mp3', 'Tone Mp3.mp3', 'audio/mpeg'),
      audioFixture('tone.wav', 'Tone Wav.wav', 'audio/wav'),
      audioFixture('tone.flac', 'Tone Flac.flac', 'audio/flac'),
    ])
    await page.getByText('3 файла', { exact: true }).waitFor()
    await page.getByTestId('upload-files').click()
    await page.getByText('3 файла — 3 загружено').waitFor({ timeout: 90_000 })
    await page.getByTestId('continue-to-tags').click()
    await page.getByTestId('wizard-step-3').waitFor()
    // The poll brings the service's processing to the list without "Обновить".
    await page.waitForFunction(
      () => document.querySelectorAll('[data-asset-item]').length === 3 && document.querySelector('[data-testid="processing"]') === null,
      undefined,
      { timeout: 90_000 },
    )
    await screenshot(page, 'artist-upload-formats')

    // Leaving for the pack list and coming back resumes the draft on its tags.
    await page.getByRole('button', { name: '← Мои паки' }).click()
    await page.waitForURL(`${SITE_URL}/me/packs`)
    const card = page.locator('[data-testid="my-pack-card"]', { hasText: title })
    await card.getByRole('button', { name: 'Продолжить загрузку' }).click()
    await page.waitForURL(/\/me\/packs\/upload\?packId=/)
    const packId = new URL(page.url()).searchParams.get('packId')!
    t.after(async () => assert.ok((await callAs(admin, `/api/v1/admin/sample-packs/${packId}`, { method: 'DELETE' })).ok))
    await page.getByTestId('wizard-step-3').waitFor()
    await page.waitForFunction(() => document.querySelectorAll('[data-asset-item]').length === 3, undefined, { timeout: 30_000 })
    await page.getByTestId('submit-pack').click()
    await page.waitForURL(`${SITE_URL}/me/packs`)
    assert.equal((await card.getByTestId('my-pack-status').innerText()).trim(), 'На модерации')

    // The moderator rejects it with a reason.
    const moderation = await openApp(getBrowser(), '/')
    await signIn(moderation.page, moderator.email, moderator.password)
    await moderation.page.goto(`${SITE_URL}/moderation`)
    await moderation.page.locator('[data-testid="moderation-list"], [data-testid="moderation-empty"]').first().waitFor()
    await moderation.page.getByTestId('moderation-search').fill(title)
    await moderation.page.getByTestId('moderation-search').press('Enter')
    const row = moderation.page.locator(`[data-pack-id="${packId}"]`)
    await row.getByRole('button', { name: 'Отклонить' }).click()
    const panel = moderation.page.getByTestId('reject-panel')
    await panel.getByPlaceholder('Текст…').fill('Тихий звук')
    await panel.getByRole('button', { name: 'Отклонить' }).click()
    await row.waitFor({ state: 'detached' })
    await moderation.context.close()

    // The artist finds the pack rejected and can edit it again.
    await page.reload()
    assert.equal((await card.getByTestId('my-pack-status').innerText()).trim(), 'Отклонён')
    await card.click()
    await page.getByTestId('my-pack-form').waitFor()
    await screenshot(page, 'artist-pack-rejected')
    await context.close()
  })

  it('lets an administrator upload two files with cleaned titles and publish the pack', async () => {
    const { context, page } = await openApp(getBrowser(), '/')
    await signIn(page, admin.email, admin.password)
    await page.goto(`${SITE_URL}/admin/upload`)
    const title = `e2e admin pack ${randomUUID().slice(0, 8)}`
    await page.getByTestId('pack-title').fill(title)
    await page.getByTestId('create-pack').click()
    await page.getByTestId('wizard-step-2').waitFor()

    await page.getByTestId('files-input').setInputFiles([
      { name: 'Dark Pad - @LoopLab.wav', mimeType: 'audio/wav', buffer: wav(11025, 220) },
      { name: 'Snare 03.wav', mimeType: 'audio/wav', buffer: wav(4410, 180) },
    ])
    await page.getByTestId('upload-files').click()
    await page.getByText('2 файла — загружено 2').waitFor({ timeout: 60_000 })
    await screenshot(page, 'admin-upload-files')

    await page.getByTestId('continue-to-tags').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-asset-item]').length === 2, undefined, { timeout: 30_000 })
    const rows = (await page.locator('[data-asset-item]').allInnerTexts()).join('\n')
    assert.ok(rows.includes('Dark Pad') && !rows.includes('LoopLab'), rows)
    await page.getByTestId('publish-pack').click()
    await page.getByTestId('published').waitFor()
    await screenshot(page, 'admin-upload-published')
    await context.close()
  })
})
