import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { byText, done, holdClock, json, pastEveryPause, stubService, typeInto, type SentRequest } from '@/components/admin/test-support'
import { NO_ANSWER_TEXT } from '@/api'
import ModerationPage from './ModerationPage.vue'

interface Entry {
  id: string
  title: string
  description: string
  cover_url: string | null
}

const COVER = 'data:image/gif;base64,R0lGODlhAQABAAAAACw='
const QUEUE: Entry[] = [
  { id: 'p1', title: 'Dusty Keys', description: 'Warm piano loops', cover_url: COVER },
  { id: 'p2', title: 'Night Drill', description: '', cover_url: null },
  { id: 'p3', title: 'Phonk Bells', description: 'Bells', cover_url: null },
]

let wrapper: VueWrapper | undefined
let router: Router
let sent: SentRequest[]
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
const $$ = (selector: string, root: ParentNode = document) => [...root.querySelectorAll<HTMLElement>(selector)]
const rows = () => $$('[data-testid="moderation-row"]')
const row = (id: string) => $(`[data-testid="moderation-row"][data-pack-id="${id}"]`)!
const rowButton = (id: string, text: string) => byText(text, row(id)) as HTMLButtonElement
const listLoads = () => sent.filter((request) => request.method === 'GET').map((request) => request.path)
const actions = () => sent.filter((request) => request.method === 'POST').map((request) => `${request.path} ${request.body}`)

/** A gate that holds an answer back until the test opens it. */
function gate() {
  let open!: () => void
  const opened = new Promise<void>((resolve) => (open = resolve))
  return { open, opened }
}

interface Answers {
  list?: () => Response | Promise<Response>
  act?: (path: string) => Response | Promise<Response>
}

/** A queue that loses a pack once it has been approved or rejected, as the service's does. */
function moderationService(answers: Answers = {}) {
  let queue = [...QUEUE]
  sent = stubService(async (method, url) => {
    if (method === 'GET' && url.pathname === '/api/v1/moderation/packs')
      return answers.list?.() ?? json({ items: queue, total: queue.length, page: 1, limit: 50, pages: 1 })
    const action = /^\/api\/v1\/moderation\/packs\/([^/]+)\/(approve|reject)$/.exec(url.pathname)
    if (method !== 'POST' || !action) return undefined
    const answer = (await answers.act?.(url.pathname)) ?? done()
    if (answer.ok) queue = queue.filter((entry) => entry.id !== action[1])
    return answer
  })
}

async function openPage() {
  const blank = { render: () => null }
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/moderation', name: 'Moderation', component: ModerationPage },
      { path: '/sample-pack/:id', name: 'SamplePack', component: blank },
    ],
  })
  await router.push('/moderation')
  await router.isReady()
  wrapper = mount(ModerationPage, { global: { plugins: [router, createPinia()] }, attachTo: document.body })
  await settled()
}

/** Waits until no list load is running. */
async function settled() {
  await vi.waitFor(() => expect($('[data-testid="moderation-loading"]')).toBeNull())
}

function pressEnter(element: Element | null) {
  element!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))
afterEach(() => {
  vi.useRealTimers()
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('moderation page', () => {
  it('lists the queue with covers, titles and descriptions, and opens a pack on its public page', async () => {
    moderationService()
    await openPage()
    expect(listLoads()).toEqual(['/api/v1/moderation/packs?page=1&limit=50'])
    expect(rows().map((entry) => [...entry.querySelectorAll('p')].map((line) => line.textContent))).toEqual([
      ['Dusty Keys', 'Warm piano loops'],
      ['Night Drill', '—'],
      ['Phonk Bells', 'Bells'],
    ])
    expect(row('p1').querySelector('img')?.getAttribute('src')).toBe(COVER)
    expect(row('p2').querySelector('img')).toBeNull()

    rowButton('p2', 'Открыть').click()
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/sample-pack/p2'))
  })

  it('shows the empty text for an empty queue', async () => {
    moderationService({ list: () => json({ items: [], total: 0, page: 1, limit: 50, pages: 0 }) })
    await openPage()
    expect($('[data-testid="moderation-empty"]')?.textContent).toBe('Нет паков в очереди.')
  })

  it('searches only on Enter or "Обновить", with the text exactly as typed', async () => {
    moderationService()
    await openPage()
    const field = $('[data-testid="moderation-search"]')
    holdClock()
    typeInto(field, 'dusty')
    await pastEveryPause()
    expect(listLoads()).toHaveLength(1)
    pressEnter(field)
    await vi.waitFor(() => expect(listLoads()).toHaveLength(2))
    await settled()
    typeInto(field, '  ')
    byText('Обновить').click()
    await vi.waitFor(() => expect(listLoads()).toHaveLength(3))
    typeInto(field, '')
    pressEnter(field)
    await vi.waitFor(() => expect(listLoads()).toHaveLength(4))
    expect(listLoads().slice(1)).toEqual([
      '/api/v1/moderation/packs?page=1&limit=50&q=dusty',
      '/api/v1/moderation/packs?page=1&limit=50&q=%20%20',
      '/api/v1/moderation/packs?page=1&limit=50',
    ])
  })

  it.each([
    ['an error answer', () => json({ detail: 'down' }, 503)],
    ['no answer at all', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('keeps the entries it has after %s to a list load', async (_name, failure: () => Response | Promise<Response>) => {
    let failing = false
    const fine = () => json({ items: QUEUE, total: 3, page: 1, limit: 50, pages: 1 })
    moderationService({ list: () => failing ? failure() : fine() })
    await openPage()
    failing = true
    byText('Обновить').click()
    await vi.waitFor(() => expect(listLoads()).toHaveLength(2))
    await settled()
    expect(rows()).toHaveLength(3)
    expect(byText('Обновить').hasAttribute('disabled')).toBe(false)
  })

  it('approves one pack at a time with an empty object, then reloads the queue', async () => {
    const held = gate()
    moderationService({ act: () => held.opened.then(done) })
    await openPage()
    rowButton('p1', 'Одобрить').click()
    // While it runs, every row's approve and reject wait, and only this row spins.
    await vi.waitFor(() => expect(rowButton('p3', 'Одобрить').disabled).toBe(true))
    expect(rows().flatMap((entry) => [byText('Одобрить', entry), byText('Отклонить', entry)]).every((button) => button.hasAttribute('disabled'))).toBe(true)
    expect(rows().map((entry) => entry.querySelector('.animate-spin') !== null)).toEqual([true, false, false])
    held.open()
    await vi.waitFor(() => expect(rows().map((entry) => entry.dataset.packId)).toEqual(['p2', 'p3']))
    expect(actions()).toEqual(['/api/v1/moderation/packs/p1/approve {}'])
    expect(listLoads()).toHaveLength(2)
    expect(rowButton('p3', 'Одобрить').disabled).toBe(false)
  })

  it.each([
    ['a refused approval', () => json({ detail: 'Only a pack waiting for moderation can be approved or rejected' }, 409), 'Only a pack waiting for moderation can be approved or rejected'],
    ['an approval refused without detail', () => json({}, 500), 'Не удалось одобрить пак'],
    ['an approval without answer', () => Promise.reject(new TypeError('Failed to fetch')), NO_ANSWER_TEXT],
  ])('after %s says why and leaves the list as it was and usable', async (_name, act: () => Response | Promise<Response>, reason) => {
    moderationService({ act })
    await openPage()
    rowButton('p1', 'Одобрить').click()
    await vi.waitFor(() => expect(actions()).toHaveLength(1))
    await vi.waitFor(() => expect(rowButton('p1', 'Одобрить').disabled).toBe(false))
    expect($('[data-testid="moderation-error"]')?.textContent?.trim()).toBe(reason)
    expect(listLoads()).toHaveLength(1)
    expect(rows()).toHaveLength(3)
  })

  it.each([
    ['a reason', 'Слишком тихо', '{"reason":"Слишком тихо"}'],
    ['a reason of blanks, unchanged', '   ', '{"reason":"   "}'],
    ['no reason, without the field', '', '{}'],
  ])('rejects with %s, closes the panel and reloads', async (_name, typed, body) => {
    moderationService()
    await openPage()
    rowButton('p2', 'Отклонить').click()
    await vi.waitFor(() => expect($('[data-testid="reject-panel"]')).not.toBeNull())
    expect(rowButton('p2', 'Отклонить').disabled).toBe(true)
    expect(rowButton('p1', 'Отклонить').disabled).toBe(false)
    typeInto($('[data-testid="reject-reason"]'), typed)
    $('[data-testid="reject-confirm"]')!.click()
    await vi.waitFor(() => expect(rows().map((entry) => entry.dataset.packId)).toEqual(['p1', 'p3']))
    expect(actions()).toEqual([`/api/v1/moderation/packs/p2/reject ${body}`])
    expect($('[data-testid="reject-panel"]')).toBeNull()
  })

  it('keeps the panel on the first pack when another row asks to reject, and "Отмена" empties the reason', async () => {
    moderationService()
    await openPage()
    rowButton('p1', 'Отклонить').click()
    await vi.waitFor(() => expect($('[data-testid="reject-panel"]')).not.toBeNull())
    typeInto($('[data-testid="reject-reason"]'), 'дубль')
    rowButton('p3', 'Отклонить').click()
    await vi.waitFor(() => expect(rowButton('p1', 'Отклонить').disabled).toBe(true))
    expect(rowButton('p3', 'Отклонить').disabled).toBe(false)
    // The panel stays open while the list reloads.
    byText('Обновить').click()
    await vi.waitFor(() => expect(listLoads()).toHaveLength(2))
    await settled()
    expect($('[data-testid="reject-panel"]')).not.toBeNull()
    $('[data-testid="reject-confirm"]')!.click()
    await vi.waitFor(() => expect(actions()).toEqual(['/api/v1/moderation/packs/p1/reject {"reason":"дубль"}']))

    await vi.waitFor(() => expect($('[data-testid="reject-panel"]')).toBeNull())
    rowButton('p3', 'Отклонить').click()
    await vi.waitFor(() => expect($('[data-testid="reject-panel"]')).not.toBeNull())
    typeInto($('[data-testid="reject-reason"]'), 'черновик')
    byText('Отмена').click()
    await vi.waitFor(() => expect($('[data-testid="reject-panel"]')).toBeNull())
    rowButton('p3', 'Отклонить').click()
    await vi.waitFor(() => expect($<HTMLInputElement>('[data-testid="reject-reason"]')?.value).toBe(''))
    expect(actions()).toHaveLength(1)
  })

  it.each([
    ['a refused rejection', () => json({ detail: 'Not found' }, 404), 'Not found'],
    ['a rejection refused without detail', () => json({}, 500), 'Не удалось отклонить пак'],
    ['a rejection without answer', () => Promise.reject(new TypeError('Failed to fetch')), NO_ANSWER_TEXT],
  ])('after %s says why and keeps the panel with the typed reason, without reloading', async (_name, act: () => Response | Promise<Response>, why) => {
    let refusing = true
    moderationService({ act: () => (refusing ? act() : done()) })
    await openPage()
    rowButton('p1', 'Отклонить').click()
    await vi.waitFor(() => expect($('[data-testid="reject-panel"]')).not.toBeNull())
    typeInto($('[data-testid="reject-reason"]'), 'нет')
    $('[data-testid="reject-confirm"]')!.click()
    await vi.waitFor(() => expect($('[data-testid="moderation-error"]')?.textContent?.trim()).toBe(why))
    expect($<HTMLInputElement>('[data-testid="reject-reason"]')!.value).toBe('нет')
    expect(actions()).toHaveLength(1)
    expect(listLoads()).toHaveLength(1)
    await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="reject-confirm"]')!.disabled).toBe(false))
    expect(rowButton('p1', 'Одобрить').disabled).toBe(false)
    // Sent again as typed, it goes through.
    refusing = false
    $('[data-testid="reject-confirm"]')!.click()
    await vi.waitFor(() => expect($('[data-testid="reject-panel"]')).toBeNull())
    expect(actions()).toEqual(['/api/v1/moderation/packs/p1/reject {"reason":"нет"}', '/api/v1/moderation/packs/p1/reject {"reason":"нет"}'])
    expect($('[data-testid="moderation-error"]')).toBeNull()
  })

  it.each([
    ['the panel\'s "Отклонить"', 'reject'],
    ['"Одобрить"', 'approve'],
  ])('sends one action when %s is clicked twice', async (_name, action) => {
    const held = gate()
    moderationService({ act: () => held.opened.then(done) })
    await openPage()
    const press = () => {
      if (action === 'approve') rowButton('p1', 'Одобрить').click()
      else $('[data-testid="reject-confirm"]')!.click()
    }
    if (action === 'reject') {
      rowButton('p1', 'Отклонить').click()
      await vi.waitFor(() => expect($('[data-testid="reject-panel"]')).not.toBeNull())
    }
    press()
    press()
    await vi.waitFor(() => expect(actions()).toHaveLength(1))
    if (action === 'reject') await vi.waitFor(() => expect($<HTMLButtonElement>('[data-testid="reject-confirm"]')!.disabled).toBe(true))
    press()
    held.open()
    await vi.waitFor(() => expect(rows().map((entry) => entry.dataset.packId)).toEqual(['p2', 'p3']))
    expect(actions()).toEqual([`/api/v1/moderation/packs/p1/${action} {}`])
  })
})
