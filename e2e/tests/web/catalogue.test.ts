import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import type { Request } from 'playwright-core'
import { DEMO_ACCOUNTS, SITE_URL, openApp, screenshot, signIn, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()

describe('catalogue', () => {
  it('leads from the home page through a search to a pack and one of its samples', async () => {
    const { context, page } = await openApp(getBrowser(), '/')
    await page.getByRole('heading', { name: 'Библиотека сэмплов' }).waitFor()
    const latest = page.getByTestId('latest-packs')
    await latest.locator('[data-pack]').first().waitFor()
    assert.equal(await latest.locator('[data-pack]').count(), 5)
    await screenshot(page, 'catalogue-home')

    await page.getByTestId('home-search').locator('input').fill('  kick ')
    await page.keyboard.press('Enter')
    await page.waitForURL(`${SITE_URL}/search?q=kick`)
    const rows = page.locator('[data-asset-item]')
    await rows.first().waitFor()
    for (const title of await rows.locator('a[href^="/sample/"]').allInnerTexts()) assert.match(title.toLowerCase(), /kick/)
    await screenshot(page, 'catalogue-search')

    // Once the filter bar has scrolled away, the slim search bar stands in for it.
    const viewport = page.locator('[data-content-viewport]')
    await viewport.evaluate((element) => element.scrollTo({ top: 400 }))
    await page.getByTestId('sticky-search').waitFor()
    await screenshot(page, 'catalogue-sticky-search')
    await page.getByTestId('sticky-scroll-top').click()
    await page.getByTestId('sticky-search').waitFor({ state: 'detached' })

    // A guest who asks for a download is asked to sign in first.
    await rows.first().getByTestId('download').click()
    const dialog = page.getByTestId('sign-in-dialog')
    await dialog.getByRole('heading', { name: 'Необходимо войти в систему' }).waitFor()
    await screenshot(page, 'catalogue-sign-in-dialog')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })

    const packLink = rows.first().locator('a[href^="/sample-pack/"]')
    const packTitle = (await packLink.innerText()).trim()
    await packLink.click()
    await page.waitForURL(/\/sample-pack\/[^/]+$/)
    await page.getByRole('heading', { level: 1, name: packTitle }).waitFor()
    await rows.first().waitFor()
    // The pack's list is the pack's own, and the address keeps no query of the search.
    for (const pack of await rows.locator('a[href^="/sample-pack/"]').allInnerTexts()) assert.equal(pack.trim(), packTitle)
    assert.equal(new URL(page.url()).search, '')
    assert.equal(await page.getByTestId('pack-download').count(), 0, 'the whole-pack download is the desktop shell’s')
    await screenshot(page, 'catalogue-pack')

    const sampleLink = rows.first().locator('a[href^="/sample/"]')
    const samplePath = (await sampleLink.getAttribute('href'))!
    await sampleLink.click()
    await page.waitForURL(`${SITE_URL}${samplePath}`)
    const card = page.getByTestId('sample-card')
    await card.waitFor()
    assert.equal(await card.locator('a[href^="/sample/"]').getAttribute('href'), samplePath)
    const similar = page.getByTestId('similar-samples')
    await similar.getByText('Похожие семплы', { exact: true }).waitFor()
    await similar.locator('[data-asset-item]').first().waitFor()
    assert.ok((await similar.locator('[data-asset-item]').count()) <= 8)
    await screenshot(page, 'catalogue-sample')
    await context.close()
  })

  for (const [who, account] of [['a guest', undefined], ['a signed-in user', DEMO_ACCOUNTS[0]]] as const) {
    it(`sends the search of a "/search" address, with ${who}'s authorisation, before the app's code is in, and sends it once`, async () => {
      const context = await getBrowser().newContext({ viewport: { width: 1280, height: 800 }, locale: 'ru-RU' })
      const page = await context.newPage()
      if (account) await signIn(page, account.email, account.password)
      const searches: Request[] = []
      page.on('request', (request) => {
        const url = new URL(request.url())
        if (url.pathname === '/api/v1/samples' && !url.searchParams.has('page')) searches.push(request)
      })
      // Every script but the early one waits until the search has gone out.
      let release!: () => void
      const held = new Promise<void>((resolve) => (release = resolve))
      await page.route(/\/assets\/[^/]+\.js$/, async (route) => {
        if (!/\/assets\/start-[^/]+\.js$/.test(route.request().url())) await held
        await route.continue()
      })
      const search = page.waitForRequest((request) => new URL(request.url()).pathname === '/api/v1/samples')
      await page.goto(`${SITE_URL}/search?q=kick`, { waitUntil: 'commit' })
      const sent = await search
      assert.equal(new URL(sent.url()).searchParams.get('q'), 'kick')
      assert.equal((await sent.allHeaders()).authorization !== undefined, account !== undefined, 'the search carries the session of the page')
      assert.equal(await page.locator('#app').evaluate((app) => app.childElementCount), 0, 'the app is not drawn yet')
      release()
      await page.locator('[data-asset-item]').first().waitFor()
      assert.equal(searches.length, 1, 'the page takes the search sent ahead over')
      await context.close()
    })
  }

  // What the page draws first: the first content of "#app", as it is put in.
  const FIRST_DRAWN = `window.__firstDrawn = new Promise((resolve) => {
    new MutationObserver((changes, observer) => {
      const app = document.getElementById('app')
      if (!app || app.childElementCount === 0) return
      observer.disconnect()
      resolve({ section: app.querySelector('[data-testid="samples-section"]') !== null, sidebar: app.querySelector('[data-slot="sidebar"]') !== null })
    }).observe(document, { childList: true, subtree: true })
  })`

  it('draws the shell together with a page open to anyone, and at once on a page whose guard waits for the session check', async () => {
    const guest = await getBrowser().newContext({ viewport: { width: 1280, height: 800 }, locale: 'ru-RU' })
    const searchPage = await guest.newPage()
    await searchPage.addInitScript(FIRST_DRAWN)
    await searchPage.goto(`${SITE_URL}/search?q=kick`, { waitUntil: 'commit' })
    assert.deepEqual(await searchPage.evaluate(() => (window as any).__firstDrawn), { section: true, sidebar: true })
    await guest.close()

    const artist = DEMO_ACCOUNTS.find((account) => account.role === 'artist')!
    const signedIn = await getBrowser().newContext({ viewport: { width: 1280, height: 800 }, locale: 'ru-RU' })
    const page = await signedIn.newPage()
    await signIn(page, artist.email, artist.password)
    // The guard of the artist's pages waits for the profile, which never comes.
    await page.route(/\/api\/v1\/users\/me$/, () => {})
    await page.addInitScript(FIRST_DRAWN)
    await page.goto(`${SITE_URL}/me/packs`, { waitUntil: 'commit' })
    assert.deepEqual(await page.evaluate(() => (window as any).__firstDrawn), { section: false, sidebar: true })
    await signedIn.close()
  })

  it('counts the pack catalogue and shows the not-found views of a pack and a sample', async () => {
    const { context, page } = await openApp(getBrowser(), '/packs')
    const count = page.getByTestId('packs-count')
    await page.locator('[data-pack]').first().waitFor()
    const cards = await page.locator('[data-pack]').count()
    assert.match((await count.innerText()).trim(), new RegExp(`^${cards} из ${cards} (пак|пака|паков)$`))
    await screenshot(page, 'catalogue-packs')

    await page.goto(`${SITE_URL}/sample-pack/no-such-pack`)
    await page.getByTestId('pack-not-found').getByText('Пак не найден').waitFor()
    await page.goto(`${SITE_URL}/sample/no-such-sample`)
    await page.getByTestId('sample-not-found').getByText('Семпл не найден').waitFor()
    await context.close()
  })
})
