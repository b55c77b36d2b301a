// Shared by the samples section's and the pages' browser tests: records, paged answers and a
// mount on a memory router inside a scrolling box marked as the app's content viewport.
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import '@/components/app.css'
import { CONTENT_VIEWPORT_ATTRIBUTE } from '@/components/scroll-viewport'
import { sample } from '@/components/assets/test-harness'
import type { SampleRecord, TagRecord } from '@/types/records'

export function sampleRecord(id: string, extra: Partial<SampleRecord> = {}): SampleRecord {
  return sample(id, { title: `Sample ${id}`, duration_seconds: 4, ...extra })
}

export const tagRecord = (id: number, name = `tag${id}`): TagRecord => ({ id, name, category: 'genre' })

export function pagedAnswer<T>(items: T[], page = 1, totalPages = 1, extra: Record<string, unknown> = {}) {
  return { items, total: items.length, page, limit: 50, total_pages: totalPages, ...extra }
}

const Blank = defineComponent({ render: () => h('div') })

export interface Mounted {
  wrapper: VueWrapper
  router: Router
  /** Also the active store container, so a test's stores are the page's. */
  pinia: Pinia
  viewport: HTMLElement
  unmount(): void
}

/**
 * Mounts `page` at `path` on a memory router with the routes the pages open, inside a box that
 * scrolls like the app's content viewport.
 */
export async function mountPage(page: Component, path: string, pattern: string, props: Record<string, unknown> = {}): Promise<Mounted> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: pattern, component: page, props: true },
      { path: '/', name: 'Home', component: Blank },
      { path: '/auth', name: 'Auth', component: Blank },
      { path: '/search', name: 'Search', component: Blank },
      { path: '/packs', name: 'Packs', component: Blank },
      { path: '/sample/:id', name: 'Sample', component: Blank },
      { path: '/sample-pack/:id', name: 'SamplePack', component: Blank },
      { path: '/legal/terms', name: 'Terms', component: Blank },
    ].filter((route, index) => index === 0 || route.path !== pattern),
  })
  await router.push(path)
  await router.isReady()
  const viewport = document.createElement('div')
  viewport.setAttribute(CONTENT_VIEWPORT_ATTRIBUTE, '')
  viewport.style.cssText = 'height: 600px; overflow: auto'
  const host = document.createElement('div')
  viewport.append(host)
  document.body.append(viewport)
  const params = router.currentRoute.value.params
  const pinia = createPinia()
  setActivePinia(pinia)
  const wrapper = mount(page, { props: { ...params, ...props }, attachTo: host, global: { plugins: [router, pinia] } })
  return {
    wrapper,
    router,
    pinia,
    viewport,
    unmount() {
      wrapper.unmount()
      viewport.remove()
    },
  }
}

export const settle = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms))
