// One session in two tabs of one browser profile, against a service whose access tokens live a
// few seconds: renewals at once, sign-out, a change of user and a Telegram link that outlives its
// session. Each race is made certain by holding an answer until the other tab has reached it.
import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import type { BrowserContext, Page, Request, Route } from 'playwright-core'
import { waitFor } from '../../lib/desktop.ts'
import { API, DEMO_ACCOUNTS, SITE_URL, signIn, useWebStack, type DemoAccount } from '../../lib/web.ts'

const getBrowser = useWebStack({ accessTtl: 8 })

const account = (role: string) => DEMO_ACCOUNTS.find((a) => a.role === role)!
const RENEWAL = '**/api/v1/auth/refresh'
// The name under which the app's windows take turns at renewing (a Web Locks lock).
const RENEWAL_LOCK = 'tarvel-token-renewal'

/** Two tabs of one profile, the first signed in as `who`; every bearer the tabs send is kept. */
async function twoTabs(who: DemoAccount): Promise<{ context: BrowserContext; first: Page; second: Page; lastBearer: () => string }> {
  const context = await getBrowser().newContext({ viewport: { width: 1280, height: 800 }, locale: 'ru-RU' })
  let bearer = ''
  context.on('request', (request) => {
    const header = request.headers().authorization
    if (header) bearer = header
  })
  const first = await context.newPage()
  const second = await context.newPage()
  for (const page of [first, second]) page.on('pageerror', (error) => console.error(`[page] ${error.message}`))
  await signIn(first, who.email, who.password)
  return { context, first, second, lastBearer: () => bearer }
}

const shows = (page: Page, who: DemoAccount) => page.getByTestId('nav-user').getByText(who.email).waitFor()

/** Waits until the service no longer takes `bearer`: the tabs must renew at their next call. */
async function expired(bearer: string): Promise<void> {
  await waitFor('the access token to expire', async () => (await fetch(`${API}/api/v1/users/me`, { headers: { Authorization: bearer } })).status === 401)
}

/**
 * Holds the first renewal that any of the tabs sends, before it reaches the service, until
 * `release`; later renewals pass unheld, and `passed` tells of them.
 */
async function holdFirstRenewal(pages: Page[]) {
  let release = () => {}
  const released = new Promise<void>((resolve) => (release = resolve))
  let holder = (_page: Page) => {}
  const held = new Promise<Page>((resolve) => (holder = resolve))
  const passed = new Set<Page>()
  let taken = false
  for (const page of pages) {
    await page.route(RENEWAL, async (route) => {
      if (taken) {
        passed.add(page)
        return route.continue()
      }
      taken = true
      holder(page)
      await released
      await route.continue()
    })
  }
  return {
    held,
    release,
    /** What the tab does while the held renewal waits: it renewed on its own, was signed out, or waits for its turn. */
    behind: (page: Page) =>
      waitFor('the other tab to meet the held renewal', async () => {
        if (passed.has(page)) return 'renewed on its own'
        if (page.url() === `${SITE_URL}/auth`) return 'signed out'
        const waiting = await page.evaluate(async (lock) => (await navigator.locks.query()).pending?.some((entry) => entry.name === lock), RENEWAL_LOCK)
        return waiting ? 'waits for the renewal' : undefined
      }),
    stop: () => Promise.all(pages.map((page) => page.unroute(RENEWAL))),
  }
}

async function signOut(page: Page): Promise<void> {
  await page.getByTestId('nav-user').click()
  await page.getByRole('menuitem', { name: 'Выйти' }).click()
  await page.waitForURL(`${SITE_URL}/`)
}

describe('renewal in two tabs', () => {
  it('keeps the session in both tabs when both reload after the expiry, round after round', async () => {
    const who = account('user')
    const { context, first, second, lastBearer } = await twoTabs(who)
    await first.goto(`${SITE_URL}/profile`)
    await second.goto(`${SITE_URL}/profile`)
    await shows(second, who)
    for (let round = 1; round <= 3; round++) {
      const hold = await holdFirstRenewal([first, second])
      await expired(lastBearer())
      await Promise.all([first.reload(), second.reload()])
      const holder = await hold.held
      const other = holder === first ? second : first
      assert.equal(await hold.behind(other), 'waits for the renewal', `round ${round}`)
      hold.release()
      for (const page of [first, second]) {
        await shows(page, who)
        assert.equal(page.url(), `${SITE_URL}/profile`, `round ${round}`)
      }
      await hold.stop()
    }
    await context.close()
  })

  it('keeps the session when the worker page polls across the expiry while the other tab moves on', async () => {
    const who = account('admin')
    const { context, first, second } = await twoTabs(who)
    await first.goto(`${SITE_URL}/admin/worker`)
    await second.goto(`${SITE_URL}/admin/stats`)
    await shows(second, who)
    // The worker page's next poll after the expiry renews; the other tab then needs a renewal too.
    const hold = await holdFirstRenewal([first, second])
    assert.equal(await hold.held, first)
    await second.getByTestId('admin-nav').getByRole('link', { name: 'Пользователи' }).click()
    assert.equal(await hold.behind(second), 'waits for the renewal')
    hold.release()
    await second.waitForURL(`${SITE_URL}/admin/users`)
    await second.getByText(account('user').email).waitFor()
    await first.waitForResponse((response) => response.url().includes('/api/v1/admin/stats/worker') && response.status() === 200)
    for (const page of [first, second]) await shows(page, who)
    await hold.stop()
    await context.close()
  })
})

describe('sign-out and a change of user in another tab', () => {
  it('empties the other tab at sign-out, which leaves the profile, and shows the next user there', async () => {
    const admin = account('admin')
    const next = account('artist')
    const { context, first, second } = await twoTabs(admin)
    await second.goto(`${SITE_URL}/profile`)
    await second.getByTestId('email').getByText(admin.email).waitFor()

    await signOut(first)
    await second.waitForURL(`${SITE_URL}/auth`)
    assert.equal(await second.evaluate(() => localStorage.getItem('user_profile_cache')), null)

    await signIn(first, next.email, next.password)
    await second.waitForURL(`${SITE_URL}/`)
    await shows(second, next)
    await second.getByTestId('role-badge').getByText('Автор').waitFor()
    assert.equal(await second.getByTestId('admin-nav').count(), 0)
    await context.close()
  })
})

describe('a public page across a change of session in another tab', () => {
  it('keeps its player and its place', async () => {
    const who = account('user')
    const { context, first, second } = await twoTabs(who)
    await signOut(first)
    await second.goto(`${SITE_URL}/search?q=a`)
    const rows = second.locator('[data-asset-item]')
    await rows.first().waitFor()
    const viewport = second.locator('[data-content-viewport]')
    await waitFor('a list long enough to scroll', () => viewport.evaluate((element) => element.scrollHeight >= element.clientHeight + 600 || undefined))
    await viewport.evaluate((element) => element.scrollTo({ top: 600 }))
    // A click on a row in view (not on its links) plays it.
    await viewport.evaluate((element) => {
      const top = element.getBoundingClientRect().top
      ;[...element.querySelectorAll<HTMLElement>('[data-asset-item]')].find((row) => row.getBoundingClientRect().top > top)!.click()
    })
    await second.getByTestId('dock-player').waitFor()
    await second.getByTestId('equaliser').waitFor()
    const title = await second.getByTestId('bar-title').innerText()
    // Marks the page, so that a page made anew tells itself apart.
    await second.evaluate(() => document.querySelector('[data-testid="samples-section"]')!.setAttribute('data-mark', 'kept'))

    await signIn(first, who.email, who.password)
    await shows(second, who)

    assert.equal(await second.locator('[data-testid="samples-section"][data-mark="kept"]').count(), 1, 'the page is the same')
    assert.equal(await viewport.evaluate((element) => element.scrollTop), 600)
    assert.equal(await second.getByTestId('bar-title').innerText(), title)
    // A short preview may have ended by now; it stays the bar's sample either way.
    assert.equal(await second.getByTestId('dock-player').count(), 1, 'the player bar stays')
    await context.close()
  })
})

describe('a Telegram link and the end of its session', () => {
  it('leaves the next user alone when the link is confirmed after its user signed out', async () => {
    const linking = account('user')
    const next = account('artist')
    const { context, first: page } = await twoTabs(linking)
    await page.goto(`${SITE_URL}/profile`)
    // Every status call is held, so the calls in flight at the sign-out are certain.
    const heldPolls: Route[] = []
    const polls: Request[] = []
    const failed = new Set<Request>()
    page.on('requestfailed', (request) => failed.add(request))
    await page.route('**/api/v1/auth/telegram-auth-status**', (route, request) => {
      heldPolls.push(route)
      polls.push(request)
    })
    const botOpened = context.waitForEvent('page')
    await page.getByTestId('telegram-link').click()
    const bot = await botOpened
    await waitFor('a status call of the link', () => polls.length > 0)

    await signOut(page)
    // A status call sent after the sign-out carries no bearer token.
    const afterSignOut = await waitFor('the link to end or poll on', () => {
      if (polls.some((request) => !request.headers().authorization)) return 'polled again'
      return polls.every((request) => failed.has(request)) ? 'cancelled' : undefined
    })
    assert.equal(afterSignOut, 'cancelled')

    await signIn(page, next.email, next.password)
    await bot.locator('input[name=account][value=new]').check()
    await bot.locator('input[name=new_username]').fill(`tg_${Date.now() % 1_000_000}`)
    await bot.getByRole('button', { name: 'Confirm' }).click()
    await bot.locator('#state').waitFor()
    for (const route of heldPolls) await route.continue().catch(() => {})
    await page.unroute('**/api/v1/auth/telegram-auth-status**')

    await page.reload()
    await shows(page, next)
    assert.ok(polls.every((request) => failed.has(request)))
    await context.close()
  })
})
