import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import type { RouteRecordRaw } from 'vue-router'

// Each idle time is let through by the test, one at a time.
const idle: (() => void)[] = []
vi.mock('./idle', () => ({ whenIdle: () => new Promise<void>((resolve) => idle.push(resolve)) }))
const { warmPages } = await import('./warm-pages')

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
  afterEach(() => vi.unstubAllGlobals())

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

  it.each([
    ['the area is left', () => true, true],
    ['the browser is offline', () => false, false],
  ])('loads nothing more once %s', async (_, stopped, online) => {
    vi.stubGlobal('navigator', { onLine: online })
    const done = warmPages(routes(), stopped)
    await nextIdle()
    await done
    expect(loaded).toEqual([])
  })
})
