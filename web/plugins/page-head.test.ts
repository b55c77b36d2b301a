import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { renderPage, type PageSettings } from './page-head'

const page = readFileSync(join(import.meta.dirname, '..', 'index.html'), 'utf8')
const settings: PageSettings = {
  api_base_url: 'https://api.samples.example/v1/',
  site_url: 'https://samples.example/',
  site_verification: 'abc"123',
  analytics_counter_id: '98765',
  analytics_script_url: 'https://counter.example/tag.js',
  analytics_pixel_url: 'https://counter.example/watch/',
}

describe('renderPage', () => {
  it.each([
    ['web build with a counter', settings, false, true],
    ['web build without a counter', { ...settings, analytics_counter_id: '' }, false, false],
    ['desktop build', settings, true, false],
  ])('%s', (_, given, desktop, counter) => {
    const html = renderPage(page, given, desktop)
    expect(html).toContain('<meta name="yandex-verification" content="abc&quot;123" />')
    expect(html).toContain('<link rel="canonical" href="https://samples.example/" />')
    // The service's connection is opened ahead of every script.
    const preconnect = html.indexOf('<link rel="preconnect" href="https://api.samples.example" crossorigin />')
    expect(preconnect).toBeGreaterThan(0)
    expect(preconnect).toBeLessThan(html.indexOf('<script'))
    expect(html).toContain('<meta property="og:image" content="https://samples.example/images/opengraph.webp" />')
    expect(html).not.toContain('%')
    expect(html.includes('counter.example')).toBe(counter)
    if (counter) {
      expect(html).toContain('"https://counter.example/tag.js?id=98765"')
      expect(html).toContain("ym(98765, 'init'")
      expect(html).toContain('<img src="https://counter.example/watch/98765"')
      expect(html.indexOf('<script type="text/javascript">')).toBeLessThan(html.indexOf('<div id="app">'))
    }
  })

  it('refuses a counter id that is not a number', () => {
    expect(() => renderPage(page, { ...settings, analytics_counter_id: '1);alert(1' }, false)).toThrow(/must be a number/)
  })
})
