// Shared by the admin pages' browser tests: a stand-in for the service behind `fetch`, and a way
// to mount a page with a router and stores.
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { expect, vi } from 'vitest'
import { nextTick, type Component, type ComponentOptions } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { ForwardingRequest } from '@/test/forwarding-request'
import { useAdminToast } from './toast'

export interface SentRequest {
  method: string
  /** Path and query, e.g. "/api/v1/admin/users?page=1&limit=20". */
  path: string
  contentType: string | null
  authorization: string | null
  body: string
  bytes: number
}

export type Route = (method: string, url: URL, request: Request) => Response | undefined | Promise<Response | undefined>

export const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } })
export const done = () => new Response(null, { status: 204 })

/** An answer that a route awaits until the test releases it: how a test holds a slow service. */
export function holdAnswer(): { held: Promise<void>; release: () => void } {
  let release!: () => void
  const held = new Promise<void>((resolve) => (release = resolve))
  return { held, release }
}

let fetchesCalled: string[] = []

/**
 * The page's calls of `fetch` since the service was stubbed, as "METHOD /path", recorded at the
 * call itself, before its request is read: a look for a request that must not have been made.
 */
export function fetchesMade(): readonly string[] {
  return fetchesCalled
}

/** Answers every fetch with `route` (a 500 when it has no answer) and records what was sent. */
export function stubService(route: Route): SentRequest[] {
  const sent: SentRequest[] = []
  fetchesCalled = []
  vi.stubGlobal('fetch', async (input: Request | string, init?: RequestInit) => {
    const request = input instanceof Request ? input : new Request(input, init)
    const url = new URL(request.url)
    fetchesCalled.push(`${request.method} ${url.pathname}`)
    const raw = await request.clone().arrayBuffer()
    const contentType = request.headers.get('Content-Type')
    sent.push({
      method: request.method,
      path: `${url.pathname}${url.search}`,
      contentType,
      authorization: request.headers.get('Authorization'),
      body: contentType?.includes('json') ? new TextDecoder().decode(raw) : '',
      bytes: raw.byteLength,
    })
    return (await route(request.method, url, request)) ?? json({ detail: `no route for ${request.method} ${url.pathname}` }, 500)
  })
  vi.stubGlobal('XMLHttpRequest', ForwardingRequest)
  return sent
}

/** The texts of the toasts now shown, each as "type: message". */
export function shownToasts(): string[] {
  return useAdminToast().toasts.value.map((entry) => `${entry.type}: ${entry.message}`)
}

export function clearToasts(): void {
  const { toasts, remove } = useAdminToast()
  for (const entry of [...toasts.value]) remove(entry.id)
}

/** Mounts an admin page on a memory router whose other admin routes render nothing. */
export async function mountAdminPage(page: Component, path: string, mixins: ComponentOptions[] = []): Promise<VueWrapper> {
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path, component: page },
      { path: '/admin/upload', name: 'AdminUpload', component: blank },
    ],
  })
  await router.push(path)
  await router.isReady()
  return mount(page, { global: { plugins: [router, createPinia()], mixins }, attachTo: document.body })
}

/** Types into an input or text area as a person would, one change event per call. */
export function typeInto(element: Element | null, text: string): void {
  if (!(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement)) throw new Error('no input')
  element.value = text
  element.dispatchEvent(new Event('input', { bubbles: true }))
}

const realSetTimeout = globalThis.setTimeout

/**
 * Lets the page finish what is already on its way (a request being recorded, a render), also
 * while the test holds the page's timers: a look for something that must not have happened yet.
 */
export function settled(): Promise<void> {
  return new Promise((resolve) => realSetTimeout(resolve, 20))
}

/** The page's timers run on the test's clock from here, so a pause is counted exactly. */
export function holdClock(): void {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
}

/**
 * Runs out every timer the page set while the clock was held (any pause it waits out is shorter
 * than `ms`), gives it the real clock back and lets what they started settle: a look for a load
 * that a pause must not bring.
 */
export async function pastEveryPause(ms = 5000): Promise<void> {
  // The page's watchers of what the test just changed run first, and start their pauses.
  await nextTick()
  vi.advanceTimersByTime(ms)
  vi.useRealTimers()
  await settled()
}

/**
 * Presses an element with a pointer, as a person would after seeing it. Vue ignores an event that
 * an ancestor's capturing listener (a dialog's outside-press guard) stamped within the millisecond
 * the element's own listener was attached, so a press dispatched the moment the element appears
 * is first held until the clock has moved on.
 */
export async function pressPointer(element: Element): Promise<void> {
  const shown = Date.now()
  await vi.waitFor(() => expect(Date.now()).toBeGreaterThan(shown))
  element.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true }))
}

export function byText(text: string, root: ParentNode = document, selector = 'button'): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>(selector)].find((node) => node.textContent?.trim() === text)
  if (!found) throw new Error(`no ${selector} "${text}"`)
  return found
}
