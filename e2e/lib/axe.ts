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
import { API, DEMO_ACCOUNTS, SITE_URL, callAs, signIn } from './web.ts'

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

// Lesser findings that fail a page all the same: a page without a first-level heading has no
// title for those who move by headings.
const HELD_TO = new Set(['page-has-heading-one'])

/** The violations that fail a page. */
export const blocking = (violations: Violation[]) =>
  violations.filter((violation) => violation.impact === 'critical' || violation.impact === 'serious' || HELD_TO.has(violation.id))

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

const artist = DEMO_ACCOUNTS.find((account) => account.role === 'artist')!
type Listed = { items: { id: string; moderation_status?: string }[] }
const listed = async (answer: Promise<Response>) => ((await (await answer).json()) as Listed).items

/**
 * Ids of the demo catalogue that addresses stand for: `:sample` and `:pack`, which anyone may
 * see, and `:own`, a draft pack of the artist's, which they may still edit.
 */
export async function catalogueIds(): Promise<Record<string, string>> {
  return {
    ':sample': (await listed(fetch(`${API}/api/v1/samples?limit=1`)))[0]!.id,
    ':pack': (await listed(fetch(`${API}/api/v1/sample-packs`)))[0]!.id,
    ':own': (await listed(callAs(artist, '/api/v1/me/packs'))).find((pack) => pack.moderation_status === 'draft')!.id,
  }
}

/**
 * A state of a page that the user opens: the first element matching `press` (and holding the
 * text `holding`, when given) is focused and Space pressed on it (Enter on the filter bar applies
 * the filters); the state is open once `shows` is in the page, and Escape closes it again.
 */
export interface OpenedState {
  name: string
  press: string
  holding?: string
  shows: string
}

const filterStates = (['key', 'bpm', 'type', 'tags'] as const).map((filter) => ({
  name: `the ${filter} filter`,
  press: `[data-filter-button="${filter}"]`,
  shows: `[data-filter-popover="${filter}"]`,
}))
const rowMenu = { name: "a row's menu", press: '[data-testid="asset-menu"]', shows: '[role="menu"]' }
const userMenu = { name: 'the user menu', press: '[data-testid="nav-user"]', shows: '[role="menu"]' }

/** The states each address opens, beside the page as it comes; for the signed-in, the user menu too. */
export const OPENED_STATES: Record<string, OpenedState[]> = {
  '/search?q=kick': [...filterStates, rowMenu],
  '/sample/:sample': [rowMenu],
  '/sample-pack/:pack': [rowMenu],
  '/favourites': [rowMenu],
  '/admin/packs': [{ name: 'the pack dialog', press: '[data-testid="pack-card"] button', holding: 'Изменить', shows: '[data-testid="pack-dialog"]' }],
  '/admin/samples': [
    { name: 'the sample dialog', press: 'button', holding: 'Новый сэмпл', shows: '[role="dialog"]' },
    { name: 'the type menu', press: '[data-testid="type-filter"]', shows: '[role="menu"]' },
  ],
}

/** An expression: focuses the element a state is opened from; answers whether there was one. */
export const focusOpener = (state: OpenedState) => `(() => {
  const opener = [...document.querySelectorAll(${JSON.stringify(state.press)})].find((element) => element.textContent.includes(${JSON.stringify(state.holding ?? '')}));
  opener?.focus();
  return !!opener && document.activeElement === opener;
})()`

/** An expression: answers whether a state is open. */
export const isOpen = (state: OpenedState) => `!!document.querySelector(${JSON.stringify(state.shows)})`

export const PAGE_TRANSITION = '.page-enter-from, .page-enter-active, .page-leave-active'

const settled = (page: Page, what: string) =>
  waitFor(`${what} to settle`, async () => (await page.evaluate(UNSETTLED)) === '' && (await page.locator(PAGE_TRANSITION).count()) === 0, 30_000)

/** Opens `path` by the app's router and runs axe once the page is still; answers what it found. */
async function violationsAt(page: Page, path: string): Promise<Violation[]> {
  const lands = path.split('?')[0]!
  await page.evaluate(`document.querySelector('#app').__vue_app__.config.globalProperties.$router.push(${JSON.stringify(path)})`)
  await page.waitForFunction((pathname) => location.pathname === pathname, lands)
  // Between the leaving page's transition and the entering one's, no animation runs, but the page
  // is not drawn yet: the transition's classes say so.
  await settled(page, path)
  return (await page.evaluate(RUN_AXE)) as Violation[]
}

/** Opens a state of the page by the keyboard, runs axe once it is still, and closes it again. */
async function violationsOpened(page: Page, state: OpenedState): Promise<Violation[]> {
  await waitFor(`the opener of ${state.name}`, async () => (await page.evaluate(focusOpener(state))) === true)
  await page.keyboard.press('Space')
  await waitFor(`${state.name} to open`, async () => (await page.evaluate(isOpen(state))) === true)
  await settled(page, state.name)
  const found = (await page.evaluate(RUN_AXE)) as Violation[]
  await page.keyboard.press('Escape')
  await waitFor(`${state.name} to close`, async () => (await page.evaluate(isOpen(state))) === false)
  return found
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
      paths.forEach((address, index) => {
        // Its states are opened in the wide window, within the same visit.
        const states = [...(index === 0 && role !== 'guest' ? [userMenu] : []), ...(OPENED_STATES[address] ?? [])]
        it(address + (states.length > 0 ? ` with ${states.map((state) => state.name).join(', ')}` : ''), async () => {
          const known = await ids!
          const path = withIds(address, known)
          const found = await Promise.all(pages.map((page) => violationsAt(page, path)))
          const seen = found.map((violations, at) => ({ where: `at ${AXE_SIZES[at]!.width} x ${AXE_SIZES[at]!.height}`, violations }))
          for (const state of states) seen.push({ where: `with ${state.name} open`, violations: await violationsOpened(pages[0]!, state) })
          const faults: string[] = []
          for (const { where, violations } of seen) {
            const failing = blocking(violations)
            if (failing.length > 0) faults.push(`${where}:\n  ${describeViolations(failing)}`)
            for (const violation of violations)
              if (!failing.includes(violation)) lesser.push(`${violation.impact} ${violation.id} on ${address} ${where}: ${violation.nodes[0]}`)
          }
          assert.deepEqual(faults, [], `${path}\n${faults.join('\n')}`)
        })
      })
    })
  }
}
