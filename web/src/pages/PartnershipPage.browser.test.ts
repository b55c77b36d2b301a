import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { byText, json, stubService, typeInto, type SentRequest } from '@/components/admin/test-support'
import { NO_ANSWER_TEXT } from '@/api'
import { settings } from '@/config'
import PartnershipPage from './PartnershipPage.vue'

interface Partnership {
  telegram_channel_url: string | null
  logo_path: string | null
}

const UPLOAD_URL = 'http://storage.test/logos/slot-1?signature=abc'

let wrapper: VueWrapper | undefined
let sent: SentRequest[]
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const saveFailures = () => [...document.querySelectorAll('[data-testid="partnership-save-error"]')].map((line) => line.textContent?.trim())
const patches = () => sent.filter((request) => request.method === 'PATCH').map((request) => JSON.parse(request.body) as Partnership)

interface Answers {
  get?: () => Response
  slot?: () => Response
  put?: () => Response
  patch?: (body: Partnership) => Response
}

/** A service that keeps one partnership record; `answers` replace its usual answers. */
function partnerService(initial: Partnership, answers: Answers = {}) {
  let stored = initial
  sent = stubService(async (method, url, request) => {
    if (url.href.startsWith(UPLOAD_URL)) return answers.put?.() ?? new Response(null, { status: 200 })
    if (url.pathname === '/api/v1/me/partnership/logo/upload-url')
      return answers.slot?.() ?? json({ upload_url: UPLOAD_URL, object_key: 'logos/new-logo' })
    if (url.pathname !== '/api/v1/me/partnership') return undefined
    if (method === 'GET') return answers.get?.() ?? json(stored)
    const body = (await request.json()) as Partnership
    if (answers.patch) return answers.patch(body)
    stored = body
    return json(stored)
  })
  return () => stored
}

async function openPage() {
  wrapper = mount(PartnershipPage, { global: { plugins: [createPinia()] }, attachTo: document.body })
  await vi.waitFor(() => expect($('[data-testid="partnership-loading"]')).toBeNull())
}

function chooseLogo(file: File) {
  const input = $<HTMLInputElement>('#partnership-logo')!
  const files = new DataTransfer()
  files.items.add(file)
  input.files = files.files
  input.dispatchEvent(new Event('change', { bubbles: true }))
}

/** Presses "Сохранить" and waits until its PATCH has been sent and the saving state has ended. */
async function save() {
  const before = patches().length
  byText('Сохранить').click()
  await vi.waitFor(() => {
    expect(patches()).toHaveLength(before + 1)
    expect(byText('Сохранить').hasAttribute('disabled')).toBe(false)
  })
}

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
})

describe('partnership page', () => {
  it('fills the link from the stored settings and names the partnership bot', async () => {
    partnerService({ telegram_channel_url: 'https://t.me/tarvel_beats', logo_path: 'logos/old' })
    await openPage()
    expect($<HTMLInputElement>('#partnership-channel')!.value).toBe('https://t.me/tarvel_beats')
    expect($('[data-testid="partnership-settings"]')!.textContent).toContain(
      `Чтобы подписчики могли скачивать сэмплы, добавьте бота ${settings.partnership_bot_username} администратором в ваш Telegram-канал.`,
    )
    expect(sent.map((request) => `${request.method} ${request.path}`)).toEqual(['GET /api/v1/me/partnership'])
  })

  it('uploads a chosen logo to storage and stores its key, then sends that key again on the next save', async () => {
    const stored = partnerService({ telegram_channel_url: null, logo_path: 'logos/old' })
    await openPage()
    expect($<HTMLInputElement>('#partnership-channel')!.value).toBe('')
    typeInto($('#partnership-channel'), '  @tarvel_beats  ')
    const logo = new File([new Uint8Array(300)], 'logo.png', { type: 'image/png' })
    chooseLogo(logo)
    await vi.waitFor(() => expect($('[data-testid="partnership-logo-name"]')?.textContent).toBe('logo.png'))
    await save()

    const [slot, put, patch] = sent.slice(1)
    expect([slot!.method, slot!.path]).toEqual(['POST', '/api/v1/me/partnership/logo/upload-url'])
    expect(put).toMatchObject({ method: 'PUT', contentType: 'image/png', authorization: null, bytes: 300 })
    expect(patch!.method).toBe('PATCH')
    expect(stored()).toEqual({ telegram_channel_url: '@tarvel_beats', logo_path: 'logos/new-logo' })
    // The file is forgotten; the field keeps what was typed.
    expect($('[data-testid="partnership-logo-name"]')).toBeNull()
    expect($<HTMLInputElement>('#partnership-logo')!.files?.length ?? 0).toBe(0)
    expect($<HTMLInputElement>('#partnership-channel')!.value).toBe('  @tarvel_beats  ')

    await save()
    expect(sent.filter((request) => request.method === 'PUT')).toHaveLength(1)
    expect(patches().at(-1)).toEqual({ telegram_channel_url: '@tarvel_beats', logo_path: 'logos/new-logo' })
  })

  it.each([
    ['an empty field', '', null],
    ['a field of blanks', '   ', null],
    ['a link with blanks around it', ' https://t.me/x ', 'https://t.me/x'],
  ])('saves %s without a logo as telegram_channel_url %j and the stored logo_path', async (_name, typed, expected) => {
    partnerService({ telegram_channel_url: 'https://t.me/old', logo_path: 'logos/old' })
    await openPage()
    typeInto($('#partnership-channel'), typed)
    await save()
    expect(patches()).toEqual([{ telegram_channel_url: expected, logo_path: 'logos/old' }])
  })

  it.each([
    ['the upload address is refused', { slot: () => json({ detail: 'Forbidden' }, 403) }, 1, 'Forbidden'],
    ['the upload address is refused without detail', { slot: () => json({}, 500) }, 1, 'Не удалось загрузить логотип'],
    ['storage refuses the bytes', { put: () => new Response('denied', { status: 403 }) }, 2, 'Не удалось загрузить логотип'],
  ])('keeps the stored logo_path when %s, says so, and still saves the link', async (_name, answers: Answers, requestsBeforePatch, why) => {
    const stored = partnerService({ telegram_channel_url: null, logo_path: 'logos/old' }, answers)
    await openPage()
    typeInto($('#partnership-channel'), '@chan')
    chooseLogo(new File(['x'], 'logo.webp', { type: 'image/webp' }))
    await save()
    expect(sent).toHaveLength(1 + requestsBeforePatch + 1)
    expect(stored()).toEqual({ telegram_channel_url: '@chan', logo_path: 'logos/old' })
    expect($('[data-testid="partnership-logo-name"]')).toBeNull()
    expect(saveFailures()).toEqual([why])
  })

  it.each([
    ['an answer with detail', () => json({ detail: 'Partner right required' }, 403), 'Partner right required'],
    ['an answer without detail', () => new Response('oops', { status: 500 }), 'Не удалось загрузить настройки'],
    ['no answer at all', () => { throw new TypeError('Failed to fetch') }, NO_ANSWER_TEXT],
  ])('shows only the failure in a red card after %s', async (_name, get: () => Response, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    partnerService({ telegram_channel_url: null, logo_path: null }, { get })
    await openPage()
    const card = $('[data-testid="partnership-error"]')!
    expect(card.textContent?.trim()).toBe(text)
    expect(card.className).toContain('border-red')
    expect($('[data-testid="partnership-settings"]')).toBeNull()
  })

  it.each([
    ['a refused save', () => json({ detail: "Field 'telegram_channel_url' must be a Telegram channel link" }, 400), "Field 'telegram_channel_url' must be a Telegram channel link"],
    ['a save refused without detail', () => json({}, 500), 'Не удалось сохранить настройки'],
    ['a save without answer', () => { throw new TypeError('Failed to fetch') }, NO_ANSWER_TEXT],
  ])('after %s says why and shows the card as it was, ready to save again with the kept settings', async (_name, patch: () => Response, why) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    partnerService({ telegram_channel_url: 'https://t.me/old', logo_path: 'logos/old' }, { patch })
    await openPage()
    typeInto($('#partnership-channel'), 'not a link')
    await save()
    await save()
    expect(patches()).toEqual([
      { telegram_channel_url: 'not a link', logo_path: 'logos/old' },
      { telegram_channel_url: 'not a link', logo_path: 'logos/old' },
    ])
    expect($('[data-testid="partnership-error"]')).toBeNull()
    expect($<HTMLInputElement>('#partnership-channel')!.value).toBe('not a link')
    expect(saveFailures()).toEqual([why])
  })

  it('saves once when "Сохранить" is clicked twice, and a save that goes through clears the failure', async () => {
    let refusing = true
    partnerService({ telegram_channel_url: null, logo_path: null }, { patch: (body) => (refusing ? json({ detail: 'later' }, 503) : json(body)) })
    await openPage()
    await save()
    expect(saveFailures()).toEqual(['later'])
    refusing = false
    byText('Сохранить').click()
    byText('Сохранить').click()
    await vi.waitFor(() => expect(saveFailures()).toEqual([]))
    await vi.waitFor(() => expect(byText('Сохранить').hasAttribute('disabled')).toBe(false))
    expect(patches()).toHaveLength(2)
  })
})
