import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import '@/components/app.css'
import { scrollToHash } from '@/components/legal/anchor'
import { routes } from '@/router/routes'

// The page's own scroll to its anchor, watched: the test waits for what it decided.
vi.mock('@/components/legal/anchor', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/components/legal/anchor')>()
  return { ...real, scrollToHash: vi.fn(real.scrollToHash) }
})

let wrapper: VueWrapper | undefined
let scrollsStarted: MockInstance
beforeEach(() => {
  scrollsStarted = vi.spyOn(Element.prototype, 'scrollIntoView')
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.mocked(scrollToHash).mockClear()
  vi.restoreAllMocks()
})

// The page inside a short scrolling area, as the shell's content viewport holds it.
async function openAt(path: string) {
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push(path)
  await router.isReady()
  const Viewport = defineComponent(() => () => h('div', { 'data-testid': 'viewport', style: 'height: 400px; overflow: auto' }, [h(RouterView)]))
  wrapper = mount(Viewport, { attachTo: document.body, global: { plugins: [router] } })
  // The page is loaded lazily; wait for its heading.
  await expect.poll(() => document.querySelector('h1')?.textContent).toBeTruthy()
  return { router, viewport: wrapper.get('[data-testid=viewport]').element as HTMLElement }
}

// Where the viewport stands once the page has decided on every scroll to its anchor; a smooth
// scroll would have been started by then, however long it then takes.
async function scrollTopOnceDecided(viewport: HTMLElement): Promise<number> {
  await Promise.all(vi.mocked(scrollToHash).mock.results.map((result) => result.value))
  expect(scrollsStarted).not.toHaveBeenCalled()
  return viewport.scrollTop
}

const rem = () => parseFloat(getComputedStyle(document.documentElement).fontSize)

describe('user agreement anchor', () => {
  it('scrolls the copyright section to the top, 2 rem of room above its heading', async () => {
    const { viewport } = await openAt('/legal/terms#copyright-disputes')
    const section = document.getElementById('copyright-disputes')!
    expect(section.querySelector('h2')!.textContent).toMatch(/^3\. /)
    // The smooth scroll comes down from far below and ends there.
    const gap = () => section.getBoundingClientRect().top - viewport.getBoundingClientRect().top
    await expect.poll(gap, { timeout: 10_000 }).toBeCloseTo(2 * rem(), 0)
  })

  it.each([
    ['a hash that names no element', '/legal/terms#nowhere'],
    ['no hash', '/legal/terms'],
    ['the anchor on another document', '/legal/privacy#copyright-disputes'],
  ])('stays at the top with %s', async (_, path) => {
    const { viewport } = await openAt(path)
    expect(await scrollTopOnceDecided(viewport)).toBe(0)
  })

  it('does not scroll again when a link to the anchor reuses the page already shown', async () => {
    const { router, viewport } = await openAt('/legal/terms')
    await router.push('/legal/terms#copyright-disputes')
    expect(await scrollTopOnceDecided(viewport)).toBe(0)
  })
})
