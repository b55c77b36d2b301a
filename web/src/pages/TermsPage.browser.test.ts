import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import '@/components/app.css'
import { routes } from '@/router/routes'

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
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

// Time for a smooth scroll that should not happen to have started and run, on a busy machine too.
async function scrollTopAfterAWhile(viewport: HTMLElement): Promise<number> {
  await new Promise((resolve) => setTimeout(resolve, 1000))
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
    expect(await scrollTopAfterAWhile(viewport)).toBe(0)
  })

  it('does not scroll again when a link to the anchor reuses the page already shown', async () => {
    const { router, viewport } = await openAt('/legal/terms')
    await router.push('/legal/terms#copyright-disputes')
    expect(await scrollTopAfterAWhile(viewport)).toBe(0)
  })
})
