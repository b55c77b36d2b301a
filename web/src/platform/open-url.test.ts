import { afterEach, describe, expect, it, vi } from 'vitest'
// Transformed once here, before any test's clock starts; each test then only runs them afresh.
import './bridge'
import './open-url'
import './shell-open'

/** Loads the platform modules afresh, as a page inside the desktop shell (with its bridge) or a browser. */
async function load(bridge?: { invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown> }) {
  window.__TARVEL_BRIDGE__ = bridge
  if (!bridge) delete window.__TARVEL_BRIDGE__
  vi.resetModules()
  const [{ isDesktop }, { openUrl }] = await Promise.all([import('./bridge'), import('./open-url')])
  return { isDesktop, openUrl }
}

afterEach(() => {
  delete window.__TARVEL_BRIDGE__
  vi.restoreAllMocks()
})

const openable = ['https://t.me/tarvel_auth_bot?start=abc', 'http://example.test/a', 'tg://resolve?domain=x', 'mailto:support@tarvel.example']
const refused = ['javascript:alert(1)', 'file:///etc/passwd', 'ftp://example.test/x', 'data:text/html,hi', 'not an address', '']

describe('openUrl in a browser', () => {
  it.each(openable)('opens %s in a new tab that cannot reach this window', async (url) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const { isDesktop, openUrl } = await load()
    await openUrl(url)
    expect(isDesktop).toBe(false)
    expect(open).toHaveBeenCalledWith(url, '_blank', 'noopener,noreferrer')
  })

  it.each(refused)('refuses %j and opens nothing', async (url) => {
    const open = vi.spyOn(window, 'open')
    const { openUrl } = await load()
    await expect(openUrl(url)).rejects.toThrow('Refused to open')
    expect(open).not.toHaveBeenCalled()
  })
})

describe('openUrl in the desktop shell', () => {
  it('asks the shell to open the address with the default handler', async () => {
    const invoke = vi.fn(async () => null)
    const { isDesktop, openUrl } = await load({ invoke })
    await openUrl(openable[0]!)
    expect(isDesktop).toBe(true)
    expect(invoke).toHaveBeenCalledWith('plugin:shell|open', { path: openable[0] })
  })

  it('rejects with the shell\'s text when it refuses, and never hands it a refused address', async () => {
    const invoke = vi.fn(async () => Promise.reject('plugin:shell|open refused: not allowed'))
    const { openUrl } = await load({ invoke })
    await expect(openUrl('https://t.me/x')).rejects.toBe('plugin:shell|open refused: not allowed')
    await expect(openUrl('javascript:alert(1)')).rejects.toThrow('Refused to open')
    expect(invoke).toHaveBeenCalledTimes(1)
  })
})
