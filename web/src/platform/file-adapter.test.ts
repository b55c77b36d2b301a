import { afterEach, describe, expect, it, vi } from 'vitest'
import { createFakeShell, FAKE_DOWNLOADS, FAKE_TEMP, type FakeShell } from './file-adapter.fake-bridge'

// Generous limit: the module reloads take a while on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

/** Loads the platform modules afresh, inside the desktop shell (with `shell`) or a browser. */
async function load(shell?: FakeShell) {
  if (shell) window.__TARVEL_BRIDGE__ = shell.bridge
  else delete window.__TARVEL_BRIDGE__
  vi.resetModules()
  return import('./file-adapter')
}

/** Serves `files` by address; anything else is a 404. */
function serveFiles(files: Record<string, string>) {
  const fetched: string[] = []
  vi.stubGlobal('fetch', async (input: string, init?: RequestInit) => {
    fetched.push(String(input))
    if (init?.mode !== undefined && init.mode !== 'cors') throw new Error('unexpected mode')
    const body = files[String(input)]
    return body === undefined ? new Response('missing', { status: 404, statusText: 'Not Found' }) : new Response(body)
  })
  return fetched
}

/** Records the browser downloads that hidden links start: name, content, and whether the link left the page. */
function watchBrowserDownloads() {
  const started: { name: string; href: string; content: Promise<string> }[] = []
  const blobs = new Map<string, Blob>()
  let counter = 0
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    const href = `blob:test/${++counter}`
    blobs.set(href, blob as Blob)
    return href
  })
  const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation((href) => void blobs.delete(href))
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    expect(this.isConnected).toBe(true)
    started.push({ name: this.download, href: this.href, content: blobs.get(this.href)!.text() })
  })
  return { started, revoke, linksLeft: () => document.querySelectorAll('a[download]').length }
}

afterEach(() => {
  delete window.__TARVEL_BRIDGE__
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('getFileAdapter', () => {
  it.each([
    ['the desktop shell', true, 'DesktopFileAdapter'],
    ['a browser', false, 'WebFileAdapter'],
  ])('in %s loads one %s and hands out that instance', async (_where, desktop, name) => {
    const { getFileAdapter } = await load(desktop ? createFakeShell() : undefined)
    const [first, second] = await Promise.all([getFileAdapter(), getFileAdapter()])
    expect(first.constructor.name).toBe(name)
    expect(second).toBe(first)
    expect(await getFileAdapter()).toBe(first)
  })
})

describe('DesktopFileAdapter', () => {
  it('saves through download_file into the given folder or the default one', async () => {
    serveFiles({ 'http://files.test/a.wav': 'RIFF-a' })
    const shell = createFakeShell()
    const adapter = await (await load(shell)).getFileAdapter()

    expect(await adapter.saveFile('http://files.test/a.wav', 'Kick.wav', '/music/Pack')).toBe('/music/Pack/Kick.wav')
    expect(await adapter.saveFile('http://files.test/a.wav', 'Kick.wav')).toBe(`${FAKE_DOWNLOADS}/Kick.wav`)
    expect(shell.text('/music/Pack/Kick.wav')).toBe('RIFF-a')
    expect(shell.calls.map((call) => call.args)).toEqual([
      { url: 'http://files.test/a.wav', filename: 'Kick.wav', destFolder: '/music/Pack' },
      { url: 'http://files.test/a.wav', filename: 'Kick.wav', destFolder: null },
    ])
  })

  it.each([
    ['saveFile', 'download_file', (a: Adapter) => a.saveFile('http://files.test/gone', 'x.wav', '/music')],
    ['prepareForDrag', 'download_to_temp', (a: Adapter) => a.prepareForDrag('http://files.test/gone', 'x.wav', 's1')],
  ])('%s answers null and logs the command\'s text when %s fails', async (operation, _command, call) => {
    serveFiles({})
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const adapter = await (await load(createFakeShell())).getFileAdapter()
    expect(await call(adapter)).toBeNull()
    expect(error).toHaveBeenCalledWith(`[DesktopFileAdapter] ${operation} failed:`, 'HTTP 404 Not Found')
  })

  it.each([
    ['a path', '/home/user/Music', '/home/user/Music'],
    ['a list', ['/home/user/Music', '/other'], '/home/user/Music'],
    ['an empty list', [], null],
    ['nothing', null, null],
  ])('openDirectory asks for one folder; the picker answering %s gives %j', async (_case, answer, expected) => {
    const shell = createFakeShell({ pickFolder: async () => answer })
    const adapter = await (await load(shell)).getFileAdapter()
    expect(await adapter.openDirectory()).toBe(expected)
    expect(shell.calls.filter((call) => call.cmd === 'plugin:dialog|open')).toEqual([
      { cmd: 'plugin:dialog|open', args: { title: 'Выберите папку для скачивания', options: { directory: true, multiple: false }, defaultPath: FAKE_DOWNLOADS } },
    ])
  })

  it('opens one picker for a folder asked for again while it is open; both askers get its answer, and a later ask opens a new one', async () => {
    let answer!: (path: string) => void
    const shell = createFakeShell({ pickFolder: () => new Promise((resolve) => (answer = resolve)) })
    const adapter = await (await load(shell)).getFileAdapter()
    const first = adapter.openDirectory()
    const second = adapter.openDirectory()
    await vi.waitFor(() => expect(answer).toBeDefined())
    answer('/music')
    expect([await first, await second]).toEqual(['/music', '/music'])
    expect(shell.calls.filter((call) => call.cmd === 'plugin:dialog|open')).toHaveLength(1)
    const third = adapter.openDirectory()
    await vi.waitFor(() => expect(shell.calls.filter((call) => call.cmd === 'plugin:dialog|open')).toHaveLength(2))
    answer('/other')
    expect(await third).toBe('/other')
  })

  it('opens the picker without a start folder when the Downloads folder is unknown', async () => {
    const shell = createFakeShell({ pickFolder: async () => '/x', failing: { 'plugin:path|resolve_directory': 'unknown base directory' } })
    const adapter = await (await load(shell)).getFileAdapter()
    expect(await adapter.openDirectory()).toBe('/x')
    expect(shell.calls.at(-1)).toEqual({ cmd: 'plugin:dialog|open', args: { title: 'Выберите папку для скачивания', options: { directory: true, multiple: false } } })
  })

  it('writes bytes of any value and length unchanged, and creates folders with their parents', async () => {
    const shell = createFakeShell()
    const adapter = await (await load(shell)).getFileAdapter()
    // Longer than one encoding chunk, every byte value.
    const bytes = Uint8Array.from({ length: 100_000 }, (_, index) => (index * 7) % 256)

    await adapter.createDir('/home/user/Music/Pack')
    await adapter.writeFile('/home/user/Music/Pack/data.bin', bytes)
    expect(shell.files.get('/home/user/Music/Pack/data.bin')).toEqual(bytes)
    expect(shell.folders).toContain('/home/user/Music')
    expect(shell.calls[0]).toEqual({ cmd: 'plugin:fs|mkdir', args: { path: '/home/user/Music/Pack', options: { recursive: true } } })
  })

  it('passes the shell\'s refusal of a write or a folder on to the caller', async () => {
    const shell = createFakeShell({ failing: { 'plugin:fs|mkdir': 'mkdir refused: outside the scope', 'plugin:fs|write_file': 'write refused' } })
    const adapter = await (await load(shell)).getFileAdapter()
    await expect(adapter.createDir('/etc/x')).rejects.toBe('mkdir refused: outside the scope')
    await expect(adapter.writeFile('/etc/x/readme.txt', new Uint8Array([1]))).rejects.toBe('write refused')
  })

  it('downloads a sample to the temporary folder once and deletes each cached copy, ignoring ones already gone', async () => {
    serveFiles({ 'http://files.test/a': 'A', 'http://files.test/b': 'B' })
    const shell = createFakeShell()
    const adapter = await (await load(shell)).getFileAdapter()

    expect(await adapter.prepareForDrag('http://files.test/a', 'a.wav', 's1')).toBe(`${FAKE_TEMP}/a.wav`)
    expect(await adapter.prepareForDrag('http://files.test/other', 'other.wav', 's1')).toBe(`${FAKE_TEMP}/a.wav`)
    expect(await adapter.prepareForDrag('http://files.test/b', 'b.wav', 's2')).toBe(`${FAKE_TEMP}/b.wav`)
    expect(shell.calls.filter((call) => call.cmd === 'download_to_temp')).toHaveLength(2)

    shell.files.delete(`${FAKE_TEMP}/a.wav`)
    await adapter.clearTempCache()
    expect(shell.files.size).toBe(0)
    expect(shell.calls.filter((call) => call.cmd === 'plugin:fs|remove')).toHaveLength(2)
    // The cache is empty now: a new drag downloads again.
    await adapter.prepareForDrag('http://files.test/a', 'a.wav', 's1')
    expect(shell.calls.filter((call) => call.cmd === 'download_to_temp')).toHaveLength(3)
  })
})

type Adapter = Awaited<ReturnType<Awaited<ReturnType<typeof load>>['getFileAdapter']>>

describe('WebFileAdapter', () => {
  it('offers the fetched file as a browser download under the given name and answers null', async () => {
    const fetched = serveFiles({ 'http://files.test/a.wav': 'RIFF-a' })
    const downloads = watchBrowserDownloads()
    const adapter = await (await load()).getFileAdapter()

    expect(await adapter.saveFile('http://files.test/a.wav', 'Kick.wav', '/ignored')).toBeNull()
    expect(fetched).toEqual(['http://files.test/a.wav'])
    expect(downloads.started).toHaveLength(1)
    expect(downloads.started[0]!.name).toBe('Kick.wav')
    expect(await downloads.started[0]!.content).toBe('RIFF-a')
    expect(downloads.revoke).toHaveBeenCalledWith(downloads.started[0]!.href)
    expect(downloads.linksLeft()).toBe(0)
  })

  it('starts no download for a failed answer, and throws on a network failure', async () => {
    serveFiles({})
    const downloads = watchBrowserDownloads()
    const adapter = await (await load()).getFileAdapter()
    expect(await adapter.saveFile('http://files.test/gone', 'x.wav')).toBeNull()
    vi.stubGlobal('fetch', async () => Promise.reject(new TypeError('Failed to fetch')))
    await expect(adapter.saveFile('http://files.test/a.wav', 'x.wav')).rejects.toThrow('Failed to fetch')
    expect(downloads.started).toHaveLength(0)
  })

  it('has no folders, files or temporary copies', async () => {
    const adapter = await (await load()).getFileAdapter()
    expect(await adapter.openDirectory()).toBeNull()
    expect(await adapter.prepareForDrag('http://files.test/a', 'a.wav', 's1')).toBeNull()
    await expect(adapter.createDir('/x')).resolves.toBeUndefined()
    await expect(adapter.writeFile('/x/y', new Uint8Array([1]))).resolves.toBeUndefined()
    await expect(adapter.clearTempCache()).resolves.toBeUndefined()
  })
})
