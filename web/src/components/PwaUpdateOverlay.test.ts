import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import workerSource from '../../public/sw.js?raw'
import PwaUpdateOverlay from './PwaUpdateOverlay.vue'

const workbox = vi.hoisted(() => ({ created: [] as unknown[][], register: vi.fn(async () => undefined) }))
vi.mock('workbox-window', () => ({
  Workbox: class {
    constructor(...args: unknown[]) {
      workbox.created.push(args)
    }
    register = workbox.register
  },
}))

async function mountOverlay() {
  const wrapper = mount(PwaUpdateOverlay)
  await flushPromises()
  return wrapper
}

function withServiceWorkers() {
  Object.defineProperty(navigator, 'serviceWorker', { value: {}, configurable: true })
}

afterEach(() => {
  delete (navigator as { serviceWorker?: unknown }).serviceWorker
  workbox.created.length = 0
  workbox.register.mockReset()
  vi.restoreAllMocks()
})

describe('PwaUpdateOverlay', () => {
  it('registers /sw.js for the whole site as a classic script, at once, and shows nothing', async () => {
    withServiceWorkers()
    const wrapper = await mountOverlay()
    await vi.waitFor(() => expect(workbox.register).toHaveBeenCalledWith({ immediate: true }))
    expect(workbox.created).toEqual([['/sw.js', { scope: '/', type: 'classic' }]])
    expect(wrapper.text()).toBe('')
  })

  it('does nothing in a browser without service workers', async () => {
    expect('serviceWorker' in navigator).toBe(false)
    await mountOverlay()
    expect(workbox.created).toEqual([])
  })

  it('ignores a failed registration without a word', async () => {
    withServiceWorkers()
    workbox.register.mockRejectedValueOnce(new Error('SecurityError'))
    const warn = vi.spyOn(console, 'warn')
    const error = vi.spyOn(console, 'error')
    await mountOverlay()
    await vi.waitFor(() => expect(workbox.register).toHaveBeenCalled())
    await flushPromises()
    expect(warn).not.toHaveBeenCalled()
    expect(error).not.toHaveBeenCalled()
  })
})

/** The worker's script run against a stubbed worker scope. */
function startWorker(options: { unregister?: () => Promise<boolean> } = {}) {
  const listeners = new Map<string, (event: unknown) => void>()
  const order: string[] = []
  const clients = ['/samples', '/packs?page=2'].map((url) => ({ url, navigate: vi.fn(async () => (order.push(`navigate ${url}`), null)) }))
  const scope = {
    addEventListener: (type: string, listener: (event: unknown) => void) => listeners.set(type, listener),
    skipWaiting: vi.fn(async () => undefined),
    registration: { unregister: vi.fn(options.unregister ?? (async () => (order.push('unregister'), true))) },
    clients: { matchAll: vi.fn(async () => (order.push('clients'), clients)) },
    caches: {
      keys: vi.fn(async () => (order.push('caches'), ['workbox-precache-v2', 'images'])),
      delete: vi.fn(async (name: string) => (order.push(`delete ${name}`), true)),
    },
  }
  new Function('self', workerSource)(scope)
  const fire = (type: string) => {
    const event = { waitUntil: vi.fn() }
    listeners.get(type)!(event)
    return event
  }
  return { listeners, order, clients, scope, fire }
}

describe('the service worker', () => {
  it('skips waiting on install', () => {
    const worker = startWorker()
    worker.fire('install')
    expect(worker.scope.skipWaiting).toHaveBeenCalled()
  })

  it('on activate unregisters, reloads every window it controls, then deletes every cache, holding nothing up', async () => {
    const worker = startWorker()
    const event = worker.fire('activate')
    expect(event.waitUntil).not.toHaveBeenCalled()
    await flushPromises()
    expect(worker.scope.clients.matchAll).toHaveBeenCalledWith({ type: 'window' })
    for (const client of worker.clients) expect(client.navigate).toHaveBeenCalledWith(client.url)
    expect(worker.order).toEqual([
      'unregister', 'clients', 'navigate /samples', 'navigate /packs?page=2', 'caches', 'delete workbox-precache-v2', 'delete images',
    ])
  })

  it('still deletes the caches when unregistering fails', async () => {
    const worker = startWorker({ unregister: async () => Promise.reject(new Error('gone')) })
    worker.fire('activate')
    await flushPromises()
    expect(worker.scope.caches.delete).toHaveBeenCalledTimes(2)
  })

  it('handles no fetch and no message', () => {
    expect([...startWorker().listeners.keys()].sort()).toEqual(['activate', 'install'])
  })
})
