// Every page at the smallest window the desktop program allows (500 x 600): nothing of it reaches
// past the window's right edge, so no control is cut off and nothing scrolls sideways.
import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import type { Page } from 'playwright-core'
import { API, DEMO_ACCOUNTS, SITE_URL, openApp, signIn, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()
const MIN_WINDOW = { width: 500, height: 600 }

/** What reaches past the right edge once the page has settled: up to five elements, described. */
async function sticksOut(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const right = document.documentElement.clientWidth
    const found: string[] = []
    for (const element of document.querySelectorAll<HTMLElement>('body *')) {
      const box = element.getBoundingClientRect()
      if (box.width === 0 || box.right <= right + 0.5) continue
      // Inside a box that scrolls sideways or clips on purpose, it is that box's to show.
      let clipped = false
      for (let parent = element.parentElement; parent && !clipped; parent = parent.parentElement) {
        const { overflowX } = getComputedStyle(parent)
        clipped = overflowX !== 'visible' && parent.getBoundingClientRect().right <= right + 0.5
      }
      if (!clipped) found.push(`${element.tagName.toLowerCase()}${element.dataset.testid ? `[${element.dataset.testid}]` : ''} "${(element.textContent ?? '').trim().slice(0, 30)}" right ${Math.round(box.right)}`)
      if (found.length === 5) break
    }
    return found
  })
}

async function firstId(path: string): Promise<string> {
  const answer = (await (await fetch(`${API}${path}`)).json()) as { items: { id: string }[] }
  return answer.items[0]!.id
}

describe('the smallest window', () => {
  it('fits every page of a signed-in user', async () => {
    const pack = await firstId('/api/v1/sample-packs?limit=1')
    const sample = await firstId('/api/v1/samples?limit=1')
    const user = DEMO_ACCOUNTS.find((account) => account.role === 'user')!
    const { context, page } = await openApp(getBrowser(), '/', MIN_WINDOW)
    await signIn(page, user.email, user.password)
    const pages: [string, string][] = [
      ['/', '[data-testid="latest-packs"] [data-pack]'],
      ['/search?q=kick', '[data-asset-item]'],
      ['/packs', '[data-pack]'],
      [`/sample-pack/${pack}`, '[data-asset-item]'],
      [`/sample/${sample}`, '[data-testid="sample-card"]'],
      ['/profile', '[data-testid="tab-total"]'],
      ['/favourites', '[data-testid="list-empty"], [data-asset-item]'],
      ['/downloads', '[data-testid="download-list"]'],
      ['/legal/terms', 'h1'],
    ]
    const faults: string[] = []
    for (const [path, ready] of pages) {
      await page.goto(`${SITE_URL}${path}`)
      await page.locator(ready).first().waitFor()
      const out = await sticksOut(page)
      if (out.length > 0) faults.push(`${path}: ${out.join('; ')}`)
    }
    assert.deepEqual(faults, [])
    await context.close()
  })
})
