// Shared by the wizard and own-pack pages' browser tests: a small stand-in for the service's side
// of packs, samples, tags and storage behind `fetch`, small generated WAV files, and mounting a
// page on a memory router that knows the routes these pages lead to.
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import { done, json, stubService, type SentRequest } from '@/components/admin/test-support'
import type { SampleRecord, TagRecord } from '@/types/records'
import { encodeWav } from '@/upload'

export { byText, clearToasts, shownToasts, typeInto } from '@/components/admin/test-support'
export type { SentRequest }

export const STORAGE = 'http://storage.test/put/'

/** A short mono sine as a 16-bit WAV file. */
export function wavFile(name: string, frames = 2205, sampleRate = 22050): File {
  const data = Float32Array.from({ length: frames }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / sampleRate))
  const blob = encodeWav({ numberOfChannels: 1, sampleRate, length: frames, getChannelData: () => data })
  return new File([blob], name, { type: 'audio/wav' })
}

/** Chooses files in a file input as a person would. */
export function chooseFiles(input: Element | null, files: File[]): void {
  if (!(input instanceof HTMLInputElement)) throw new Error('no file input')
  const transfer = new DataTransfer()
  for (const file of files) transfer.items.add(file)
  input.files = transfer.files
  input.dispatchEvent(new Event('change', { bubbles: true }))
}

export const tag = (id: number, name: string, category: TagRecord['category'] = 'genre'): TagRecord => ({ id, name, category }) as TagRecord

export const sample = (id: string, extra: Partial<SampleRecord> = {}): SampleRecord =>
  ({ id, title: `Sample ${id}`, sample_type: 'loop', processing_status: 'ready', tags: [], ...extra }) as SampleRecord

export interface FakeService {
  sent: SentRequest[]
  /** Samples by pack id, as the own-samples list answers them. */
  packSamples: Map<string, SampleRecord[]>
  /** Stored PUT bodies by object key. */
  stored: Map<string, { type: string | null; bytes: number }>
  /** The public and the administration's tag list. */
  tags: TagRecord[]
  /** Holds a call until the hook's promise settles, or answers it differently; undefined: the default. */
  hook?: (method: string, url: URL, request: Request) => Promise<Response | undefined> | Response | undefined
}

function samplePage(list: SampleRecord[], url: URL) {
  const limit = Number(url.searchParams.get('limit') ?? 20)
  const page = Number(url.searchParams.get('page') ?? 1)
  const items = list.slice((page - 1) * limit, page * limit)
  return json({ items, total: list.length, page, limit, total_pages: Math.ceil(list.length / limit) })
}

/** The service's side of both wizards and the own pack pages, with state enough for whole flows. */
export function fakeService(): FakeService {
  const service: FakeService = { sent: [], packSamples: new Map(), stored: new Map(), tags: [] }
  let packs = 0
  let keys = 0
  let samples = 0
  service.sent = stubService(async (method, url, request) => {
    const hooked = await service.hook?.(method, url, request)
    if (hooked) return hooked
    const path = url.pathname
    if (method === 'PUT' && url.href.startsWith(STORAGE)) {
      const key = path.slice(new URL(STORAGE).pathname.length)
      service.stored.set(key, { type: request.headers.get('Content-Type'), bytes: (await request.arrayBuffer()).byteLength })
      return new Response(null, { status: 200 })
    }
    if (method === 'POST' && path.endsWith('/upload-url')) {
      const key = `key-${++keys}`
      return json({ upload_url: `${STORAGE}${key}`, object_key: key })
    }
    if (method === 'POST' && (path === '/api/v1/me/packs' || path === '/api/v1/admin/sample-packs')) {
      const id = `pack-${++packs}`
      service.packSamples.set(id, [])
      return json({ id, ...(await request.json()), moderation_status: 'draft' })
    }
    if (method === 'POST' && (path === '/api/v1/me/samples' || path === '/api/v1/admin/samples')) {
      const body = await request.json()
      return json(sample(`sample-${++samples}`, { title: body.title, sample_type: body.sample_type }))
    }
    const addToPack = path.match(/^\/api\/v1\/(?:me\/packs|admin\/sample-packs)\/([^/]+)\/samples$/)
    if (method === 'POST' && addToPack) {
      const { sample_ids: ids } = (await request.json()) as { sample_ids: string[] }
      const list = service.packSamples.get(addToPack[1]!) ?? []
      for (const id of ids) list.push(sample(id))
      service.packSamples.set(addToPack[1]!, list)
      return done()
    }
    if (method === 'GET' && path === '/api/v1/me/samples') {
      const packId = url.searchParams.get('pack_id')
      return samplePage(packId ? (service.packSamples.get(packId) ?? []) : [...service.packSamples.values()].flat(), url)
    }
    if (method === 'GET' && (path === '/api/v1/tags' || path === '/api/v1/admin/tags')) {
      const q = url.searchParams.get('q')?.toLowerCase()
      const limit = Number(url.searchParams.get('limit') ?? 20)
      const items = service.tags.filter((known) => !q || known.name.toLowerCase().includes(q)).slice(0, limit)
      return json({ items, total: items.length, page: 1, limit, total_pages: 1 })
    }
    const ownPack = path.match(/^\/api\/v1\/me\/packs\/([^/]+)$/)
    if (method === 'GET' && ownPack) return json({ id: ownPack[1], title: 'Pack', telegram_channel: null, moderation_status: 'draft', samples: [] })
    if (method === 'GET' && path === '/api/v1/me/telegram/check-channel') {
      return json({ can_verify: true, channel_normalized: `@${url.searchParams.get('channel')?.replace(/^@/, '')}` })
    }
    if (path.includes('/tags/') || path.endsWith('/submit')) return done()
    if (method === 'PATCH') return json({ id: path.split('/').pop(), title: 'patched', ...(await request.json()) })
    return undefined
  })
  return service
}

/** The calls sent with this method whose path (with query) starts so. */
export function requests(service: FakeService, method: string, prefix: string): SentRequest[] {
  return service.sent.filter((entry) => entry.method === method && entry.path.startsWith(prefix))
}

const blank = { render: () => null }
const NAMED_ROUTES = [
  { path: '/me/packs', name: 'MyPacks' },
  { path: '/me/packs/upload', name: 'MyPackUpload' },
  { path: '/me/packs/:id', name: 'MyPackDetail' },
  { path: '/sample-pack/:id', name: 'SamplePack' },
  { path: '/sample/:id', name: 'Sample' },
  { path: '/admin/upload', name: 'AdminUpload' },
]

/**
 * Mounts a page at `path` under a router view, on a router whose other routes render nothing;
 * `pattern` names the page's own route.
 */
export async function mountPage(page: Component, pattern: string, path: string): Promise<{ wrapper: VueWrapper; router: Router }> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: NAMED_ROUTES.map((route) => ({ ...route, component: route.path === pattern ? page : blank, props: true })),
  })
  await router.push(path)
  await router.isReady()
  const root = defineComponent({ render: () => h(RouterView) })
  const wrapper = mount(root, { global: { plugins: [router, createPinia()] }, attachTo: document.body })
  return { wrapper, router }
}
