import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { openApp, screenshot, useWebStack } from '../../lib/web.ts'

const getBrowser = useWebStack()

describe('legal pages', () => {
  it('open signed out in the shell layout, each with its header title and heading', async () => {
    const { context, page } = await openApp(getBrowser(), '/')
    for (const [path, title] of [
      ['/legal/terms', 'Пользовательское соглашение'],
      ['/legal/privacy', 'Политика конфиденциальности'],
      ['/legal/copyright', 'Авторские права'],
      ['/legal/disclaimer', 'Отказ от ответственности'],
    ]) {
      await page.goto(new URL(path, page.url()).href)
      await page.getByRole('heading', { level: 1, name: title }).waitFor()
      assert.equal((await page.getByTestId('page-title').innerText()).trim(), title, path)
      await page.getByTestId('main-nav').waitFor()
    }
    await context.close()
  })

  it('opens the user agreement at its copyright section with room above the heading', async () => {
    const { context, page } = await openApp(getBrowser(), '/legal/terms#copyright-disputes')
    const heading = page.locator('#copyright-disputes h2')
    await heading.waitFor()
    const viewport = page.locator('[data-content-viewport]')
    // The smooth scroll takes a few frames, however long they are; it ends there and stays.
    const gap = async () =>
      (await heading.evaluate((h) => h.getBoundingClientRect().top)) - (await viewport.evaluate((v) => v.getBoundingClientRect().top))
    const there = async () => Math.abs((await gap()) - 32) <= 1
    for (let i = 0; !(await there()) && i < 300; i++) await page.waitForTimeout(100)
    // A smooth scroll moves the viewport at every frame until it ends: one frame without a move
    // says it has come to rest, wherever that is.
    // (Text, not a function: the test's compiler would wrap a named function in a helper the page lacks.)
    await page.evaluate(`new Promise((rested) => {
      const v = document.querySelector('[data-content-viewport]')
      let last = NaN
      const look = () => (v.scrollTop === last ? rested() : ((last = v.scrollTop), requestAnimationFrame(look)))
      requestAnimationFrame(look)
    })`)
    assert.ok(await there(), `heading ${await gap()} px below the top`)
    await screenshot(page, 'terms-copyright-disputes')
    await context.close()
  })
})
