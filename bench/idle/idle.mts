// Idle benchmark: the processor time that the desktop program spends while it only shows a page,
// against Debian's Chromium (driven by Playwright) showing the same build from the same local
// service. Each runs windowed at 1280 x 800 on one virtual display, one after the other; the
// figure is utime + stime of the program and every process under it (the web engine's), in per
// cent of one core over a fixed window, for the home page, a legal page and a minimised window.
import path from 'node:path';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { APP_ORIGIN, DesktopApp, LocalService, ROOT, VirtualDisplay, waitFor } from '../../e2e/lib/desktop.ts';
import { SITE_URL, startWebServer } from '../../e2e/lib/web.ts';
import { processTree, statFields } from '../lib/processes.ts';

const { chromium } = createRequire(path.join(ROOT, 'e2e', 'package.json'))('playwright-core') as typeof import('playwright-core');

const ROUNDS = Number(process.argv[2] ?? 3);
const WINDOW_S = Number(process.argv[3] ?? 10);
// What a page does once it has come up (fonts, images, the list's first answer, the first turns of
// its decoration) is not idle; it is measured too, but on its own.
const SETTLE_S = 20;
const TICKS_PER_S = 100; // USER_HZ on Linux
const SIZE = { width: 1280, height: 800 };

const SCENARIOS = ['home page', 'legal page', 'minimised'] as const;
type Scenario = (typeof SCENARIOS)[number];

// utime + stime of a process and all its descendants, in clock ticks.
function treeTicks(root: number): number {
  let total = 0;
  for (const pid of processTree(root)) {
    try {
      const fields = statFields(pid);
      total += Number(fields[11]) + Number(fields[12]);
    } catch { /* ended meanwhile */ }
  }
  return total;
}

// Per cent of one core that the process tree used over the next `seconds`.
async function usage(pid: number, seconds: number): Promise<number> {
  const before = treeTicks(pid);
  const started = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  return ((treeTicks(pid) - before) / TICKS_PER_S / ((performance.now() - started) / 1000)) * 100;
}

interface Usage { settling: number; rounds: number[] }

// The settling window first, then each of the rounds.
async function measure(pid: number): Promise<Usage> {
  const settling = await usage(pid, SETTLE_S);
  const rounds: number[] = [];
  for (let i = 0; i < ROUNDS; i++) rounds.push(await usage(pid, WINDOW_S));
  return { settling, rounds };
}

// The home page has come up when its latest packs are listed.
const HOME_READY = `!!document.querySelector('[data-testid=latest-packs] [data-pack]')`;
const LEGAL_PATH = '/legal/privacy';
const LEGAL_READY = `!!document.querySelector('main h1, h1')`;

// Whether the engine told the page that its window went out of sight.
const VISIBILITY = 'document.visibilityState';

type Figures = Record<Scenario, Usage> & { pageWhenMinimised: string };

async function desktopFigures(display: VirtualDisplay): Promise<Figures> {
  const app = await DesktopApp.start(display);
  try {
    const pid = app.child.pid!;
    const ready = async (expression: string) => waitFor(expression, async () => (await app.evaluate(expression)).value === true, 60_000);
    await app.loaded('/');
    await ready(HOME_READY);
    const home = await measure(pid);
    await app.navigate(`${APP_ORIGIN}${LEGAL_PATH}`);
    await app.loaded(LEGAL_PATH);
    await ready(LEGAL_READY);
    const legal = await measure(pid);
    await app.navigate(`${APP_ORIGIN}/`);
    await app.loaded('/');
    await ready(HOME_READY);
    await display.xdotool('windowminimize', await app.window());
    const minimised = await measure(pid);
    return { 'home page': home, 'legal page': legal, minimised, pageWhenMinimised: (await app.evaluate(VISIBILITY)).value as string };
  } finally {
    await app.stop();
  }
}

async function chromiumFigures(display: VirtualDisplay): Promise<Figures> {
  const server = await chromium.launchServer({
    executablePath: '/usr/bin/chromium',
    headless: false,
    env: display.env(),
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', `--window-size=${SIZE.width},${SIZE.height}`,
    ],
  });
  try {
    const browser = await chromium.connect(server.wsEndpoint());
    const context = await browser.newContext({ viewport: null, locale: 'ru-RU' });
    const page: Page = await context.newPage();
    const pid = server.process().pid!;
    const ready = (expression: string) => page.waitForFunction(expression, undefined, { timeout: 60_000 });
    await page.goto(`${SITE_URL}/`);
    await ready(HOME_READY);
    const home = await measure(pid);
    await page.goto(`${SITE_URL}${LEGAL_PATH}`);
    await ready(LEGAL_READY);
    const legal = await measure(pid);
    await page.goto(`${SITE_URL}/`);
    await ready(HOME_READY);
    const window = (await display.xdotool('search', '--onlyvisible', '--class', 'chromium')).split('\n').at(-1)!;
    await display.xdotool('windowminimize', window);
    const minimised = await measure(pid);
    const pageWhenMinimised = (await page.evaluate(VISIBILITY)) as string;
    await browser.close();
    return { 'home page': home, 'legal page': legal, minimised, pageWhenMinimised };
  } finally {
    await server.close();
  }
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const percent = (value: number) => `${value.toFixed(1).padStart(5)} %`;

const display = await VirtualDisplay.start();
const service = await LocalService.start();
const web = await startWebServer(path.join(ROOT, 'web', 'dist-desktop'));
try {
  const desktop = await desktopFigures(display);
  const browser = await chromiumFigures(display);
  console.log(`idle processor time, per cent of one core: median of ${ROUNDS} rounds of ${WINDOW_S} s (each round in brackets), after ${SETTLE_S} s to settle`);
  const rounds = (values: number[]) => `[${values.map((v) => v.toFixed(1)).join(' ')}]`;
  const ratio = (d: number, c: number) => (c > 0 ? (d / c).toFixed(2) : 'n/a');
  for (const scenario of SCENARIOS) {
    const d = median(desktop[scenario].rounds);
    const c = median(browser[scenario].rounds);
    const note = scenario === 'minimised' ? ` (page ${desktop.pageWhenMinimised} in the desktop program, ${browser.pageWhenMinimised} in Chromium)` : '';
    console.log(`${scenario.padEnd(11)} desktop program ${percent(d)} ${rounds(desktop[scenario].rounds)}, Chromium ${percent(c)} ${rounds(browser[scenario].rounds)}, ratio desktop/Chromium ${ratio(d, c)}${note}`);
  }
  const [d, c] = [desktop['home page'].settling, browser['home page'].settling];
  console.log(`home page, first ${SETTLE_S} s after it came up: desktop program ${percent(d)}, Chromium ${percent(c)}, ratio desktop/Chromium ${ratio(d, c)}`);
} finally {
  await web.stop();
  await service.stop();
  await display.stop();
}
