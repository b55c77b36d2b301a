import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { json, stubService, type SentRequest } from '@/components/admin/test-support'
import { mountPage, pagedAnswer, sampleRecord, settle, type Mounted } from '@/components/samples/test-support'
import SamplePage from './SamplePage.vue'

let mounted: Mounted | undefined
let sent: SentRequest[]
let similarFails: boolean

beforeEach(() => {
  similarFails = false
  sent = stubService((_, url) => {
    const match = /^\/api\/v1\/samples\/([^/]+)(\/similar)?$/.exec(url.pathname)
    if (!match) return undefined
    const [, id, similar] = match
    if (id === 'gone') return json({ detail: 'Sample not found' }, 404)
    if (!similar) return json(sampleRecord(id!))
    if (similarFails) return json({ detail: 'down' }, 500)
    return json(pagedAnswer([sampleRecord(`${id}-like-1`), sampleRecord(`${id}-like-2`)]))
  })
})

afterEach(async () => {
  await settle(50)
  mounted?.unmount()
  mounted = undefined
  vi.unstubAllGlobals()
})

const text = () => mounted!.viewport.textContent ?? ''
const titles = () => [...mounted!.viewport.querySelectorAll('[data-asset-item] a[href^="/sample/"]')].map((link) => link.textContent?.trim())

describe('sample page', () => {
  it('shows the sample and its similar samples, and loads both again for another id', async () => {
    mounted = await mountPage(SamplePage, '/sample/a', '/sample/:id')
    await vi.waitFor(() => expect(titles()).toEqual(['Sample a', 'Sample a-like-1', 'Sample a-like-2']))
    expect(sent.map((request) => request.path)).toEqual(['/api/v1/samples/a', '/api/v1/samples/a/similar?limit=8'])
    expect(text()).toContain('Похожие семплы')

    await mounted.wrapper.setProps({ id: 'b' })
    await vi.waitFor(() => expect(titles()).toEqual(['Sample b', 'Sample b-like-1', 'Sample b-like-2']))
  })

  it('shows the not-found view for a sample that does not exist, with the way to the search', async () => {
    mounted = await mountPage(SamplePage, '/sample/gone', '/sample/:id')
    await vi.waitFor(() => expect(text()).toContain('Семпл не найден'))
    expect(text()).toContain('Возможно, ссылка устарела или семпл был удалён.')
    expect(sent.map((request) => request.path)).toEqual(['/api/v1/samples/gone'])
    ;[...mounted.viewport.querySelectorAll('a')].find((link) => link.textContent?.trim() === 'Перейти к поиску')!.click()
    await vi.waitFor(() => expect(mounted!.router.currentRoute.value.name).toBe('Search'))
  })

  it('says so when the similar samples fail to load', async () => {
    similarFails = true
    mounted = await mountPage(SamplePage, '/sample/a', '/sample/:id')
    await vi.waitFor(() => expect(text()).toContain('Ошибка сервера'))
    expect(titles()).toEqual(['Sample a'])
    expect(text()).not.toContain('Похожие семплы не найдены')
  })
})
