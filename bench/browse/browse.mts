// Browsing benchmark: the search page with a large catalogue in Debian's Chromium against the
// local service, each figure printed with its ratio against the API's own time or a plain HTML
// table of the same rows measured in the same run.
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { brotliCompressSync, constants as zlib } from 'node:zlib'
import type { Browser, CDPSession, Page } from 'playwright-core'
import { APP_ORIGIN, DesktopApp, ROOT, VirtualDisplay, start, stop, waitFor } from '../../e2e/lib/desktop.ts'
import { SITE_URL, launchBrowser, startWebServer, type Overrides } from '../../e2e/lib/web.ts'

const settings = JSON.parse(readFileSync(path.join(ROOT, 'config', 'settings.json'), 'utf8')) as { api_base_url: string }
const API = new URL(settings.api_base_url)
// Another build to measure (an older one, say) may be named by BENCH_WEB_DIST.
const DIST = process.env.BENCH_WEB_DIST ?? path.join(ROOT, 'web', 'dist')
const SEED = path.join(ROOT, 'build', 'bench-browse-seed')
const BULK = 5000
const ROWS = 1000
const ENTER_RUNS = Number(process.env.BENCH_ENTER_RUNS ?? 20)
const COLD_RUNS = Number(process.env.BENCH_COLD_RUNS ?? 5)
const VIEWPORT = { width: 1280, height: 800 }

// ---- the service with the large catalogue -------------------------------------------------

async function healthy(base: string): Promise<boolean> {
  try {
    return (await fetch(`${base}/api/v1/health`)).ok
  } catch {
    return false
  }
}

// Seeding happens only into an empty folder, so it is done once and copied for every run.
async function startService(): Promise<{ dir: string; stop(): Promise<void> }> {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarvel-bench-browse-'))
  if (!existsSync(path.join(SEED, '.seeded'))) {
    rmSync(SEED, { recursive: true, force: true })
    const seeding = start('npx', ['tsx', 'src/main.ts', '--port', API.port, '--data', SEED, '--bulk-samples', String(BULK)], {
      cwd: path.join(ROOT, 'local-service'),
      log: path.join(dir, 'seed.log'),
    })
    await waitFor('the seeded service', () => healthy(API.origin), 600_000)
    await stop(seeding)
    cpSync(path.join(dir, 'seed.log'), path.join(SEED, '.seeded'))
  }
  const data = path.join(dir, 'data')
  cpSync(SEED, data, { recursive: true })
  const child = start('npx', ['tsx', 'src/main.ts', '--port', API.port, '--data', data], {
    cwd: path.join(ROOT, 'local-service'),
    log: path.join(dir, 'service.log'),
  })
  await waitFor('the local service', () => healthy(API.origin), 120_000)
  return {
    dir,
    async stop() {
      await stop(child)
      rmSync(dir, { recursive: true, force: true })
    },
  }
}

// ---- the plain peer: the same rows as a bare HTML table ------------------------------------

// Fetches the same pages from the API and writes them as plain rows; `?rows=N` loads N rows.
const PLAIN_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>plain</title>
<style>body{margin:0;font:14px sans-serif}table{width:100%;border-collapse:collapse}td{padding:8px;border-bottom:1px solid #ddd}</style>
</head><body><table><tbody id="rows"></tbody></table><script>
(async () => {
  const params = new URLSearchParams(location.search)
  const want = Number(params.get('rows') || 20)
  const body = document.getElementById('rows')
  const esc = (t) => String(t ?? '').replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c])
  for (let page = 1; body.rows.length < want; page++) {
    const answer = await (await fetch(${JSON.stringify(API.origin)} + '/api/v1/samples?q=' + encodeURIComponent(params.get('q') || 'kick') + '&page=' + page)).json()
    body.insertAdjacentHTML('beforeend', answer.items.map((s) =>
      '<tr data-plain-row="' + s.id + '"><td>' + esc(s.title) + '<br><small>' + esc(s.sample_pack && s.sample_pack.title) + ' ' +
      esc((s.tags || []).map((t) => t.name).join(', ')) + '</small></td><td>' + esc(s.duration_seconds) + '</td><td>' + esc(s.key) +
      '</td><td>' + esc(s.bpm) + '</td></tr>').join(''))
    if (page >= answer.total_pages) break
  }
  document.body.dataset.done = '1'
})()
</script></body></html>`

// ---- in-page probes -------------------------------------------------------------------------

// Records when the first row of either page was in a frame: the animation frame after the row
// entered the document, in page time.
const FIRST_ROW_PROBE = `
  window.__name = (target) => target // the helper tsx adds to the functions handed to the page
  window.__firstRow = new Promise((resolve) => {
    const found = () => document.querySelector('[data-asset-item], [data-plain-row]')
    const check = () => {
      if (!found()) return false
      requestAnimationFrame(() => requestAnimationFrame((t) => resolve(t)))
      return true
    }
    const start = () => {
      if (check()) return
      const observer = new MutationObserver(() => { if (check()) observer.disconnect() })
      observer.observe(document, { childList: true, subtree: true })
    }
    start()
  })
`

const median = (values: number[]) => percentile(values, 50)
function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b)
  if (sorted.length === 0) return NaN
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))]!
}
const ms = (value: number) => `${value.toFixed(1)} ms`
const ratio = (value: number, peer: number) => `${(value / peer).toFixed(2)}x`

async function metrics(client: CDPSession): Promise<Record<string, number>> {
  const { metrics: list } = await client.send('Performance.getMetrics')
  return Object.fromEntries(list.map((m) => [m.name, m.value]))
}

async function settledMemory(client: CDPSession): Promise<{ heapMiB: number; nodes: number }> {
  await client.send('HeapProfiler.collectGarbage')
  const values = await metrics(client)
  return { heapMiB: values.JSHeapUsedSize! / 2 ** 20, nodes: values.Nodes! }
}

async function openPage(browser: Browser, address: string): Promise<{ page: Page; client: CDPSession; close(): Promise<void> }> {
  const context = await browser.newContext({ viewport: VIEWPORT, locale: 'ru-RU' })
  const page = await context.newPage()
  page.on('pageerror', (error) => console.error(`[page] ${error.message}`))
  await page.addInitScript(FIRST_ROW_PROBE)
  const client = await context.newCDPSession(page)
  await client.send('Performance.enable')
  await page.goto(`${SITE_URL}${address}`)
  return { page, client, close: () => context.close() }
}

// Scrolls the content back from its end and to it again, so the end-of-list element enters the view.
async function nudgeEnd(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const viewport = document.querySelector<HTMLElement>('[data-content-viewport]') ?? document.scrollingElement!
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
    // A frame's callbacks run before its rendering, which is when the end-of-list observer
    // looks; two frames make sure it saw the end out of view before it comes back.
    viewport.scrollTop = viewport.scrollHeight - viewport.clientHeight - 600
    await frame()
    await frame()
    viewport.scrollTop = viewport.scrollHeight
    await frame()
    await frame()
  })
}

/** How many rows the list has, built or not. */
const rowCount = (page: Page) =>
  page.evaluate(() => Number(document.querySelector('[data-testid="asset-table"] [aria-rowcount]')?.getAttribute('aria-rowcount') ?? 0))

// Scrolls the row at `index` into view until it is drawn with its waveform, and answers when
// that was in a frame. A row that is not built is approached by the height of the rows between
// it and the built ones; the row is then brought to the view's nearest edge, so a last row leaves
// the end-of-list element below it out of view.
async function scrollUntilDrawn(page: Page, index: number): Promise<void> {
  await page.evaluate(async (target) => {
    const viewport = document.querySelector<HTMLElement>('[data-content-viewport]') ?? document.scrollingElement!
    await new Promise<void>((resolve) => {
      const frame = () => {
        const holder = document.querySelector<HTMLElement>(`[data-index="${target}"]`)
        if (holder?.querySelector('[data-testid="waveform"] path[d]:not([d=""])')) return requestAnimationFrame(() => resolve())
        if (holder) holder.scrollIntoView({ block: 'nearest' })
        else {
          const built = [...document.querySelectorAll<HTMLElement>('[data-index]')].map((row) => Number(row.dataset.index))
          const nearest = built.reduce((best, at) => (Math.abs(at - target) < Math.abs(best - target) ? at : best))
          viewport.scrollTop += (target - nearest) * 65 // the list's estimate of a table row
        }
        requestAnimationFrame(frame)
      }
      frame()
    })
  }, index)
}

// Scrolls the content from top to bottom, a fixed step per frame, and answers the frame times.
async function scrollFrames(page: Page, step: number): Promise<number[]> {
  return page.evaluate(async (delta) => {
    const viewport = document.querySelector<HTMLElement>('[data-content-viewport]') ?? document.scrollingElement!
    viewport.scrollTop = 0
    const end = viewport.scrollHeight - viewport.clientHeight
    const times: number[] = []
    await new Promise<void>((resolve) => {
      const frame = (t: number) => {
        times.push(t)
        if (viewport.scrollTop >= end - 1) return resolve()
        viewport.scrollTop = Math.min(end, viewport.scrollTop + delta)
        requestAnimationFrame(frame)
      }
      requestAnimationFrame(frame)
    })
    return times.slice(1).map((t, i) => t - times[i]!)
  }, step)
}

// ---- the figures -----------------------------------------------------------------------------

interface PageCost { wallMs: number; taskMs: number }

async function pagesAndMemory(browser: Browser): Promise<void> {
  const app = await openPage(browser, '/search?q=kick')
  await app.page.waitForSelector('[data-asset-item]')
  await app.page.evaluate(() => (window as any).__firstRow)
  await scrollUntilDrawn(app.page, (await rowCount(app.page)) - 1)
  await app.page.evaluate(() => document.querySelector<HTMLElement>('[data-content-viewport]')?.scrollTo(0, 0))
  const memory20 = await settledMemory(app.client)

  const costs = new Map<number, PageCost>()
  let loaded = await rowCount(app.page)
  while (loaded < ROWS) {
    const at = loaded
    const before = await metrics(app.client)
    const started = performance.now()
    // The end of the list asks for more when it comes into view; it is brought in again until
    // the next page has come.
    const deadline = Date.now() + 60_000
    while (loaded === at && Date.now() < deadline) {
      await nudgeEnd(app.page)
      loaded = await rowCount(app.page)
    }
    if (loaded === at) break
    await scrollUntilDrawn(app.page, loaded - 1)
    const after = await metrics(app.client)
    costs.set(at, { wallMs: performance.now() - started, taskMs: (after.TaskDuration! - before.TaskDuration!) * 1000 })
  }
  // One page's figures vary with what else the machine does: the median of the three pages
  // nearest the row stands for it.
  const near = (row: number) => {
    const keys = [...costs.keys()].sort((a, b) => Math.abs(a - row) - Math.abs(b - row)).slice(0, 3)
    const pick = (field: keyof PageCost) => median(keys.map((key) => costs.get(key)![field]))
    return { rows: `${Math.min(...keys)}-${Math.max(...keys)}`, wallMs: pick('wallMs'), taskMs: pick('taskMs') }
  }
  const early = near(20)
  const late = near(900)
  const apiMs = await apiTime('kick', 45)
  console.log(`further page of 20 rows, median of three (API alone ${ms(apiMs)}):`)
  console.log(`  at rows ${early.rows}: ${ms(early.wallMs)} to drawn, ${ms(early.taskMs)} main-thread work`)
  console.log(`  at rows ${late.rows}: ${ms(late.wallMs)} to drawn, ${ms(late.taskMs)} main-thread work`)
  console.log(`  rows ${late.rows} vs ${early.rows}: ${ratio(late.wallMs, early.wallMs)} time, ${ratio(late.taskMs, early.taskMs)} work (goal 1x)`)

  const memoryAll = await settledMemory(app.client)
  const frames = await scrollFrames(app.page, 200)
  await app.close()

  const plain = await openPage(browser, `/bench-plain.html?q=kick&rows=${loaded}`)
  await plain.page.waitForSelector('body[data-done]')
  const plainMemory = await settledMemory(plain.client)
  const plainFrames = await scrollFrames(plain.page, 200)
  await plain.close()

  console.log(`scrolling ${loaded} rows, 200 px a frame (${frames.length} frames; plain table ${plainFrames.length}):`)
  console.log(`  max frame ${ms(Math.max(...frames))}, plain table ${ms(Math.max(...plainFrames))}: ${ratio(Math.max(...frames), Math.max(...plainFrames))} (goal: no frame over 50 ms)`)
  console.log(`  p95 frame ${ms(percentile(frames, 95))}, plain table ${ms(percentile(plainFrames, 95))}: ${ratio(percentile(frames, 95), percentile(plainFrames, 95))}`)
  console.log(`memory, ${loaded} rows vs 20 rows (after garbage collection):`)
  console.log(`  JS heap ${memoryAll.heapMiB.toFixed(1)} MiB vs ${memory20.heapMiB.toFixed(1)} MiB: ${ratio(memoryAll.heapMiB, memory20.heapMiB)} (goal under 2x); plain table ${plainMemory.heapMiB.toFixed(1)} MiB`)
  console.log(`  DOM nodes ${memoryAll.nodes} vs ${memory20.nodes}: ${ratio(memoryAll.nodes, memory20.nodes)}; plain table ${plainMemory.nodes}`)
}

/** The API's own time for one page of a search, median of several calls from here. */
async function apiTime(q: string, page = 1): Promise<number> {
  const times: number[] = []
  for (let run = 0; run < 9; run++) {
    const started = performance.now()
    await (await fetch(`${API.origin}/api/v1/samples?q=${encodeURIComponent(q)}&page=${page}`)).arrayBuffer()
    times.push(performance.now() - started)
  }
  return median(times)
}

// One engine to search in: script evaluated in its page, the search field filled, Enter pressed.
interface SearchPage {
  evaluate(expression: string): Promise<unknown>
  fill(q: string): Promise<void>
  pressEnter(): Promise<void>
}

// Arms the probe for one search: the key's own time stamp and the frame that first shows the
// new rows, with the API call's own duration as the page saw it.
const enterProbe = (id: string, query: string) => `(() => {
  const field = document.querySelector('[data-testid="samples-section"] input')
  window.__enter = new Promise((resolve) => {
    field.addEventListener('keydown', (event) => {
      const pressed = event.timeStamp
      const frame = () => {
        const row = document.querySelector('[data-asset-item]')
        if (row?.getAttribute('data-asset-item') !== ${JSON.stringify(id)}) return requestAnimationFrame(frame)
        requestAnimationFrame((t) => {
          const entry = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/v1/samples?') && e.name.includes(${JSON.stringify(`q=${query}`)})).pop()
          resolve({ elapsed: t - pressed, apiMs: entry ? entry.duration : 0 })
        })
      }
      requestAnimationFrame(frame)
    }, { once: true, capture: true })
  })
})()`

/** Enter to the new rows painted for ENTER_RUNS searches (after one not counted): p50, p95 and the API's median. */
async function enterTimes(page: SearchPage): Promise<{ taken: number[]; apiMs: number }> {
  const queries = ['snare', 'kick', 'hat', 'bass', 'pad']
  const taken: number[] = []
  const api: number[] = []
  for (let run = 0; run < ENTER_RUNS + 1; run++) {
    const q = queries[run % queries.length]!
    const first = (await (await fetch(`${API.origin}/api/v1/samples?q=${q}`)).json()) as { items: { id: string }[] }
    // Enter right after typing: it applies at once and stops the typing timer.
    await page.fill(q)
    await page.evaluate(enterProbe(first.items[0]!.id, q))
    await page.pressEnter()
    const result = (await page.evaluate('window.__enter')) as { elapsed: number; apiMs: number }
    if (run > 0) {
      taken.push(result.elapsed)
      api.push(result.apiMs)
    }
  }
  return { taken, apiMs: median(api) }
}

function printEnter(engine: string, { taken, apiMs }: { taken: number[]; apiMs: number }): void {
  console.log(`Enter to rows painted in ${engine}, ${ENTER_RUNS} searches (API alone, median ${ms(apiMs)}):`)
  console.log(`  p50 ${ms(median(taken))}, p95 ${ms(percentile(taken, 95))}; p95 minus the API ${ms(percentile(taken, 95) - apiMs)} (goal under 50 ms)`)
}

const FIELD = '[data-testid="samples-section"] input'

// Profiling aid: BENCH_PROFILE names a file that gets a trace of the Chromium searches, and the
// page's main-thread time per kind of work, a search's share, is printed.
const PROFILE = process.env.BENCH_PROFILE

function printMainThreadWork(tracePath: string, searches: number, taken: number[]): void {
  type Event = { name: string; ph: string; ts: number; dur?: number; tdur?: number; pid: number; tid: number; args?: { name?: string; data?: { type?: string; url?: string; requestId?: string } } }
  const { traceEvents } = JSON.parse(readFileSync(tracePath, 'utf8')) as { traceEvents: Event[] }
  const mains = new Set(traceEvents.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`))
  const byThread = new Map<string, Event[]>()
  for (const e of traceEvents) {
    const thread = `${e.pid}:${e.tid}`
    if (e.ph !== 'X' || e.dur === undefined || !mains.has(thread)) continue
    const events = byThread.get(thread)
    if (events) events.push(e)
    else byThread.set(thread, [e])
  }
  const events = [...byThread.values()].sort((a, b) => b.length - a.length)[0] ?? []
  events.sort((a, b) => a.ts - b.ts || b.dur! - a.dur!)
  // Each event's own time: its length less that of the events nested in it; and the time of the
  // outermost ones that fall between each Enter and its rows painted (the first search is not counted).
  const keys = events.filter((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'keydown').slice(1)
  // The search's answer ends the wait for the API; what the page does after it is its own.
  const searchRequests = new Set(traceEvents.filter((e) => e.name === 'ResourceSendRequest' && e.args?.data?.url?.includes('/api/v1/samples?')).map((e) => e.args!.data!.requestId))
  const answers = traceEvents.filter((e) => e.name === 'ResourceFinish' && searchRequests.has(e.args?.data?.requestId)).map((e) => e.ts)
  const windows = keys.map((key, at) => {
    const end = key.ts + (taken[at] ?? 0) * 1000
    const answered = answers.find((ts) => ts >= key.ts && ts <= end) ?? end
    return { start: key.ts, answered, end, busy: 0, busyAfterAnswer: 0 }
  })
  const self = new Map<string, number>()
  const stack: Event[] = []
  for (const e of events) {
    while (stack.length && stack[stack.length - 1]!.ts + stack[stack.length - 1]!.dur! <= e.ts) stack.pop()
    const parent = stack[stack.length - 1]
    if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - e.dur!)
    else
      for (const window of windows) {
        // The thread's own CPU time (a busy machine stretches the wall time of the same work), the
        // share of it that falls in the window.
        const cpu = (from: number) => (Math.max(0, Math.min(e.ts + e.dur!, window.end) - Math.max(e.ts, from)) / Math.max(e.dur!, 1)) * (e.tdur ?? e.dur!)
        window.busy += cpu(window.start)
        window.busyAfterAnswer += cpu(window.answered)
      }
    self.set(e.name, (self.get(e.name) ?? 0) + e.dur!)
    stack.push(e)
  }
  const busy = windows.map((window) => window.busy / 1000)
  const afterAnswer = windows.map((window) => window.busyAfterAnswer / 1000)
  const answerToPaint = windows.map((window) => (window.end - window.answered) / 1000)
  console.log(`  main-thread CPU from Enter to the rows painted: p50 ${ms(median(busy))}, p95 ${ms(percentile(busy, 95))}`)
  console.log(`  from the answer to the rows painted: p50 ${ms(median(answerToPaint))}, p95 ${ms(percentile(answerToPaint, 95))}; main-thread CPU p50 ${ms(median(afterAnswer))}, p95 ${ms(percentile(afterAnswer, 95))}`)
  console.log(`  main-thread work per search (${tracePath}):`)
  for (const [name, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 14)) console.log(`    ${ms(us / 1000 / searches)} ${name}`)
}

async function enterToRows(browser: Browser): Promise<void> {
  const app = await openPage(browser, '/search?q=kick')
  await app.page.evaluate(() => (window as any).__firstRow)
  const field = app.page.locator(FIELD).first()
  if (PROFILE) {
    await browser.startTracing(app.page, { path: PROFILE, categories: ['devtools.timeline', 'v8.execute', 'blink'] })
    await app.client.send('Profiler.enable')
    await app.client.send('Profiler.start')
  }
  const times = await enterTimes({
    evaluate: (expression) => app.page.evaluate(expression),
    fill: (q) => field.fill(q),
    pressEnter: () => field.press('Enter'),
  })
  const profile = PROFILE ? (await app.client.send('Profiler.stop')).profile : null
  // Beside the trace, for DevTools' own views of the script's time.
  if (profile) writeFileSync(`${PROFILE}.cpuprofile`, JSON.stringify(profile))
  if (PROFILE) await browser.stopTracing()
  await app.close()
  printEnter('Chromium', times)
  if (PROFILE) printMainThreadWork(PROFILE, ENTER_RUNS + 1, times.taken)
  if (profile) printScriptWork(profile, ENTER_RUNS + 1)
}

// The script functions' own time, from the sampling profile: a sample's time goes to the function it was in.
function printScriptWork(profile: { nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number } }[]; samples?: number[]; timeDeltas?: number[] }, searches: number): void {
  const nodes = new Map(profile.nodes.map((node) => [node.id, node.callFrame]))
  const self = new Map<string, number>()
  const samples = profile.samples ?? []
  samples.forEach((id, at) => {
    const frame = nodes.get(id)!
    const name = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber}`
    self.set(name, (self.get(name) ?? 0) + (profile.timeDeltas?.[at + 1] ?? 0))
  })
  console.log('  script functions per search, own time:')
  for (const [name, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log(`    ${ms(us / 1000 / searches)} ${name}`)
}

// The same searches in the desktop program (its own engine, Qt WebEngine) against the same service.
async function desktopEnterToRows(): Promise<void> {
  const display = await VirtualDisplay.start()
  const app = await DesktopApp.start(display)
  try {
    await app.loaded('/')
    await app.navigate(`${APP_ORIGIN}/search?q=kick`)
    await app.loaded('/search')
    await waitFor('the first rows', async () => (await app.evaluate(`!!document.querySelector('[data-asset-item]')`)).value === true, 60_000)
    const client = await app.page()
    const evaluate = async (expression: string) => {
      const answer = await app.evaluate(expression, 60_000)
      if (answer.error !== undefined) throw new Error(answer.error)
      return answer.value
    }
    const key = (type: 'keyDown' | 'keyUp') =>
      client.Input.dispatchKeyEvent({ type, key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13, ...(type === 'keyDown' ? { text: '\r' } : {}) })
    const times = await enterTimes({
      evaluate,
      fill: async (q) => {
        await evaluate(`(() => { const field = document.querySelector('${FIELD}'); field.focus(); field.select() })()`)
        await client.Input.insertText({ text: q })
      },
      pressEnter: async () => {
        await key('keyDown')
        await key('keyUp')
      },
    })
    printEnter('the desktop program', times)
  } finally {
    await app.stop()
    await display.stop()
  }
}

function brotliSize(body: Buffer): number {
  return brotliCompressSync(body, { params: { [zlib.BROTLI_PARAM_QUALITY]: 11 } }).length
}

async function coldFirstRow(browser: Browser): Promise<void> {
  const appTimes: number[] = []
  const plainTimes: number[] = []
  // Scripts, styles and the page, which the first row waits for; images and fonts it does not.
  let bytes = 0
  let mediaBytes = 0
  let files: string[] = []
  let calls: { name: string; start: number; end: number }[] = []
  for (let run = 0; run < COLD_RUNS; run++) {
    for (const [address, into] of [['/search?q=kick', appTimes], ['/bench-plain.html?q=kick', plainTimes]] as const) {
      const opened = await openPage(browser, address)
      const at = (await opened.page.evaluate(() => (window as any).__firstRow)) as number
      into.push(at)
      if (address.startsWith('/search') && run === 0) {
        const entries = (await opened.page.evaluate(() => [
          ...performance.getEntriesByType('resource').map((e) => ({ name: e.name, start: e.startTime, end: (e as PerformanceResourceTiming).responseEnd })),
        ])) as { name: string; start: number; end: number }[]
        calls = entries.filter((e) => e.start < at && e.name.startsWith(API.origin))
        files = ['/index.html', ...entries.filter((e) => e.start < at && e.name.startsWith(SITE_URL)).map((e) => new URL(e.name).pathname)]
        for (const file of files) {
          const local = path.join(DIST, file)
          if (!existsSync(local)) continue
          const size = brotliSize(readFileSync(local))
          if (/\.(js|css|html)$/.test(file)) bytes += size
          else mediaBytes += size
        }
      }
      await opened.close()
    }
  }
  const app = median(appTimes)
  const plain = median(plainTimes)
  console.log(`cold "/search?q=kick", first row painted (median of ${COLD_RUNS}):`)
  console.log(`  app ${ms(app)}, plain table ${ms(plain)}: ${ratio(app, plain)} (goal under 2x)`)
  console.log(`  site files before the first row: ${files.length}; scripts, styles and page ${(bytes / 1024).toFixed(1)} KiB brotli (goal under 160 KB), images and fonts besides ${(mediaBytes / 1024).toFixed(1)} KiB`)
  console.log(`  API calls before the first row (first run):`)
  for (const call of calls) console.log(`    ${ms(call.start)} to ${ms(call.end)} ${call.name.slice(API.origin.length)}`)
  for (const file of files) {
    const local = path.join(DIST, file)
    if (existsSync(local)) console.log(`    ${file} ${(brotliSize(readFileSync(local)) / 1024).toFixed(1)} KiB`)
  }
}

const only = new Set(process.argv.slice(2))
const service = await startService()
const overrides: Overrides = new Map([['/bench-plain.html', { type: 'text/html; charset=utf-8', body: PLAIN_PAGE }]])
const web = await startWebServer(DIST, overrides, { compress: true })
const browser = await launchBrowser()
const cleanUp = async () => {
  await browser.close().catch(() => {})
  await web.stop()
  await service.stop()
}
for (const signal of ['SIGINT', 'SIGTERM'] as const) process.once(signal, () => void cleanUp().then(() => process.exit(130)))
try {
  if (only.size === 0 || only.has('cold')) await coldFirstRow(browser)
  if (only.size === 0 || only.has('enter')) await enterToRows(browser)
  if (only.size === 0 || only.has('enter-desktop')) await desktopEnterToRows()
  if (only.size === 0 || only.has('pages')) await pagesAndMemory(browser)
} finally {
  await cleanUp()
}
