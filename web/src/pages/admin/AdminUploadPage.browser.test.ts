import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { page } from 'vitest/browser'
import type { VueWrapper } from '@vue/test-utils'
import type { Router } from 'vue-router'
import { json } from '@/components/admin/test-support'
import {
  chooseFiles,
  clearToasts,
  fakeService,
  mountPage,
  requests,
  sample,
  shownToasts,
  tag,
  typeInto,
  wavFile,
  type FakeService,
} from '@/components/wizard/test-support'
import AdminUploadPage from './AdminUploadPage.vue'

let wrapper: VueWrapper | undefined
let router: Router
let service: FakeService
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)]
const text = (selector: string) => $(selector)?.textContent?.trim()
const click = (selector: string) => $<HTMLButtonElement>(selector)!.click()
const bodyOf = (entry: { body: string }) => JSON.parse(entry.body)

async function openWizard(path = '/admin/upload') {
  ;({ wrapper, router } = await mountPage(AdminUploadPage, '/admin/upload', path))
}

async function createPack(title = 'Admin Pack') {
  typeInto($('[data-testid="pack-title"]'), title)
  await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="create-pack"]')!.disabled).toBe(false))
  click('[data-testid="create-pack"]')
}

beforeEach(() => {
  clearToasts()
  service = fakeService()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
})

describe('admin wizard, whole flow', () => {
  it('creates a draft pack, uploads ten files four at a time with cleaned titles, and publishes once', async () => {
    await openWizard()
    expect(text('[data-testid="create-pack"]')).toBe('Создать и продолжить')
    await createPack()
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
    expect(bodyOf(requests(service, 'POST', '/api/v1/admin/sample-packs')[0]!)).toEqual({
      title: 'Admin Pack',
      description: null,
      create_as_draft: true,
    })

    const names = ['Dark Pad - @LoopLab.wav', '@trap_kits.wav', ...Array.from({ length: 8 }, (_, i) => `Loop ${i}.wav`)]
    chooseFiles($('[data-testid="files-input"]'), names.map((name) => wavFile(name, 200)))
    await vi.waitFor(() => expect(text('[data-testid="queue-count"]')).toBe('10 файлов'))

    // Every PUT waits for the test to let it go, so the rows in flight can be counted.
    const held: (() => void)[] = []
    service.hook = (method) =>
      method === 'PUT' ? new Promise<undefined>((resolve) => held.push(() => resolve(undefined))) : undefined
    const uploading = () => $$('[data-testid="queue-row"][data-status="uploading"]')
    click('[data-testid="upload-files"]')
    await vi.waitFor(() => expect(held).toHaveLength(4))
    expect(uploading()).toHaveLength(4)
    expect(uploading().map((row) => row.querySelector('[data-testid="queue-message"]')?.textContent)).toEqual(Array(4).fill('Загрузка…'))
    // As each file ends the next one starts; never a fifth in flight.
    for (let released = 1; released <= 10; released++) {
      held[released - 1]!()
      await vi.waitFor(() => expect(held).toHaveLength(Math.min(10, released + 4)))
      expect(uploading().length).toBeLessThanOrEqual(4)
    }
    await vi.waitFor(() => expect(text('[data-testid="queue-count"]')).toBe('10 файлов — загружено 10'))

    const created = requests(service, 'POST', '/api/v1/admin/samples').filter((entry) => !entry.path.endsWith('upload-url'))
    expect(created.map(bodyOf).map((body) => body.title).sort()).toEqual(
      ['Dark_Pad', 'sample', ...Array.from({ length: 8 }, (_, i) => `Loop_${i}`)].sort(),
    )
    expect(created.every((entry) => bodyOf(entry).quorvane_global_thresh === 0.45)).toBe(true)
    expect([...service.stored.values()].every((stored) => stored.type === 'audio/wav')).toBe(true)

    click('[data-testid="continue-to-tags"]')
    await vi.waitFor(() => expect($$('[data-asset-item]')).toHaveLength(10))
    // The recalculation slider still starts at 0.35.
    expect(text('[data-testid="threshold-value"]')).toBe('0.35')
    expect($<HTMLAnchorElement>('[data-testid="open-pack-page"]')!.getAttribute('href')).toBe('/sample-pack/pack-1')
    expect($<HTMLAnchorElement>('[data-testid="open-pack-page"]')!.target).toBe('_blank')

    click('[data-testid="publish-pack"]')
    await vi.waitFor(() => expect(text('[data-testid="published"]')).toBe('Опубликован'))
    expect($('[data-testid="publish-pack"]')).toBeNull()
    expect(bodyOf(requests(service, 'PATCH', '/api/v1/admin/sample-packs/pack-1')[0]!)).toEqual({ moderation_status: 'approved' })
    expect(shownToasts()).toContain('ok: Пак опубликован')
  })

  it('renders only the queue rows in view and five beyond', async () => {
    await openWizard('/admin/upload?packId=p1')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
    chooseFiles($('[data-testid="files-input"]'), Array.from({ length: 60 }, (_, i) => wavFile(`f${i}.wav`, 10)))
    await vi.waitFor(() => expect(text('[data-testid="queue-count"]')).toBe('60 файлов'))
    // 18rem of 40 px rows shows 8 of them; five more stay rendered below.
    await vi.waitFor(() => expect($$('[data-testid="queue-row"]')).toHaveLength(13))
    const box = $('[data-testid="queue-list"]')!
    box.scrollTop = box.scrollHeight
    await vi.waitFor(() => expect($$('[data-testid="queue-name"]').map((node) => node.textContent)).toContain('f59.wav'))
    expect($$('[data-testid="queue-row"]').length).toBeLessThan(20)
  })
})

describe('admin wizard, going back', () => {
  it('updates the pack it created when "Назад" leads to creating it again', async () => {
    await openWizard()
    await createPack('First title')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
    click('[data-testid="back-to-info"]')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-1"]')).not.toBeNull())
    await createPack('Second title')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
    expect(requests(service, 'POST', '/api/v1/admin/sample-packs')).toHaveLength(1)
    expect(requests(service, 'PATCH', '/api/v1/admin/sample-packs/pack-1').map(bodyOf)).toEqual([
      { title: 'Second title', description: null, telegram_channel: null },
    ])
  })

  it('sends failed rows again from the files step', async () => {
    await openWizard('/admin/upload?packId=p1')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
    let refuse = true
    service.hook = (method) => (method === 'PUT' && refuse ? new Response('no', { status: 403 }) : undefined)
    chooseFiles($('[data-testid="files-input"]'), [wavFile('a.wav', 200), wavFile('b.wav', 200)])
    await vi.waitFor(() => expect(text('[data-testid="queue-count"]')).toBe('2 файла'))
    click('[data-testid="upload-files"]')
    await vi.waitFor(() => expect($$('[data-testid="queue-row"][data-status="error"]')).toHaveLength(2))
    refuse = false
    click('[data-testid="retry-failed"]')
    await vi.waitFor(() => expect(text('[data-testid="queue-count"]')).toBe('2 файла — загружено 2'))
    expect($('[data-testid="retry-failed"]')).toBeNull()
  })
})

describe('admin wizard, opening', () => {
  it('starts afresh on step 1 when the navigation opens the wizard again from a resumed pack', async () => {
    await openWizard('/admin/upload?packId=p1')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-2"]')).not.toBeNull())
    await router.push('/admin/upload')
    await vi.waitFor(() => expect($('[data-testid="wizard-step-1"]')).not.toBeNull())
    expect($<HTMLInputElement>('[data-testid="pack-title"]')!.value).toBe('')
  })
})

describe('admin wizard, reported outcomes', () => {
  it('reports a refused pack with its detail and stays on step 1', async () => {
    service.hook = (method, url) =>
      method === 'POST' && url.pathname === '/api/v1/admin/sample-packs' ? json({ detail: 'Title taken' }, 409) : undefined
    await openWizard()
    await createPack()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Error: Title taken']))
    expect($('[data-testid="wizard-step-1"]')).not.toBeNull()
  })

  it.each([
    [json({ choices: [{ message: { content: '  Коротко.  ' } }] }), 'Коротко.', ['ok: Описание переведено']],
    [json({ choices: [{ message: { content: '   ' } }] }), 'Long text', []],
    [json({}, 502), 'Long text', ['err: Ошибка перевода: Error: LLM error']],
  ])('translates the description: %#', async (answer, description, toasts) => {
    service.hook = (_m, url) => (url.pathname.endsWith('/chat/completions') ? answer : undefined)
    await openWizard()
    typeInto($('[data-testid="pack-description"]'), 'Long text')
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="translate"]')!.disabled).toBe(false))
    click('[data-testid="translate"]')
    await vi.waitFor(() => expect(requests(service, 'POST', '/api/v1/admin/llm/openrouter/v1/chat/completions')).toHaveLength(1))
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="translate"]')!.disabled).toBe(false))
    expect($<HTMLTextAreaElement>('[data-testid="pack-description"]')!.value).toBe(description)
    expect(shownToasts()).toEqual(toasts)
  })

  it('adds a tag only when the service accepts it, and keeps a chip whose removal is refused', async () => {
    service.tags = [tag(1, 'Trap'), tag(2, 'Drill')]
    service.packSamples.set('p1', [sample('s1', { tags: [tag(3, 'Dark', 'mood')] })])
    let refuse = true
    service.hook = (method, url) =>
      refuse && url.pathname.includes('/tags/') && (method === 'POST' || method === 'DELETE') ? json({}, 500) : undefined
    await openWizard('/admin/upload?packId=p1')
    await vi.waitFor(() => expect($$('[data-testid="pack-tag"]')).toHaveLength(1))

    typeInto($('[data-testid="tag-search"]'), ' dri ')
    await vi.waitFor(() => expect($$('[data-testid="tag-result"]')).toHaveLength(1))
    expect(requests(service, 'GET', '/api/v1/admin/tags')[0]!.path).toBe('/api/v1/admin/tags?q=dri&limit=30&page=1')
    click('[data-testid="tag-result"]')
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Ошибка']))
    expect($$('[data-testid="pack-tag"]')).toHaveLength(1)
    click('[data-testid="pack-tag-remove"]')
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Ошибка', 'err: Ошибка']))
    expect($$('[data-testid="pack-tag"]')).toHaveLength(1)

    refuse = false
    clearToasts()
    await vi.waitFor(() => expect($$('[data-testid="tag-result"]')).toHaveLength(2))
    click('[data-testid="tag-result"]')
    await vi.waitFor(() => expect(shownToasts()).toEqual(['ok: Тег «Trap» добавлен ко всем семплам']))
    expect($$('[data-testid="pack-tag"]').map((node) => node.textContent?.trim())).toEqual(['Dark', 'Trap'])
  })

  it('keeps the publish button after a refused publication', async () => {
    service.packSamples.set('p1', [sample('s1')])
    service.hook = (method, url) =>
      method === 'PATCH' && url.pathname === '/api/v1/admin/sample-packs/p1' ? json({ detail: 'Pack has no samples' }, 409) : undefined
    await openWizard('/admin/upload?packId=p1')
    await vi.waitFor(() => expect($('[data-testid="publish-pack"]')).not.toBeNull())
    click('[data-testid="publish-pack"]')
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Pack has no samples']))
    expect($('[data-testid="publish-pack"]')).not.toBeNull()
    expect($('[data-testid="published"]')).toBeNull()
  })

  it('saves a row\'s tags and puts the service\'s record in its place, leaving the pack tags as collected', async () => {
    await page.viewport(1100, 700)
    service.packSamples.set('p1', [sample('s1', { title: 'Before', tags: [tag(3, 'Dark', 'mood'), tag(1, 'Trap')] })])
    let refuse = true
    service.hook = (method, url) => {
      if (method !== 'PATCH' || url.pathname !== '/api/v1/admin/samples/s1') return undefined
      return refuse ? json({}, 500) : json(sample('s1', { title: 'After', tags: [] }))
    }
    await openWizard('/admin/upload?packId=p1')
    await vi.waitFor(() => expect($('[data-testid="tag-editor"]')).not.toBeNull())
    const pressFirstChip = () => $('[data-testid="tag-editor"] button')!.click()

    typeInto($('[data-testid="tag-editor"] input'), 'dr')
    await vi.waitFor(() => expect(requests(service, 'GET', '/api/v1/admin/tags')[0]?.path).toBe('/api/v1/admin/tags?q=dr&limit=20&page=1'))

    pressFirstChip()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Ошибка сохранения тегов']))
    expect(bodyOf(requests(service, 'PATCH', '/api/v1/admin/samples/s1')[0]!)).toEqual({ tag_ids: [1] })
    expect($('[data-asset-item]')!.textContent).toContain('Before')

    // The refused removal did not stay: the first chip is "Dark" again.
    refuse = false
    pressFirstChip()
    await vi.waitFor(() => expect($('[data-asset-item]')!.textContent).toContain('After'))
    expect(bodyOf(requests(service, 'PATCH', '/api/v1/admin/samples/s1')[1]!)).toEqual({ tag_ids: [1] })
    expect($$('[data-testid="pack-tag"]').map((node) => node.textContent?.trim())).toEqual(['Dark', 'Trap'])
    expect(shownToasts()).toEqual(['err: Ошибка сохранения тегов'])
  })

  it('takes a tag that the service refused for a row off the row again', async () => {
    service.packSamples.set('p1', [sample('s1', { tags: [tag(1, 'Trap')] })])
    service.tags = [tag(5, 'Drill')]
    service.hook = (method, url) =>
      method === 'PATCH' && url.pathname === '/api/v1/admin/samples/s1' ? json({ detail: 'Tag limit reached' }, 422) : undefined
    await openWizard('/admin/upload?packId=p1')
    await vi.waitFor(() => expect($('[data-testid="tag-editor"]')).not.toBeNull())
    const field = $<HTMLInputElement>('[data-testid="tag-editor"] input')!
    field.focus()
    typeInto(field, 'dr')
    await vi.waitFor(() => expect($('[data-testid="tag-suggestions"] button')).not.toBeNull())
    $('[data-testid="tag-suggestions"] button')!.click()
    await vi.waitFor(() => expect(shownToasts()).toEqual(['err: Tag limit reached']))
    await vi.waitFor(() => expect($$('[data-testid="tag-editor"] > button').map((chip) => chip.textContent?.trim())).toEqual(['Trap']))
  })
})
