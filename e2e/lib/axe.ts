// The accessibility check of a page, the same in Chromium and in the desktop program's engine:
// axe-core's source is put into the page as plain text and run there; the findings come back as
// plain data. Touch targets are checked too (axe leaves that rule off unless asked).
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { after, before, describe, it } from 'node:test'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { waitFor } from './desktop.ts'
import { REQUEST_COUNTER, UNSETTLED } from './layout.ts'
import { DEMO_ACCOUNTS, SITE_URL, callAs, signIn, type DemoAccount } from './web.ts'

export const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

export interface Violation {
  id: string
  impact: 'minor' | 'moderate' | 'serious' | 'critical'
  help: string
  /** The first few elements found, each as its selector and what is wrong with it. */
  nodes: string[]
}

/** Runs axe over the whole document; answers its violations. */
export const RUN_AXE = `(async () => {
  const { violations } = await axe.run(document, { resultTypes: ['violations'], rules: { 'target-size': { enabled: true } } });
  return violations.map((violation) => ({
    id: violation.id,
    impact: violation.impact,
    help: violation.help,
    nodes: violation.nodes.slice(0, 4).map((node) => node.target.join(' ') + ': ' + (node.failureSummary ?? '').replace(/\\s+/g, ' ')),
  }));
})()`

/** The violations that fail a page. */
export const blocking = (violations: Violation[]) => violations.filter((violation) => violation.impact === 'critical' || violation.impact === 'serious')

/** One line per violation, for an assertion's message or the run's log. */
export const describeViolations = (violations: Violation[]) =>
  violations.map((violation) => `${violation.impact} ${violation.id} (${violation.help}):\n    ${violation.nodes.join('\n    ')}`).join('\n  ')

/** The addresses open to anyone; `:sample` and `:pack` stand for ids of the demo catalogue. */
export const SIGNED_OUT_PATHS = ['/', '/search', '/search?q=kick', '/packs', '/sample-pack/:pack', '/sample/:sample', '/auth', '/downloads', '/legal/privacy', '/legal/disclaimer', '/legal/copyright', '/legal/terms']

/** An address with the ids it stands for put in. */
export const withIds = (address: string, ids: Record<string, string>) => address.replace(/:[a-z]+/, (id) => ids[id]!)

/** The two windows every route is checked in: a desktop's and a phone's. */
export const AXE_SIZES = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
]

const admin = DEMO_ACCOUNTS.find((account) => account.role === 'admin')!
const artist = DEMO_ACCOUNTS.find((account) => account.role === 'artist')!
const firstId = async (account: DemoAccount, path: string) => ((await (await callAs(account, path)).json()) as { items: { id: string }[] }).items[0]!.id

/** Ids of the demo catalogue that addresses stand for: `:sample`, `:pack` and `:own` (a pack of the artist's). */
export async function catalogueIds(): Promise<Record<string, string>> {
  return {
    ':sample': await firstId(admin, '/api/v1/samples?limit=1'),
    ':pack': await firstId(admin, '/api/v1/sample-packs'),
    ':own': await firstId(artist, '/api/v1/me/packs'),
  }
}

export const PAGE_TRANSITION = '.page-enter-from, .page-enter-active, .page-leave-active'

/** Opens `path` by the app's router and runs axe once the page is still; answers what it found. */
async function violationsAt(page: Page, path: string): Promise<Violation[]> {
  const lands = path.split('?')[0]!
  await page.evaluate(`document.querySelector('#app').__vue_app__.config.globalProperties.$router.push(${JSON.stringify(path)})`)
  await page.waitForFunction((pathname) => location.pathname === pathname, lands)
  // Between the leaving page's transition and the entering one's, no animation runs, but the page
  // is not drawn yet: the transition's classes say so.
  await waitFor(`${path} to settle`, async () => (await page.evaluate(UNSETTLED)) === '' && (await page.locator(PAGE_TRANSITION).count()) === 0, 30_000)
  return (await page.evaluate(RUN_AXE)) as Violation[]
}

/**
 * One suite per visitor ("guest" or a demo account's role) with one test per address: the
 * address is checked in both windows at once, each a page of the visitor's browsing context.
 */
export function describeAccessibility(getBrowser: () => Browser, visits: [role: string, paths: string[]][]): void {
  const lesser: string[] = []
  let ids: Promise<Record<string, string>> | undefined
  after(() => console.log(`# lesser findings (${lesser.length}):\n${[...new Set(lesser)].join('\n')}`))
  for (const [role, paths] of visits) {
    describe(`accessibility ${role === 'guest' ? 'signed out' : `as the ${role}`}`, () => {
      let context: BrowserContext
      let pages: Page[]
      before(async () => {
        ids ??= catalogueIds()
        await ids
        context = await getBrowser().newContext({ viewport: AXE_SIZES[0], locale: 'ru-RU' })
        await context.addInitScript(REQUEST_COUNTER)
        const first = await context.newPage()
        const account = DEMO_ACCOUNTS.find((candidate) => candidate.role === role)
        if (account) await signIn(first, account.email, account.password)
        else await first.goto(`${SITE_URL}/`)
        const second = await context.newPage()
        await second.setViewportSize(AXE_SIZES[1]!)
        await second.goto(`${SITE_URL}/`)
        pages = [first, second]
        for (const page of pages) {
          page.on('pageerror', (error) => console.error(`[page] ${error.message}`))
          await page.addScriptTag({ content: AXE_SOURCE })
        }
      })
      after(() => context?.close())
      for (const address of paths) {
        it(address, async () => {
          const known = await ids!
          const path = withIds(address, known)
          const found = await Promise.all(pages.map((page) => violationsAt(page, path)))
          const faults: string[] = []
          found.forEach((violations, index) => {
            const { width, height } = AXE_SIZES[index]!
            const failing = blocking(violations)
            if (failing.length > 0) faults.push(`at ${width} x ${height}:\n  ${describeViolations(failing)}`)
            for (const violation of violations)
              if (!failing.includes(violation)) lesser.push(`${violation.impact} ${violation.id} on ${address} at ${width}: ${violation.nodes[0]}`)
          })
          assert.deepEqual(faults, [], `${path}\n${faults.join('\n')}`)
        })
      }
    })
  }
}
