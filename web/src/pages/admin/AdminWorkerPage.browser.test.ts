import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { byText, clearToasts, fetchesMade, json, mountAdminPage, stubService, type SentRequest } from '@/components/admin/test-support'
import AdminWorkerPage from './AdminWorkerPage.vue'

const job = (id: string, fn: string) => ({ job_id: id, function: fn, enqueue_time: '2026-03-05T10:04:09' })
const stats = (queued: number, failed = 0) => ({
  queued,
  running: 1,
  complete: 12,
  failed,
  running_jobs: [job('0123456789abcdef', 'process_uploaded_sample')],
  queued_jobs: Array.from({ length: queued }, (_, i) => job(`q${i}-padding`, 'tag_sample')),
})

let wrapper: VueWrapper | undefined
let sent: SentRequest[]
const $ = (selector: string) => document.querySelector<HTMLElement>(selector)
const counters = () =>
  [...document.querySelectorAll('[data-testid="worker-counter"]')].map((card) => [...card.children].map((part) => part.textContent?.trim()).join(' '))

beforeEach(() => {
  clearToasts()
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('worker page', () => {
  it('shows counters and jobs, refreshes every 5 s while auto-refresh is on and keeps the last counters beside a failure', async () => {
    const answers = [json(stats(2)), json({ detail: 'Redis unreachable' }, 503), json(stats(0, 3))]
    sent = stubService(() => answers.shift() ?? json(stats(0)))
    wrapper = await mountAdminPage(AdminWorkerPage, '/admin/worker')
    await vi.waitFor(() => expect(counters()).toEqual(['В очереди 2', 'Выполняется 1', 'Завершено 12', 'Ошибки 0']))
    const running = $('[data-testid="running-jobs"]')!.textContent!
    expect(running).toContain('process uploaded sample')
    expect(running).toContain('10:04:09')
    expect(running).toContain('01234567')
    expect(running).not.toContain('01234567 8')
    expect($('[data-testid="queued-jobs"]')?.textContent).toContain('tag sample')

    vi.advanceTimersByTime(5000)
    await vi.waitFor(() => expect($('[data-testid="load-failed"]')?.textContent).toContain('Ошибка сервера'))
    expect(counters()[0]).toBe('В очереди 2')

    vi.advanceTimersByTime(5000)
    await vi.waitFor(() => expect(counters()).toEqual(['В очереди 0', 'Выполняется 1', 'Завершено 12', 'Ошибки 3']))
    expect($('[data-testid="load-failed"]')).toBeNull()
    expect($('[data-testid="queued-jobs"]')?.textContent).toContain('Очередь пуста')

    byText('Авто: вкл').click()
    await vi.waitFor(() => expect($('[data-testid="admin-worker"]')?.textContent).toContain('Автообновление каждые 5 с (выключено)'))
    vi.advanceTimersByTime(15000)
    expect(fetchesMade()).toHaveLength(3)

    byText('Авто: выкл').click()
    vi.advanceTimersByTime(5000)
    await vi.waitFor(() => expect(sent).toHaveLength(4))
    expect(sent.every((r) => r.path === '/api/v1/admin/stats/worker')).toBe(true)
  })

  it('stops its timer when the page is left', async () => {
    sent = stubService(() => json(stats(0)))
    wrapper = await mountAdminPage(AdminWorkerPage, '/admin/worker')
    await vi.waitFor(() => expect(sent).toHaveLength(1))
    wrapper.unmount()
    wrapper = undefined
    vi.advanceTimersByTime(20000)
    expect(fetchesMade()).toHaveLength(1)
  })
})
