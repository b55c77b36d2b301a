// The toasts stand above the cookie notice while it shows, without laying the page out to find
// its height when the shell mounts.
import { afterEach, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { cookieNoticeElement } from '@/components/cookie-notice'
import AdminToasts from './AdminToasts.vue'

let wrapper: VueWrapper | undefined
let notice: HTMLElement | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  notice?.remove()
  cookieNoticeElement.value = null
  vi.restoreAllMocks()
})

const stackBottom = () => document.querySelector<HTMLElement>('[data-testid="admin-toasts"]')!.style.bottom

it('stands above the notice at its height, follows it, and goes to the edge once it is gone', async () => {
  notice = document.createElement('div')
  notice.style.height = '60px'
  document.body.append(notice)
  cookieNoticeElement.value = notice
  const reads = [
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get'),
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get'),
    vi.spyOn(Element.prototype, 'getBoundingClientRect'),
    vi.spyOn(window, 'getComputedStyle'),
  ]
  wrapper = mount(AdminToasts, { attachTo: document.body })
  for (const read of reads) expect(read).not.toHaveBeenCalled()
  await vi.waitFor(() => expect(stackBottom()).toBe('84px'))
  notice.style.height = '100px'
  await vi.waitFor(() => expect(stackBottom()).toBe('124px'))
  cookieNoticeElement.value = null
  await vi.waitFor(() => expect(stackBottom()).toBe('24px'))
})
