import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import type { Router } from 'vue-router'
import { nextTick } from 'vue'
import {
  byText,
  chooseFiles,
  fakeService,
  mountPage,
  requests,
  sample,
  tag,
  typeInto,
  wavFile,
  type FakeService,
} from '@/components/wizard/test-support'
import { holdAnswer, json } from '@/components/admin/test-support'
import { settings } from '@/config'
import MyPackUploadPage from './MyPackUploadPage.vue'

let wrapper: VueWrapper | undefined
let router: Router
let service: FakeService
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)]
const text = (selector: string) => $(selector)?.textContent?.trim()
const click = (selector: string) => $<HTMLButtonElement>(selector)!.click()
const bodyOf = (entry: { body: string }) => JSON.parse(entry.body)

async function openWizard(path = '/me/packs/upload') {
  ;({ wrapper, router } = await mountPage(MyPackUploadPage, '/me/packs/upload', path))
}

beforeEach(() => {
  service = fakeService()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('artist wizard, step 1', () => {
  it('creates the pack only with a title, sends trimmed fields and leaves a blank channel out', async () => {
    await openWizard()
    const create = $<HTMLButtonElement>('[data-testid="create-pack"]')!
    typeInto($('[data-testid="pack-title"]'), '   ')
    await vi.waitFor(() => expect(create.disabled).toBe(true))
    typeInto($('[data-testid="pack-title"]'), '  Dark Trap Vol.1 ')
    typeInto($('[data-testid="pack-description"]'), '  ')
    typeInto($('[data-testid="pack-channel"]'), '   ')
    await vi.waitFor(() => expect(create.disabled).toBe(false))
    create.click()
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
    expect(bodyOf(requests(service, 'POST', '/api/v1/me/packs')[0]!)).toEqual({ title: 'Dark Trap Vol.1', description: null })
    // Without a cover nothing else is sent.
    expect(requests(service, 'POST', '/api/v1/me/packs/pack-1/cover')).toHaveLength(0)
  })

  it('stays on step 1 without a word when the service refuses the pack, and creates on the next press', async () => {
    let refuse = true
    service.hook = (method, url) =>
      method === 'POST' && url.pathname === '/api/v1/me/packs' && refuse ? json({ detail: 'no' }, 422) : undefined
    await openWizard()
    typeInto($('[data-testid="pack-title"]'), 'Pack')
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="create-pack"]')!.disabled).toBe(false))
    click('[data-testid="create-pack"]')
    await vi.waitFor(() => expect(requests(service, 'POST', '/api/v1/me/packs')).toHaveLength(1))
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="create-pack"]')!.disabled).toBe(false))
    expect($('[data-testid="wizard-step-1"]')).not.toBeNull()
    expect($<HTMLInputElement>('[data-testid="pack-title"]')!.value).toBe('Pack')
    refuse = false
    click('[data-testid="create-pack"]')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
  })

  it('uploads the chosen cover as WebP after the pack exists and stores its key', async () => {
    await openWizard()
    const canvas = document.createElement('canvas')
    canvas.width = 40
    canvas.height = 20
    const png = await new Promise<Blob>((resolve) => canvas.toBlob((blob) => resolve(blob!), 'image/png'))
    chooseFiles($('[data-testid="cover-input"]'), [new File([png], 'cover.png', { type: 'image/png' })])
    await vi.waitFor(() => expect($('[data-testid="cover-preview"]')).not.toBeNull())
    typeInto($('[data-testid="pack-title"]'), 'Pack')
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="create-pack"]')!.disabled).toBe(false))
    click('[data-testid="create-pack"]')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
    expect(service.stored.get('key-1')?.type).toBe('image/webp')
    expect(bodyOf(requests(service, 'PATCH', '/api/v1/me/packs/pack-1')[0]!)).toEqual({ cover_path: 'key-1' })
  })

  it.each([
    [{ can_verify: true, channel_normalized: '@beats' }, 'Бот подключён: @beats'],
    [{ can_verify: true }, 'Бот подключён: @typed'],
    [{ can_verify: false, reason: 'Бот не админ' }, 'Бот не админ'],
    [{ can_verify: false, channel_normalized: '@typed', reason: 'Add the bot @checker as an administrator of @typed' }, `Добавьте бота ${settings.pack_check_bot_username} администратором в канал`],
    [{ can_verify: false, reason: 'Not a Telegram channel name or link' }, 'Не удалось проверить'],
    [{}, 'Не удалось проверить'],
  ])('shows the channel check %j as "%s"', async (answer, shown) => {
    service.hook = (_m, url) => (url.pathname === '/api/v1/me/telegram/check-channel' ? json(answer) : undefined)
    await openWizard()
    typeInto($('[data-testid="pack-channel"]'), '@typed  ')
    $('[data-testid="pack-channel"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await vi.waitFor(() => expect(text('[data-testid="channel-result"]')).toBe(shown))
    expect(requests(service, 'GET', '/api/v1/me/telegram/check-channel')[0]!.path).toBe('/api/v1/me/telegram/check-channel?channel=%40typed')
  })

  it.each([
    ['with a detail', () => json({ detail: 'Канал не найден' }, 404), 'Канал не найден'],
    ['without a detail', () => json({}, 500), 'Ошибка проверки'],
    ['without an answer', () => Promise.reject(new TypeError('Failed to fetch')), 'Ошибка проверки'],
  ])('shows a channel check refused %s as its reason, and creating the pack still works', async (_, answer, shown) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    service.hook = (_m, url) => (url.pathname === '/api/v1/me/telegram/check-channel' ? answer() : undefined)
    await openWizard()
    typeInto($('[data-testid="pack-title"]'), 'Pack')
    typeInto($('[data-testid="pack-channel"]'), '@typed')
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="check-channel"]')!.disabled).toBe(false))
    click('[data-testid="check-channel"]')
    await vi.waitFor(() => expect(text('[data-testid="channel-result"]')).toBe(shown))
    click('[data-testid="create-pack"]')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
  })
})

describe('artist wizard, whole flow', () => {
  it('uploads two WAV files one at a time, lists the new samples with their tags and submits the pack', async () => {
    await openWizard()
    typeInto($('[data-testid="pack-title"]'), 'Two Loops')
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="create-pack"]')!.disabled).toBe(false))
    click('[data-testid="create-pack"]')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())

    // The second choice of the same files adds nothing; a non-audio file never joins.
    const files = [wavFile('Pad  Loop 01.wav'), wavFile('Kick_02.wav', 1000)]
    chooseFiles($('[data-testid="files-input"]'), [...files, new File(['text'], 'notes.txt', { type: 'text/plain' })])
    await vi.waitFor(() => expect($$('[data-testid="queue-row"]')).toHaveLength(2))
    const input = $<HTMLInputElement>('[data-testid="files-input"]')!
    chooseFiles(input, files)
    // The input is emptied once the choice has been handed to the queue.
    await vi.waitFor(() => expect(input.files).toHaveLength(0))
    await nextTick()
    expect($$('[data-testid="queue-row"]')).toHaveLength(2)
    expect(text('[data-testid="queue-count"]')).toBe('2 файла')
    expect($('[data-testid="continue-to-tags"]')).toBeNull()

    // Only one chain is in flight at a time: a file waits its turn while the first one's upload is held.
    const firstUpload = holdAnswer()
    let uploads = 0
    service.hook = async (method) => {
      if (method === 'PUT' && ++uploads === 1) await firstUpload.held
      return undefined
    }
    click('[data-testid="upload-files"]')
    await vi.waitFor(() => expect(uploads).toBeGreaterThan(0))
    expect($$('[data-testid="queue-row"]').map((row) => row.dataset.status)).toEqual(['uploading', 'queued'])
    firstUpload.release()
    await vi.waitFor(() => expect(text('[data-testid="queue-count"]')).toBe('2 файла — 2 загружено'))
    expect(text('[data-testid="queue-percentage"]')).toBe('100%')
    expect($$('[data-testid="queue-message"]').map((node) => node.textContent)).toEqual(['Загружен', 'Загружен'])
    // The button is gone for the rest of the visit.
    expect($('[data-testid="upload-files"]')).toBeNull()

    const created = requests(service, 'POST', '/api/v1/me/samples').filter((entry) => !entry.path.endsWith('upload-url'))
    expect(created.map(bodyOf)).toEqual([
      {
        title: 'Pad_Loop_01',
        file_path: 'key-1',
        sample_type: 'loop',
        detect_key: true,
        tag_with_quorvane: true,
        quorvane_pack_id: 'pack-1',
        quorvane_global_thresh: 0.35,
      },
      expect.objectContaining({ title: 'Kick_02', sample_type: 'one_shot', file_path: 'key-2' }),
    ])
    // A WAV is re-encoded at 44.1 kHz: twice the frames of the 22.05 kHz fixture, 16-bit mono.
    expect(service.stored.get('key-1')).toEqual({ type: 'audio/wav', bytes: 44 + 2205 * 2 * 2 })
    const puts = service.sent.filter((entry) => entry.method === 'PUT')
    expect(puts.every((entry) => entry.authorization === null)).toBe(true)

    service.packSamples.set('pack-1', [
      sample('sample-1', { tags: [tag(1, 'Trap'), tag(2, 'Dark', 'mood')] }),
      sample('sample-2', { tags: [tag(2, 'Dark', 'mood'), tag(3, 'Kick', 'instrument')] }),
    ])
    click('[data-testid="continue-to-tags"]')
    await vi.waitFor(() => expect($$('[data-asset-item]')).toHaveLength(2))
    expect(requests(service, 'GET', '/api/v1/me/samples?')[0]!.path).toBe('/api/v1/me/samples?pack_id=pack-1&limit=100&page=1')
    expect($$('[data-testid="pack-tag"]').map((node) => node.textContent?.trim())).toEqual(['Trap', 'Dark', 'Kick'])
    expect(text('[data-testid="pack-tags-count"]')).toBe('3 уникальных')
    expect($<HTMLAnchorElement>('[data-testid="edit-pack"]')!.getAttribute('href')).toBe('/me/packs/pack-1')

    click('[data-testid="submit-pack"]')
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('MyPacks'))
    expect(requests(service, 'POST', '/api/v1/me/packs/pack-1/submit')).toHaveLength(1)
  })

  it('stays on step 3 without a word when the submission is refused', async () => {
    service.packSamples.set('p9', [sample('s1')])
    service.hook = (method, url) => (method === 'POST' && url.pathname.endsWith('/submit') ? json({ detail: 'no' }, 409) : undefined)
    await openWizard('/me/packs/upload?packId=p9')
    await vi.waitFor(() => expect($$('[data-asset-item]')).toHaveLength(1))
    click('[data-testid="submit-pack"]')
    await vi.waitFor(() => expect(requests(service, 'POST', '/api/v1/me/packs/p9/submit')).toHaveLength(1))
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="submit-pack"]')!.disabled).toBe(false))
    expect(router.currentRoute.value.name).toBe('MyPackUpload')
  })
})

describe('artist wizard, the channel check before the submission', () => {
  it.each([
    ['typed in this visit', '/me/packs/upload', '@closed'],
    ['stored on a resumed pack', '/me/packs/upload?packId=p9', null],
  ])('submits nothing while the channel %s fails the check, and says why', async (_case, path, typed) => {
    service.packSamples.set('p9', [sample('s1')])
    service.hook = (method, url) => {
      if (method === 'GET' && url.pathname === '/api/v1/me/packs/p9') return json({ id: 'p9', title: 'Pack', telegram_channel: '@closed', samples: [] })
      if (url.pathname === '/api/v1/me/telegram/check-channel') return json({ can_verify: false, reason: 'Бот не администратор канала' })
      return undefined
    }
    await openWizard(path)
    if (typed !== null) {
      typeInto($('[data-testid="pack-title"]'), 'Gated')
      typeInto($('[data-testid="pack-channel"]'), typed)
      await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="create-pack"]')!.disabled).toBe(false))
      click('[data-testid="create-pack"]')
      await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
      chooseFiles($('[data-testid="files-input"]'), [wavFile('a.wav')])
      await vi.waitFor(() => expect($('[data-testid="upload-files"]')).not.toBeNull())
      click('[data-testid="upload-files"]')
      await vi.waitFor(() => expect($('[data-testid="continue-to-tags"]')).not.toBeNull())
      click('[data-testid="continue-to-tags"]')
    }
    await vi.waitFor(() => expect($('[data-testid="submit-pack"]')).not.toBeNull())
    click('[data-testid="submit-pack"]')
    await vi.waitFor(() => expect(text('[data-testid="submit-channel-refusal"]')).toBe('Бот не администратор канала'))
    expect(requests(service, 'GET', '/api/v1/me/telegram/check-channel?channel=%40closed')).toHaveLength(1)
    expect(service.sent.filter((entry) => entry.path.endsWith('/submit'))).toEqual([])
    expect(router.currentRoute.value.name).toBe('MyPackUpload')
  })
})

describe('artist wizard, going back', () => {
  it('updates the pack it created when "Создать пак" is pressed again, and uploads into that one', async () => {
    await openWizard()
    typeInto($('[data-testid="pack-title"]'), 'First')
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="create-pack"]')!.disabled).toBe(false))
    click('[data-testid="create-pack"]')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
    click('[data-testid="back-to-info"]')
    await vi.waitFor(() => expect($<HTMLInputElement>('[data-testid="pack-title"]')?.value).toBe('First'))
    typeInto($('[data-testid="pack-title"]'), 'Second')
    click('[data-testid="create-pack"]')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
    expect(requests(service, 'POST', '/api/v1/me/packs')).toHaveLength(1)
    expect(requests(service, 'PATCH', '/api/v1/me/packs/pack-1').map(bodyOf)).toEqual([{ title: 'Second', description: null, telegram_channel: null }])

    chooseFiles($('[data-testid="files-input"]'), [wavFile('a.wav')])
    await vi.waitFor(() => expect($('[data-testid="upload-files"]')).not.toBeNull())
    click('[data-testid="upload-files"]')
    await vi.waitFor(() => expect(text('[data-testid="queue-count"]')).toBe('1 файл — 1 загружено'))
    expect(bodyOf(requests(service, 'POST', '/api/v1/me/packs/pack-1/samples')[0]!)).toEqual({ sample_ids: ['sample-1'] })

    // Files added after the run stay queued: no second run, and the way on waits for them.
    chooseFiles($('[data-testid="files-input"]'), [wavFile('b.wav')])
    await vi.waitFor(() => expect(text('[data-testid="queue-count"]')).toBe('2 файла — 1 загружено'))
    expect($('[data-testid="upload-files"]')).toBeNull()
    expect($('[data-testid="continue-to-tags"]')).toBeNull()
  })
})

describe('artist wizard, resuming a pack', () => {
  it('opens on step 3 when the pack has samples, after the probe', async () => {
    service.packSamples.set('p1', [sample('s1')])
    await openWizard('/me/packs/upload?packId=p1')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-3"]')).not.toBeNull())
    expect(requests(service, 'GET', '/api/v1/me/samples')[0]!.path).toBe('/api/v1/me/samples?pack_id=p1&limit=1&page=1')
  })

  it('opens on step 2 for a pack without samples and offers the tags at once; queued files hold it back', async () => {
    await openWizard('/me/packs/upload?packId=p2')
    await vi.waitFor(() => expect(text('[data-testid="continue-to-tags"]')).toBe('Перейти к тегам'))
    chooseFiles($('[data-testid="files-input"]'), [wavFile('a.wav')])
    await vi.waitFor(() => expect(text('[data-testid="continue-to-tags"]')).toBe('Продолжить'))
    click('[data-testid="continue-to-tags"]')
    await nextTick()
    expect($('[data-testid="wizard-step-2"]')).not.toBeNull()
    click('[data-testid="queue-remove"]')
    await vi.waitFor(() => expect(text('[data-testid="continue-to-tags"]')).toBe('Перейти к тегам'))
    click('[data-testid="continue-to-tags"]')
    await vi.waitFor(() => expect($('[data-testid="pack-samples-empty"]')).not.toBeNull())
  })
})

describe('artist wizard, step 3', () => {
  it('adds a tag found among the first 30 public tags once, and reopens the list with the first 20', async () => {
    service.tags = Array.from({ length: 40 }, (_, i) => tag(i + 1, i === 35 ? 'Trap Late' : `Genre ${i + 1}`))
    service.tags[4] = tag(5, 'Trap')
    service.packSamples.set('p1', [sample('s1', { tags: [tag(5, 'Trap')] })])
    await openWizard('/me/packs/upload?packId=p1')
    await vi.waitFor(() => expect($$('[data-testid="pack-tag"]')).toHaveLength(1))

    typeInto($('[data-testid="tag-search"]'), ' TRAP ')
    await vi.waitFor(() => expect($$('[data-testid="tag-result"]').map((node) => node.textContent?.trim())).toEqual(['Trapgenre']))
    expect(requests(service, 'GET', '/api/v1/tags')[0]!.path).toBe('/api/v1/tags?limit=30')
    click('[data-testid="tag-result"]')
    await vi.waitFor(() => expect(requests(service, 'POST', '/api/v1/me/packs/p1/tags/5')).toHaveLength(1))
    expect($('[data-testid="tag-results"]')).toBeNull()
    await vi.waitFor(() => expect($$('[data-testid="tag-result"]')).toHaveLength(20))
    expect($$('[data-testid="pack-tag"]')).toHaveLength(1)
  })

  it('drops a removed chip and recalculates with the slider threshold, whatever the service answers', async () => {
    service.packSamples.set('p1', [sample('s1', { tags: [tag(1, 'Trap'), tag(2, 'Dark', 'mood')] })])
    service.hook = (method, url) => (url.pathname.includes('/tags/') ? json({ detail: 'refused' }, 500) : undefined)
    await openWizard('/me/packs/upload?packId=p1')
    await vi.waitFor(() => expect($$('[data-testid="pack-tag"]')).toHaveLength(2))
    click('[data-testid="pack-tag-remove"]')
    await vi.waitFor(() => expect($$('[data-testid="pack-tag"]').map((node) => node.textContent?.trim())).toEqual(['Dark']))

    const slider = $<HTMLInputElement>('[data-testid="threshold"]')!
    slider.value = '0.65'
    slider.dispatchEvent(new Event('input', { bubbles: true }))
    await vi.waitFor(() => expect(text('[data-testid="threshold-hint"]')).toBe('Мало тегов, выше точность'))
    click('[data-testid="recalculate"]')
    await vi.waitFor(() => expect(requests(service, 'POST', '/api/v1/me/packs/p1/tags/recalculate')).toHaveLength(1))
    expect(requests(service, 'POST', '/api/v1/me/packs/p1/tags/recalculate')[0]!.path).toBe(
      '/api/v1/me/packs/p1/tags/recalculate?global_thresh=0.65',
    )
  })

  it('asks for the loaded pages again every 4 s while a sample is processing, and stops when none is', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    service.packSamples.set('p1', [sample('s1', { processing_status: 'processing_tags' }), sample('s2')])
    await openWizard('/me/packs/upload?packId=p1')
    const listCalls = () => requests(service, 'GET', '/api/v1/me/samples?pack_id=p1&limit=100')
    await vi.waitFor(() => expect(listCalls()).toHaveLength(1))
    await vi.advanceTimersByTimeAsync(3900)
    expect(listCalls()).toHaveLength(1)
    service.packSamples.set('p1', [sample('s1'), sample('s2')])
    await vi.advanceTimersByTimeAsync(200)
    await vi.waitFor(() => expect(listCalls()).toHaveLength(2))
    await vi.advanceTimersByTimeAsync(10_000)
    expect(listCalls()).toHaveLength(2)
  })
})
