// The web build's service worker against a worker of an earlier build that cached the site: the
// page reloads once, every cache of the origin goes and no worker stays; no update notice shows.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import type { Browser } from 'playwright-core'
import { LocalService, ROOT } from '../../lib/desktop.ts'
import { launchBrowser, SITE_URL, startWebServer, type Overrides, type Running } from '../../lib/web.ts'

// What an earlier build might have shipped: precache the page, take over at once, answer from the cache.
const CACHING_WORKER = `
self.addEventListener('install', (event) => {
  self.skipWaiting()
  event.waitUntil(Promise.all([caches.open('precache-v1').then((c) => c.add('/')), caches.open('images').then((c) => c.add('/favicon/favicon.svg'))]))
})
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()))
self.addEventListener('fetch', (event) => event.respondWith(caches.match(event.request).then((hit) => hit || fetch(event.request))))
`

describe('the service worker of the web build', () => {
  const overrides: Overrides = new Map()
  const started: Running[] = []
  let browser: Browser

  before(async () => {
    started.push(await LocalService.start())
    started.push(await startWebServer(join(ROOT, 'web', 'dist'), overrides))
    browser = await launchBrowser()
  })

  after(async () => {
    await browser?.close()
    for (const part of started.reverse()) await part.stop()
  })

  it('replaces an earlier caching worker: one reload, no caches, no worker left', { timeout: 120_000 }, async () => {
    const context = await browser.newContext()
    const page = await context.newPage()
    const state = () =>
      page.evaluate(async () => ({
        caches: (await caches.keys()).sort(),
        workers: (await navigator.serviceWorker.getRegistrations()).length,
        controlled: navigator.serviceWorker.controller !== null,
      }))

    overrides.set('/sw.js', { type: 'text/javascript', body: CACHING_WORKER })
    await page.goto(`${SITE_URL}/`)
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null)
    await page.waitForFunction(async () => (await caches.keys()).length === 2)
    assert.deepEqual(await state(), { caches: ['images', 'precache-v1'], workers: 1, controlled: true })

    // The current build: its worker removes the old one and everything it kept.
    overrides.delete('/sw.js')
    let loads = 0
    const reloaded = new Promise<void>((resolve) => page.on('load', () => ++loads === 2 && resolve()))
    // Each page keeps the registration it asks for, so the reloaded page's own can be awaited.
    await context.addInitScript(`{
      const register = navigator.serviceWorker.register.bind(navigator.serviceWorker);
      window.__registering = null;
      navigator.serviceWorker.register = (...args) => (window.__registering = register(...args));
    }`)
    await page.goto(`${SITE_URL}/`)
    await page.waitForFunction(() => navigator.serviceWorker.controller === null, undefined, { timeout: 30_000 })
    await page.waitForFunction(async () => (await caches.keys()).length === 0 && (await navigator.serviceWorker.getRegistrations()).length === 0)
    // The reload follows the removal. The reloaded window is controlled by no worker, and a worker
    // can navigate only the windows it controls, so none can reload it again.
    await reloaded
    await page.waitForLoadState('load')
    // The reloaded page registers the current worker again, which removes itself as well. A
    // registration the page asked for before the reload may come after it and go the same way, so
    // the end is awaited as a state with no worker, no cache and no control, not read once.
    await page.waitForFunction(`(async () => window.__registering !== null && (await window.__registering.catch(() => null), true))()`)
    await page.waitForFunction(async () => (await caches.keys()).length === 0
      && (await navigator.serviceWorker.getRegistrations()).length === 0 && navigator.serviceWorker.controller === null)
    assert.equal(loads, 2, 'the visit and one reload')
    assert.equal(await page.getByTestId('update-notice').count(), 0)
    await context.close()
  })
})
