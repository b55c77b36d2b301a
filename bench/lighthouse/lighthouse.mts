// Lighthouse benchmark: the performance score of the site's first pages, home and search, with
// Lighthouse's desktop and mobile presets, in Debian's Chromium (never a downloaded browser)
// against the local service and the built site served compressed as a site serves it. Each score
// is the median of several runs, printed with what decided it: the largest paint and its element,
// the blocking time and the layout shift. Lighthouse slows the page down by simulation, so the
// figures do not depend much on the machine's load; it is printed with them all the same.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import * as chromeLauncher from 'chrome-launcher'
import lighthouse from 'lighthouse'
import desktopConfig from 'lighthouse/core/config/desktop-config.js'
import { LocalService, ROOT } from '../../e2e/lib/desktop.ts'
import { SITE_URL, startWebServer } from '../../e2e/lib/web.ts'

const RUNS = Number(process.argv[2] ?? 3)
const GOAL = 95
const DIST = process.env.BENCH_WEB_DIST ?? path.join(ROOT, 'web', 'dist')
// A folder named here keeps each run's whole report, with the opportunities Lighthouse lists.
const REPORTS = process.env.BENCH_LIGHTHOUSE_REPORTS
// Runs only the preset and page named, as "mobile-search", when given.
const ONLY = process.env.BENCH_LIGHTHOUSE_ONLY
const PAGES = [
  { name: 'home', address: '/' },
  { name: 'search', address: '/search?q=kick' },
]
const PRESETS = [
  { name: 'desktop', config: desktopConfig },
  { name: 'mobile', config: undefined },
]

interface Run {
  score: number
  lcpMs: number
  tbtMs: number
  cls: number
  fcpMs: number
  lcpElement: string
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor((sorted.length - 1) / 2)]!
}

function lcpElement(audits: Record<string, any>): string {
  const items = audits['largest-contentful-paint-element']?.details?.items ?? []
  for (const item of items) {
    const node = item?.items?.[0]?.node ?? item?.node
    if (node) return String(node.snippet ?? node.nodeLabel ?? '').slice(0, 100)
  }
  return '?'
}

// A service with the demo catalogue of its own, unless one answers on the build's address already.
if (!existsSync(path.join(DIST, 'index.html'))) throw new Error(`no built site in ${DIST}`)
const service = await LocalService.start()
const web = await startWebServer(DIST, undefined, { compress: true })
const chrome = await chromeLauncher.launch({
  chromePath: '/usr/bin/chromium',
  chromeFlags: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
})
const cleanUp = async () => {
  chrome.kill()
  await web.stop()
  await service.stop()
}
for (const signal of ['SIGINT', 'SIGTERM'] as const) process.once(signal, () => void cleanUp().then(() => process.exit(130)))
try {
  console.log(`Lighthouse performance, median of ${RUNS} runs (load ${os.loadavg()[0]!.toFixed(1)} at the start; goal at least ${GOAL} each):`)
  for (const preset of PRESETS) {
    for (const page of PAGES) {
      if (ONLY && ONLY !== `${preset.name}-${page.name}`) continue
      const runs: Run[] = []
      for (let run = 0; run < RUNS; run++) {
        const result = await lighthouse(
          `${SITE_URL}${page.address}`,
          { port: chrome.port, output: 'json', logLevel: 'error', onlyCategories: ['performance'] },
          preset.config,
        )
        if (!result) throw new Error('Lighthouse gave no result')
        const { audits, categories } = result.lhr
        if (result.lhr.runtimeError) throw new Error(`Lighthouse: ${result.lhr.runtimeError.message}`)
        if (REPORTS) {
          mkdirSync(REPORTS, { recursive: true })
          writeFileSync(path.join(REPORTS, `${preset.name}-${page.name}-${run + 1}.json`), JSON.stringify(result.lhr))
        }
        runs.push({
          score: Math.round((categories.performance!.score ?? 0) * 100),
          lcpMs: audits['largest-contentful-paint']!.numericValue ?? NaN,
          tbtMs: audits['total-blocking-time']!.numericValue ?? NaN,
          cls: audits['cumulative-layout-shift']!.numericValue ?? NaN,
          fcpMs: audits['first-contentful-paint']!.numericValue ?? NaN,
          lcpElement: lcpElement(audits as Record<string, any>),
        })
      }
      const score = median(runs.map((run) => run.score))
      const at = (pick: (run: Run) => number) => median(runs.map(pick))
      console.log(
        `  ${preset.name} ${page.name}: ${score} (${score >= GOAL ? 'goal met' : `goal ${GOAL}`}; runs ${runs.map((run) => run.score).join(', ')}); ` +
          `FCP ${at((run) => run.fcpMs).toFixed(0)} ms, LCP ${at((run) => run.lcpMs).toFixed(0)} ms, blocking ${at((run) => run.tbtMs).toFixed(0)} ms, shift ${at((run) => run.cls).toFixed(3)}`,
      )
      console.log(`    largest paint: ${runs[runs.length - 1]!.lcpElement}`)
    }
  }
} finally {
  await cleanUp()
}
