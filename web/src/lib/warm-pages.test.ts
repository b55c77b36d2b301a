import { beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router'
import { routes as appRoutes } from '@/router/routes'

// Each idle time is let through by the test, one at a time.
const idle: (() => void)[] = []
vi.mock('./idle', () => ({ whenIdle: () => new Promise<void>((resolve) => idle.push(resolve)) }))
const { areaPages, warmPages } = await import('./warm-pages')

async function nextIdle(): Promise<void> {
  await vi.waitFor(() => expect(idle.length).toBe(1))
  idle.shift()!()
  await Promise.resolve()
}

describe('warmPages', () => {
  const loaded: string[] = []
  const loader = (name: string, fails = false) => () => {
    loaded.push(name)
    return fails ? Promise.reject(new Error('offline')) : Promise.resolve({ default: {} })
  }
  const routes = (): RouteRecordRaw[] => [
    { path: '', redirect: '/x' },
    { path: 'a', component: loader('a') },
    { path: 'b', component: defineComponent({ setup: () => () => null }) },
    { path: 'c', component: loader('c', true) },
    { path: 'd', components: { default: loader('d') } },
  ]
  beforeEach(() => {
    loaded.length = 0
    idle.length = 0
  })

  it('loads one page file per idle time, skips pages already loaded, and goes on past a failed one', async () => {
    const done = warmPages(routes(), () => false)
    expect(loaded).toEqual([])
    await nextIdle()
    await vi.waitFor(() => expect(loaded).toEqual(['a']))
    await nextIdle()
    await vi.waitFor(() => expect(loaded).toEqual(['a', 'c']))
    await nextIdle()
    await done
    expect(loaded).toEqual(['a', 'c', 'd'])
  })

  it('loads nothing more once the area is left', async () => {
    let left = false
    const done = warmPages(routes(), () => left)
    await nextIdle()
    await vi.waitFor(() => expect(loaded).toEqual(['a']))
    left = true
    await nextIdle()
    await done
    expect(loaded).toEqual(['a'])
  })

  it('finds the admin area of the app\'s routes, with every admin page under it', () => {
    const router = createRouter({ history: createMemoryHistory(), routes: appRoutes })
    const pages = areaPages(router, '/admin')
    // The area itself first (the layout), then its pages; the redirect from "/admin" has none.
    expect(pages.map((record) => record.path)).toEqual(['/admin', '', 'upload', 'stats', 'samples', 'packs', 'tags', 'users', 'telegram-stats', 'worker'])
    expect(pages.filter((record) => 'component' in record || ('components' in record && record.components?.default))).toHaveLength(9)
  })
})
