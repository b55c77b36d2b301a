// Harness of the browser end-to-end tests: the local service (shared with the desktop tests), the
// built web app behind a small static server that answers every other path with the app's page,
// and Debian's Chromium driven by playwright-core.
import { createReadStream, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs'
import type { IncomingMessage } from 'node:http'
import { createServer, type Server } from 'node:http'
import { connect } from 'node:net'
import { extname, join, normalize, sep } from 'node:path'
import { after, before } from 'node:test'
import { brotliCompressSync, constants as zlib, gzipSync } from 'node:zlib'
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core'
import { LocalService, ROOT } from './desktop.ts'

const settings = JSON.parse(readFileSync(join(ROOT, 'config', 'settings.json'), 'utf8')) as { site_url: string; api_base_url: string }

export const SITE_URL = settings.site_url.replace(/\/+$/, '')
export const API = settings.api_base_url
export const SCREENSHOTS = join(ROOT, 'build', 'screenshots')

export interface DemoAccount {
  email: string
  password: string
  role: string
  username: string
}

export const DEMO_ACCOUNTS: DemoAccount[] = JSON.parse(
  readFileSync(join(ROOT, 'local-service', 'seed', 'accounts.json'), 'utf8'),
)

/** Calls the service as one of the demo accounts, the way its pages would. */
export async function callAs(account: DemoAccount, path: string, init: RequestInit = {}): Promise<Response> {
  const signin = await fetch(`${API}/api/v1/auth/signin`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: account.email, password: account.password }),
  })
  if (signin.status !== 200) throw new Error(`sign-in of ${account.email} answered ${signin.status}`)
  const { access_token: token } = (await signin.json()) as { access_token: string }
  const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, ...init.headers }
  return fetch(`${API}${path}`, { ...init, headers })
}

function portOf(address: string): number {
  const url = new URL(address)
  return Number(url.port || (url.protocol === 'https:' ? 443 : 80))
}

function portInUse(port: number): Promise<boolean> {
  return new Promise((done) => {
    const socket = connect({ host: '127.0.0.1', port })
    socket.once('connect', () => {
      socket.destroy()
      done(true)
    })
    socket.once('error', () => done(false))
  })
}

// The build has its addresses compiled in, so the servers must take exactly those ports.
async function requireFreePort(port: number, what: string): Promise<void> {
  if (await portInUse(port))
    throw new Error(`port ${port} is taken; the web build expects the ${what} there (config/settings.json). Stop whatever listens on it.`)
}

export interface Running {
  stop(): Promise<void>
}

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.webp': 'image/webp',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
}

/** A file the server answers in place of the build's, by path, for as long as it is in the map. */
export type Overrides = Map<string, { type: string; body: string }>

// Types a site sends compressed; images and fonts come compressed already.
const COMPRESSED_TYPES = new Set(['.html', '.js', '.css', '.json', '.webmanifest', '.svg', '.txt'])

/** Which encoding a site would answer a request with: brotli where taken, else gzip, else none. */
function encodingFor(request: IncomingMessage): 'br' | 'gzip' | null {
  const accepted = String(request.headers['accept-encoding'] ?? '')
    .split(',')
    .map((part) => part.trim().split(';')[0])
  return accepted.includes('br') ? 'br' : accepted.includes('gzip') ? 'gzip' : null
}

/**
 * Serves a built web app on the site address; every path that names no file gets the app's page.
 * With `compress` it answers text files brotli- or gzip-compressed at their best, as a site that
 * compresses its files ahead does (the benchmarks' figures then count the bytes a site sends).
 */
export async function startWebServer(
  dist = join(ROOT, 'web', 'dist'),
  overrides: Overrides = new Map(),
  options: { compress?: boolean } = {},
): Promise<Running> {
  // Compressed once per file and encoding, as a site's build would: the built files before the
  // server answers, so no first request waits for it.
  const compressed = new Map<string, Buffer>()
  const compressedBody = (key: string, encoding: 'br' | 'gzip', body: () => Buffer): Buffer => {
    const id = `${encoding}:${key}`
    let held = compressed.get(id)
    if (!held) {
      held =
        encoding === 'br'
          ? brotliCompressSync(body(), { params: { [zlib.BROTLI_PARAM_QUALITY]: 11 } })
          : gzipSync(body(), { level: 9 })
      compressed.set(id, held)
    }
    return held
  }
  if (options.compress)
    for (const name of readdirSync(dist, { recursive: true, encoding: 'utf8' })) {
      const file = join(dist, name)
      if (!COMPRESSED_TYPES.has(extname(file).toLowerCase()) || !statSync(file).isFile()) continue
      for (const encoding of ['br', 'gzip'] as const) compressedBody(`${file}:${statSync(file).mtimeMs}`, encoding, () => readFileSync(file))
    }
  const port = portOf(SITE_URL)
  await requireFreePort(port, 'web app')
  statSync(join(dist, 'index.html')) // fails plainly when the app is not built
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', SITE_URL).pathname)
    const override = overrides.get(path)
    const encoding = options.compress ? encodingFor(request) : null
    if (override) {
      if (encoding) {
        response.writeHead(200, { 'Content-Type': override.type, 'Content-Encoding': encoding, Vary: 'Accept-Encoding' })
        response.end(compressedBody(`override:${path}:${override.body}`, encoding, () => Buffer.from(override.body)))
      } else {
        response.writeHead(200, { 'Content-Type': override.type })
        response.end(override.body)
      }
      return
    }
    let file = normalize(join(dist, path))
    if (!file.startsWith(dist + sep) || !statSync(file, { throwIfNoEntry: false })?.isFile()) file = join(dist, 'index.html')
    const type = MIME[extname(file).toLowerCase()] ?? 'application/octet-stream'
    if (encoding && COMPRESSED_TYPES.has(extname(file).toLowerCase())) {
      response.writeHead(200, { 'Content-Type': type, 'Content-Encoding': encoding, Vary: 'Accept-Encoding' })
      response.end(compressedBody(`${file}:${statSync(file).mtimeMs}`, encoding, () => readFileSync(file)))
      return
    }
    response.writeHead(200, { 'Content-Type': type })
    createReadStream(file).pipe(response)
  })
  await new Promise<void>((done) => server.listen(port, '127.0.0.1', done))
  return {
    stop: () => new Promise<void>((done) => server.close(() => done())),
  }
}

/**
 * Debian's Chromium with a fresh profile; never a downloaded browser. With `scrollbars` it
 * keeps them in the layout as a browser on a desktop does, where headless runs hide them.
 */
export function launchBrowser(options: { scrollbars?: boolean } = {}): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    ignoreDefaultArgs: options.scrollbars ? ['--hide-scrollbars'] : undefined,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  })
}

/** A fresh browsing context (its own storage) with a page on the app. */
export async function openApp(browser: Browser, path = '/', viewport = { width: 1280, height: 800 }): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport, locale: 'ru-RU' })
  const page = await context.newPage()
  page.on('pageerror', (error) => console.error(`[page] ${error.message}`))
  await page.goto(`${SITE_URL}${path}`)
  return { context, page }
}

/** Keeps a picture of the page for a person to look at after the run. */
export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOTS, { recursive: true })
  // Let transitions settle, so the picture shows the page and not a frame of its animation.
  await page.waitForTimeout(400)
  await page.screenshot({ path: join(SCREENSHOTS, `web-${name}.png`) })
}

/** Signs in through the sign-in page's form and waits for the home page. */
export async function signIn(page: Page, email: string, password: string): Promise<void> {
  await page.goto(`${SITE_URL}/auth`)
  await page.locator('#email').fill(email)
  await page.locator('#password').fill(password)
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await page.waitForURL(`${SITE_URL}/`)
}

/** Starts everything a browser test needs; `stop` ends it in reverse order. */
export async function startWebStack(service: { accessTtl?: number } = {}): Promise<{ browser: Browser; stop(): Promise<void> }> {
  const started: Running[] = []
  try {
    started.push(await LocalService.start(service))
    started.push(await startWebServer())
    const browser = await launchBrowser()
    started.push({ stop: () => browser.close() })
    return {
      browser,
      async stop() {
        for (const part of started.reverse()) await part.stop()
      },
    }
  } catch (error) {
    for (const part of started.reverse()) await part.stop()
    throw error
  }
}

/** Starts the stack before a test file's tests and stops it after them; answers the browser. */
export function useWebStack(service: { accessTtl?: number } = {}): () => Browser {
  let stack: Awaited<ReturnType<typeof startWebStack>> | undefined
  before(async () => {
    stack = await startWebStack(service)
  })
  after(async () => {
    await stack?.stop()
  })
  return () => stack!.browser
}
