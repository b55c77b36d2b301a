import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import AdminToasts from './AdminToasts.vue'
import { getAdminToasts, TOAST_LIFETIME_MS, useAdminToast } from './toast'

const { toasts, toast, remove } = useAdminToast()
const messages = () => toasts.value.map((entry) => entry.message)

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  // Let every timer of the test run out so the shared list starts empty again.
  vi.runAllTimers()
  vi.useRealTimers()
})

describe('admin toasts', () => {
  it('stack newest last with ids from one counter and "info" by default', () => {
    toast('first')
    toast('second', 'ok')
    toast('third', 'err')
    const [a, b, c] = toasts.value
    expect(messages()).toEqual(['first', 'second', 'third'])
    expect([a!.type, b!.type, c!.type]).toEqual(['info', 'ok', 'err'])
    expect(b!.id).toBe(a!.id + 1)
    expect(c!.id).toBe(b!.id + 1)
    expect(getAdminToasts()).toBe(toasts)
  })

  it('leave each 3500 ms after its own appearance, however many follow', () => {
    toast('a')
    vi.advanceTimersByTime(1000)
    toast('b')
    vi.advanceTimersByTime(1000)
    toast('c')
    vi.advanceTimersByTime(1499) // 3.499 s after "a"
    expect(messages()).toEqual(['a', 'b', 'c'])
    vi.advanceTimersByTime(1)
    expect(messages()).toEqual(['b', 'c'])
    vi.advanceTimersByTime(999)
    expect(messages()).toEqual(['b', 'c'])
    vi.advanceTimersByTime(1)
    expect(messages()).toEqual(['c'])
    vi.advanceTimersByTime(1000)
    expect(messages()).toEqual([])
    expect(TOAST_LIFETIME_MS).toBe(3500)
  })

  it('remove takes one toast away at once and its timer later finds nothing', () => {
    toast('keep')
    toast('drop')
    remove(toasts.value[1]!.id)
    expect(messages()).toEqual(['keep'])
    vi.advanceTimersByTime(TOAST_LIFETIME_MS)
    expect(messages()).toEqual([])
  })

  it('the stack shows the shared list in order with the colour of each type', async () => {
    const wrapper = mount(AdminToasts)
    toast('saved', 'ok')
    toast('broken', 'err')
    await nextTick()
    const shown = [...document.body.querySelectorAll<HTMLElement>('[data-testid="admin-toasts"] [data-toast-type]')]
    expect(shown.map((node) => [node.textContent?.trim(), node.dataset.toastType])).toEqual([
      ['saved', 'ok'],
      ['broken', 'err'],
    ])
    expect(shown[1]!.classList).toContain('text-destructive')
    wrapper.unmount()
  })

  it('are heard: the stack holds a status region and an alert region from the start, each toast in the one its type calls for', async () => {
    const wrapper = mount(AdminToasts)
    const region = (role: string) => document.body.querySelector<HTMLElement>(`[data-testid="admin-toasts"] [role="${role}"]`)
    expect([region('status'), region('alert')].every((node) => node !== null && node.textContent === '')).toBe(true)
    toast('Тег обновлён', 'ok')
    toast('Сохраняю', 'info')
    toast('Нет связи с сервером', 'err')
    await nextTick()
    expect(region('status')!.textContent).toContain('Тег обновлён')
    expect(region('status')!.textContent).toContain('Сохраняю')
    expect(region('status')!.textContent).not.toContain('Нет связи')
    expect(region('alert')!.textContent?.trim()).toBe('Нет связи с сервером')
    wrapper.unmount()
  })
})
