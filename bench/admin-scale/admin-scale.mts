// Administration at scale: the admin pages in Debian's Chromium against the local service seeded
// with 20,000 samples in 1,000 packs, signed in as the demo administrator. For each task it prints
// the page's time (by the page's own clock, from the user's click or key press to the frame that
// shows the result), the API's own time for the same requests (replayed with fetch in this run,
// with the page's own overlap: requests that were in flight together are replayed together, each
// after the CORS preflight the browser had to send for it, since the page and the API are of two
// origins, as they are for the desktop program), the ratio page ÷ API, and the page's JS heap
// after a garbage collection. Another build (an older one, say) may be named by BENCH_WEB_DIST:
// the runs then alternate between the two builds, and each task's medians are printed per build
// with the ratio of their page times, run by run.
import { spawn, type ChildProcess } from 'node:child_process'
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import type { Page, Request } from 'playwright-core'
import { ROOT, waitFor } from '../../e2e/lib/desktop.ts'
import { DEMO_ACCOUNTS, callAs, launchBrowser, openApp, signIn, startWebServer } from '../../e2e/lib/web.ts'

const RUNS = Number(process.argv[2] ?? 3)
// Profiling aid: BENCH_PROFILE names a folder that gets each task's CPU profile of the page
// (build, run and task in the name), and the page's main-thread times per task are printed.
const PROFILE = process.env.BENCH_PROFILE
// Profiling aid: BENCH_TRACE names a folder that gets each task's Chromium trace (the timeline's
// events: style, layout, paint and the scripts that caused them), to open in the browser's tools.
const TRACE_DIR = process.env.BENCH_TRACE
// Debug aid: a third argument prints each request's start and end for the tasks whose name holds it.
const TRACE = process.argv[3]
const SEED = path.join(ROOT, 'build', 'bench-admin-scale', 'seed')
const BULK_SAMPLES = 20_000
const SEARCH = 'kick'
const API = (JSON.parse(readFileSync(path.join(ROOT, 'config', 'settings.json'), 'utf8')) as { api_base_url: string }).api_base_url.replace(/\/+$/, '')
const admin = DEMO_ACCOUNTS.find((account) => account.role === 'admin')!
const BUILDS: { name: string; dist: string }[] = [
  { name: 'this build', dist: path.join(ROOT, 'web', 'dist') },
  ...(process.env.BENCH_WEB_DIST ? [{ name: 'other build', dist: path.resolve(process.env.BENCH_WEB_DIST) }] : []),
]

function startService(dataDir: string, extra: string[] = []): ChildProcess {
  const port = new URL(API).port
  return spawn('npx', ['tsx', 'src/main.ts', '--port', port, '--data', dataDir, ...extra], {
    cwd: path.join(ROOT, 'local-service'),
    stdio: 'ignore',
    detached: true,
  })
}

async function stopService(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null) return
  const exited = new Promise((done) => child.once('exit', done))
  process.kill(-child.pid!, 'SIGTERM')
  await exited
}

const healthy = async () => {
  try {
    return (await fetch(`${API}/api/v1/health`)).ok || undefined
  } catch {
    return undefined
  }
}

// The seed takes about a minute, so it is made once and copied for every run.
async function ensureSeed(): Promise<void> {
  if (existsSync(path.join(SEED, 'service.sqlite'))) return
  console.log(`seeding ${BULK_SAMPLES} samples into ${SEED} (once)…`)
  rmSync(SEED, { recursive: true, force: true })
  const child = startService(SEED, ['--bulk-samples', String(BULK_SAMPLES)])
  try {
    await waitFor('the seeded service', healthy, 600_000)
    // Requests wait for the seed, so one answered list means it is complete.
    await fetch(`${API}/api/v1/sample-packs?limit=1`)
  } finally {
    await stopService(child)
  }
}

interface Recorded {
  method: string
  url: string
  headers: Record<string, string>
  body: string | null
  /** Wall-clock milliseconds, from the browser's own timing of the request. */
  start: number
  end: number
  /** The headers a CORS preflight names before this request, if the browser had to send one. */
  preflight: string[] | null
}

interface Measured {
  ms: number
  requests: Recorded[]
  /** From the start of the task to its first request, and from its last answer to its end. */
  firstStart: number
  afterLast: number
}

/** What the user does to start a task: the page notes the time stamp of its first such event. */
type Trigger = 'click' | 'keydown'

/**
 * Runs `action` (which starts the task with `trigger` and ends when `done` holds) and records the
 * API requests the page makes meanwhile. The task's time is the page's own: from the time stamp
 * of the user's event to the frame in which `done` first held, so the test driver's handling of
 * its commands is not counted.
 */
async function recording<Arg>(
  page: Page,
  preflights: Preflights,
  trigger: Trigger,
  action: (settled: () => Promise<number>) => Promise<void>,
  done: (arg: Arg) => unknown,
  arg: Arg,
): Promise<Measured> {
  const requests: Request[] = []
  const onRequest = (request: Request) => {
    if (request.url().startsWith(`${API}/api/`) && request.method() !== 'OPTIONS') requests.push(request)
  }
  await page.evaluate((type) => {
    const bench = window as unknown as { benchStart?: number; benchEnding?: boolean; benchEnd?: number }
    delete bench.benchStart
    delete bench.benchEnding
    delete bench.benchEnd
    addEventListener(type, (event) => (bench.benchStart ??= event.timeStamp), { capture: true, once: true })
  }, trigger)
  // Polled in every frame. The end is when the first frame in which `done` held has been drawn
  // (a task queued from that frame runs after its drawing), so a chart painted in that frame counts.
  const settled = async () => {
    const expression = `(() => {
      const bench = window
      if (bench.benchEnd !== undefined) return bench.benchEnd
      if (!bench.benchEnding && (${done.toString()})(${JSON.stringify(arg)})) {
        bench.benchEnding = true
        setTimeout(() => (bench.benchEnd = performance.now()))
      }
      return false
    })()`
    const handle = await page.waitForFunction(expression, undefined, { polling: 'raf', timeout: 300_000 })
    return (await handle.jsonValue()) as number
  }
  let end = 0
  page.on('request', onRequest)
  try {
    await action(async () => (end = await settled()))
  } finally {
    page.off('request', onRequest)
  }
  const { origin, start: eventStart } = await page.evaluate(() => ({
    origin: performance.timeOrigin,
    start: (window as unknown as { benchStart?: number }).benchStart,
  }))
  if (eventStart === undefined) throw new Error(`the task sent no ${trigger} event`)
  const recorded = await Promise.all(
    requests.map(async (request): Promise<Recorded> => {
      // Its timing is complete once its body is in (or it failed).
      await (await request.response())?.finished()
      const timing = request.timing()
      return {
        method: request.method(),
        url: request.url(),
        headers: request.headers(),
        body: request.postData(),
        start: timing.startTime,
        end: timing.startTime + Math.max(0, timing.responseEnd),
        preflight: preflights.firstOf(request) ? preflightNames(request.method(), request.headers()) : null,
      }
    }),
  )
  // Requests still on their way from before the user's event are not the task's.
  const started = origin + eventStart
  const own = recorded.filter((r) => r.start >= started).sort((a, b) => a.start - b.start)
  const ended = origin + end
  return {
    ms: ended - started,
    requests: own,
    firstStart: Math.min(...own.map((r) => r.start)) - started,
    afterLast: ended - Math.max(...own.map((r) => r.end)),
  }
}

// Headers that a cross-origin request may carry without asking the service first.
const SIMPLE_CONTENT = /^\s*(application\/x-www-form-urlencoded|multipart\/form-data|text\/plain)\s*(;|$)/i
const BROWSER_SET = new Set(['accept', 'accept-language', 'content-language', 'origin', 'referer', 'user-agent'])

/**
 * The header names a CORS preflight lists for a request (the driver gives them in lower case), or
 * null if the browser sends it without one.
 */
function preflightNames(method: string, headers: Record<string, string>): string[] | null {
  const names = Object.keys(headers)
    .filter((name) => !name.startsWith(':') && !name.startsWith('sec-') && !BROWSER_SET.has(name))
    .filter((name) => name !== 'content-type' || !SIMPLE_CONTENT.test(headers[name]!))
    .sort()
  return names.length || !['GET', 'HEAD', 'POST'].includes(method) ? names : null
}

/**
 * The browser keeps a preflight's answer for each method and address for the service's max-age
 * (ten minutes, longer than a run), so only the first request of the session to an address needs
 * one. Every API request of the page is seen here, the tasks' own and those in between.
 */
class Preflights {
  private readonly first = new Map<string, Request>()
  constructor(page: Page) {
    page.on('request', (request) => {
      const key = `${request.method()} ${request.url()}`
      if (request.url().startsWith(`${API}/api/`) && !this.first.has(key)) this.first.set(key, request)
    })
  }
  firstOf(request: Request): boolean {
    return this.first.get(`${request.method()} ${request.url()}`) === request
  }
}

/**
 * Replays the requests with the page's overlap: a request that started while others of its group
 * were in flight joins them. With `origin`, each request the browser preflighted is preceded by
 * the same preflight from that origin.
 */
async function replay(requests: Recorded[], origin?: string): Promise<number> {
  const groups: Recorded[][] = []
  let groupEnd = -Infinity
  for (const request of requests) {
    if (request.start < groupEnd) {
      groups.at(-1)!.push(request)
      groupEnd = Math.max(groupEnd, request.end)
    } else {
      groups.push([request])
      groupEnd = request.end
    }
  }
  const send = async (request: Recorded) => {
    if (origin && request.preflight) {
      const asked: Record<string, string> = { Origin: origin, 'Access-Control-Request-Method': request.method }
      if (request.preflight.length) asked['Access-Control-Request-Headers'] = request.preflight.join(',')
      await (await fetch(request.url, { method: 'OPTIONS', headers: asked })).arrayBuffer()
    }
    const headers = Object.fromEntries(Object.entries(request.headers).filter(([name]) => !name.startsWith(':')))
    const response = await fetch(request.url, { method: request.method, headers, body: request.body ?? undefined })
    await response.arrayBuffer()
  }
  const started = performance.now()
  for (const group of groups) await Promise.all(group.map(send))
  return performance.now() - started
}

/** Starts a CPU profile of the page; its stop writes it and prints the main thread's times meanwhile. */
async function startProfile(page: Page): Promise<{ stop: (file: string) => Promise<void> }> {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  const times = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics')
    const metric = (name: string) => (metrics.find((m) => m.name === name)?.value ?? 0) * 1000
    return { script: metric('ScriptDuration'), style: metric('RecalcStyleDuration'), layout: metric('LayoutDuration'), task: metric('TaskDuration') }
  }
  const before = await times()
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
  await cdp.send('Profiler.start')
  return {
    async stop(file) {
      const { profile } = await cdp.send('Profiler.stop')
      const after = await times()
      mkdirSync(path.dirname(file), { recursive: true })
      writeFileSync(file, JSON.stringify(profile))
      const spent = Object.entries(after).map(([name, value]) => `${name} ${(value - before[name as keyof typeof before]).toFixed(0)} ms`)
      console.log(`  main thread: ${spent.join(', ')} (${file})`)
      await cdp.detach()
    },
  }
}

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'cc', 'v8.execute', 'toplevel']

async function heapMiB(page: Page): Promise<{ heap: number; nodes: number }> {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('HeapProfiler.collectGarbage')
  await cdp.send('Performance.enable')
  const { metrics } = await cdp.send('Performance.getMetrics')
  await cdp.detach()
  const metric = (name: string) => metrics.find((m) => m.name === name)?.value ?? 0
  return { heap: metric('JSHeapUsedSize') / 2 ** 20, nodes: metric('Nodes') }
}

/**
 * Lets the page come to rest before the user acts, as a person takes a moment to aim: what an
 * earlier step started (covers a scroll brought in, a list's pictures) is not the next task's.
 */
async function settle(page: Page): Promise<void> {
  await page.waitForTimeout(500)
  await page.waitForFunction(() => [...document.images].every((image) => image.complete), undefined, { timeout: 60_000 })
}

const nav = (page: Page, name: string) => page.getByTestId('admin-nav').getByRole('link', { name, exact: true }).click()

interface Figure {
  pageMs: number
  /** The replay with the browser's preflights, and without them. */
  apiMs: number
  bareApiMs: number
  preflights: number
  requests: number
  heapMiB: number
  nodes: number
}

/** The list totals the pages should reach, as the API answers them (the demo catalogue included). */
interface Totals {
  packs: number
  found: number
}

async function listTotal(path: string): Promise<number> {
  const response = await callAs(admin, path)
  return ((await response.json()) as { total: number }).total
}

type Task = (page: Page, totals: Totals, preflights: Preflights) => Promise<Measured>

const localDate = (date: Date) =>
  `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`

// Each task starts where the previous one left the page; the timer covers what the user waits for.
const TASKS: [string, Task][] = [
  [
    'packs page, scrolled to its end',
    (page, { packs }, preflights) =>
      recording(
        page,
        preflights,
        'click',
        async (settled) => {
          await nav(page, 'Паки')
          await settled()
        },
        // Brings the sentinel into view on every frame until the whole list is in.
        (packs) => {
          document.querySelector('[data-testid="packs-sentinel"]')?.scrollIntoView()
          return document.querySelector('[data-testid="packs-footer"]')?.textContent?.includes(`Показано ${packs} из ${packs}`)
        },
        packs,
      ),
  ],
  [
    'pack export (CSV of all packs)',
    async (page, { packs }, preflights) => {
      // The user scrolls back up to the button first.
      const button = page.getByTestId('export-csv')
      await button.scrollIntoViewIfNeeded()
      await settle(page)
      return recording(
        page,
        preflights,
        'click',
        async (settled) => {
          const download = page.waitForEvent('download', { timeout: 300_000 })
          await button.click()
          await Promise.all([download, settled()])
        },
        (text) => document.querySelector('[data-testid="admin-toasts"]')?.textContent?.includes(text),
        `Выгружено ${packs} паков`,
      )
    },
  ],
  [
    `samples page, searched "${SEARCH}"`,
    async (page, { found }, preflights) => {
      await nav(page, 'Семплы')
      await page.getByTestId('samples-footer').waitFor()
      await settle(page)
      const input = page.getByTestId('admin-samples').getByRole('textbox').first()
      // Timed from Enter, which searches at once (and ends the typing's pause).
      return recording(
        page,
        preflights,
        'keydown',
        async (settled) => {
          await input.fill(SEARCH)
          await input.press('Enter')
          await settled()
        },
        (expected) => document.querySelector('[data-testid="samples-footer"]')?.textContent?.includes(`из ${expected}`),
        found,
      )
    },
  ],
  [
    'statistics page, a year by day',
    async (page, _totals, preflights) => {
      await nav(page, 'Статистика')
      const favourites = page.getByTestId('stat-Favorites').getByTestId('stat-value')
      await page.getByTestId('stats-loading').waitFor({ state: 'detached' })
      const before = await favourites.textContent()
      const today = new Date()
      await page.getByTestId('stats-from').fill(localDate(new Date(today.getFullYear() - 1, today.getMonth(), today.getDate())))
      await page.getByTestId('stats-to').fill(localDate(today))
      await settle(page)
      return recording(
        page,
        preflights,
        'click',
        async (settled) => {
          await page.getByRole('button', { name: 'Обновить' }).first().click()
          await settled()
        },
        (old) =>
          !document.querySelector('[data-testid="stats-loading"]') &&
          document.querySelector('[data-testid="stat-Favorites"] [data-testid="stat-value"]')?.textContent !== old,
        before,
      )
    },
  ],
]

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!

/** One run of every task against `dist`, each on a fresh copy of the seed. */
async function runTasks(dist: string, label: string, figures: Map<string, Figure[]>): Promise<void> {
  const data = mkdtempSync(path.join(os.tmpdir(), 'tarvel-bench-admin-'))
  cpSync(SEED, data, { recursive: true })
  const service = startService(data)
  const stops: (() => Promise<void>)[] = [() => stopService(service)]
  try {
    const web = await startWebServer(dist, undefined, { compress: true })
    stops.push(() => web.stop())
    const browser = await launchBrowser()
    stops.push(() => browser.close())
    await waitFor('the local service', healthy, 60_000)
    const totals = {
      packs: await listTotal('/api/v1/admin/sample-packs?page=1&limit=1'),
      found: await listTotal(`/api/v1/samples?page=1&limit=1&q=${SEARCH}`),
    }
    const { page } = await openApp(browser, '/auth', { width: 1440, height: 900 })
    const preflights = new Preflights(page)
    const origin = await page.evaluate(() => location.origin)
    await signIn(page, admin.email, admin.password)
    // The home page's own requests are not the first task's.
    await page.waitForLoadState('networkidle')
    for (const [index, [name, task]] of TASKS.entries()) {
      const profiler = PROFILE ? await startProfile(page) : null
      const fileName = `${label.replace(/[^a-z0-9]+/gi, '-')}-task${index + 1}`
      if (TRACE_DIR) {
        mkdirSync(TRACE_DIR, { recursive: true })
        await browser.startTracing(page, { path: path.join(TRACE_DIR, `${fileName}.json`), categories: TRACE_CATEGORIES })
      }
      const { ms, requests, firstStart, afterLast } = await task(page, totals, preflights)
      if (TRACE_DIR) await browser.stopTracing()
      if (profiler) await profiler.stop(path.join(PROFILE, `${fileName}.cpuprofile`))
      if (TRACE && name.includes(TRACE))
        for (const r of requests)
          console.log(`  ${(r.start - requests[0]!.start).toFixed(0)}..${(r.end - requests[0]!.start).toFixed(0)} ${r.method} ${r.url.slice(API.length)}`)
      const bareApiMs = await replay(requests)
      const apiMs = await replay(requests, origin)
      const preflighted = requests.filter((r) => r.preflight).length
      const { heap, nodes } = await heapMiB(page)
      figures.get(name)!.push({ pageMs: ms, apiMs, bareApiMs, preflights: preflighted, heapMiB: heap, nodes, requests: requests.length })
      console.log(`${label}: ${name}: page ${ms.toFixed(0)} ms, API ${apiMs.toFixed(0)} ms with ${preflighted} preflights, ${bareApiMs.toFixed(0)} ms without (${requests.length} requests; first sent after ${firstStart.toFixed(0)} ms, last answered ${afterLast.toFixed(0)} ms before the end), heap ${heap.toFixed(1)} MiB, ${nodes} DOM nodes`)
    }
  } finally {
    for (const stop of stops.reverse()) await stop()
    rmSync(data, { recursive: true, force: true })
  }
}

async function main(): Promise<void> {
  await ensureSeed()
  const figures = BUILDS.map(() => new Map<string, Figure[]>(TASKS.map(([name]) => [name, []])))
  for (let run = 1; run <= RUNS; run++) {
    // The builds take turns at going first, so that neither always meets the machine as the other left it.
    const order = BUILDS.map((_, index) => index)
    if (run % 2 === 0) order.reverse()
    for (const index of order)
      await runTasks(BUILDS[index]!.dist, BUILDS.length > 1 ? `run ${run}, ${BUILDS[index]!.name}` : `run ${run}`, figures[index]!)
  }
  console.log(`\nmedians over ${RUNS} runs (goal: page ÷ API < 2, heap < 300 MiB; the API with the preflights the browser sent, and bare)`)
  console.log('task'.padEnd(40), 'page ms'.padStart(9), 'API ms'.padStart(9), 'ratio'.padStart(7), 'bare API'.padStart(9), 'ratio'.padStart(7), 'requests'.padStart(9), 'preflts'.padStart(8), 'heap MiB'.padStart(9), 'nodes'.padStart(8))
  BUILDS.forEach(({ name: build, dist }, index) => {
    if (BUILDS.length > 1) console.log(`${build} (${dist})`)
    for (const [name, list] of figures[index]!) {
      const pageMs = median(list.map((f) => f.pageMs))
      const apiMs = median(list.map((f) => f.apiMs))
      const bareApiMs = median(list.map((f) => f.bareApiMs))
      console.log(
        name.padEnd(40),
        pageMs.toFixed(0).padStart(9),
        apiMs.toFixed(0).padStart(9),
        (pageMs / apiMs).toFixed(2).padStart(7),
        bareApiMs.toFixed(0).padStart(9),
        (pageMs / bareApiMs).toFixed(2).padStart(7),
        String(median(list.map((f) => f.requests))).padStart(9),
        String(median(list.map((f) => f.preflights))).padStart(8),
        median(list.map((f) => f.heapMiB)).toFixed(1).padStart(9),
        String(median(list.map((f) => f.nodes))).padStart(8),
      )
    }
  })
  if (BUILDS.length > 1) {
    // Each run's two builds met the same load, so the ratio is taken within each run first.
    console.log(`\npage time of ${BUILDS[0]!.name} ÷ ${BUILDS[1]!.name} (median of the runs' ratios)`)
    for (const [name] of TASKS) {
      const [ours, theirs] = [figures[0]!.get(name)!, figures[1]!.get(name)!]
      console.log(name.padEnd(40), median(ours.map((f, run) => f.pageMs / theirs[run]!.pageMs)).toFixed(2).padStart(9))
    }
  }
}

await main()
