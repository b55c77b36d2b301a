// The desktop program draws every page of the app as current Chromium draws the web build: each
// route, signed out and as the accounts that may see it, at two window sizes, and with the player
// bar shown; the search results also at the window widths where a sample list is most crowded,
// where both engines must also draw every row readable. Both read the same local service; the boxes of headings, cards, rows, fields and
// buttons and their texts must agree within a few pixels, nothing may stick out of its parent in
// one engine only, and no page may scroll sideways. Both pictures of each page go side by side
// into build/screenshots.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { DesktopApp, LocalService, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
import { MEASURE, REQUEST_COUNTER, UNSETTLED, compareLayouts, countDesktopRequests, listRules, type PageLayout } from '../../lib/layout.ts';
import { DEMO_ACCOUNTS, SCREENSHOTS, SITE_URL, callAs, launchBrowser, signIn, startWebServer, type Running } from '../../lib/web.ts';

interface Size {
  width: number;
  height: number;
}

const SIZES: Size[] = [
  { width: 1280, height: 800 },
  { width: 800, height: 600 },
];

// From the narrowest window that shows the sidebar beside a table to a wide screen, and the widths
// at which the columns used to squeeze the titles.
const LIST_SIZES: Size[] = [800, 1024, 1040, 1100, 1280, 1920].map((width) => ({ width, height: 800 }));
// A window of 1024 × 800 and any wider one shows at least this many whole rows.
const WHOLE_ROWS = 5;
const wholeRowsAt = (size: Size) => (size.width >= 1024 ? WHOLE_ROWS : 0);

// The web build takes the desktop program's branches too, so both pages hold the same elements;
// the shell's operations answer as they do for a fresh install with nothing to update.
const DESKTOP_BRIDGE = `window.__TARVEL_BRIDGE__ = {
  invoke: (cmd) => cmd === 'plugin:updater|check' ? Promise.resolve(null) : Promise.reject(cmd + ' is not available in this browser'),
}`;

const router = `document.querySelector('#app').__vue_app__.config.globalProperties.$router`;

/** One of the two drawings: the desktop program's page or Chromium's. */
interface Side {
  evaluate(expression: string): Promise<unknown>;
  resize(size: { width: number; height: number }): Promise<void>;
  screenshot(): Promise<Buffer>;
}

function desktopSide(app: DesktopApp, window: () => Promise<string>): Side {
  return {
    async evaluate(expression) {
      const { value, error } = await app.evaluate(expression);
      if (error) throw new Error(error);
      return value;
    },
    async resize({ width, height }) {
      await app.display.xdotool('windowsize', '--sync', await window(), String(width), String(height));
      await waitFor(`the desktop page at ${width} x ${height}`, async () => (await app.evaluate(`innerWidth === ${width} && innerHeight === ${height}`)).value === true);
    },
    async screenshot() {
      const client = await app.page();
      const { data } = await client.Page.captureScreenshot({ format: 'png' });
      return Buffer.from(data, 'base64');
    },
  };
}

function chromiumSide(page: Page): Side {
  return {
    evaluate: (expression) => page.evaluate(expression),
    resize: (size) => page.setViewportSize(size),
    screenshot: () => page.screenshot(),
  };
}

/** Waits until the page is still and two measurements a frame apart agree; answers the last. */
async function settledLayout(side: Side, what: string): Promise<PageLayout> {
  let previous = '';
  let waiting = '';
  try {
    return await waitFor(`${what} to settle`, async () => {
      waiting = String(await side.evaluate(UNSETTLED));
      if (waiting) return undefined;
      await side.evaluate(`new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))`);
      const measured = (await side.evaluate(MEASURE)) as PageLayout;
      const text = JSON.stringify(measured);
      const still = text === previous;
      previous = text;
      waiting = 'its boxes are moving';
      return still ? measured : undefined;
    }, 60_000);
  } catch (error) {
    throw new Error(`${String(error)}; last: ${waiting}`);
  }
}

/** One picture with the desktop program's drawing on the left and Chromium's on the right. */
async function sideBySide(browser: Browser, name: string, desktop: Buffer, chromium: Buffer, size: { width: number; height: number }): Promise<void> {
  const page = await browser.newPage({ viewport: { width: size.width * 2 + 8, height: size.height } });
  try {
    const image = (png: Buffer) => `<img src="data:image/png;base64,${png.toString('base64')}" width="${size.width}" height="${size.height}">`;
    await page.setContent(`<body style="margin:0;display:flex;gap:8px;background:#f0f">${image(desktop)}${image(chromium)}</body>`);
    await page.evaluate(`Promise.all([...document.images].map((image) => image.decode()))`);
    fs.mkdirSync(SCREENSHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SCREENSHOTS, `drawing-${name}.png`) });
  } finally {
    await page.close();
  }
}

interface Visit {
  /** The address to open. */
  path: string;
  /** What the test and its picture are called, where the address holds an id. */
  name?: string;
  /** Where the app lands, when it sends the visitor on. */
  lands?: string;
  /** Brings the page into the state to compare, once it has loaded. */
  prepare?: string;
  /** The window sizes to compare at, when not the usual two. */
  sizes?: Size[];
  /** What both drawings must also satisfy at a size: an expression answering the faults found. */
  rules?: (size: Size) => string;
}

const fileName = (visit: Visit, role: string, size: Size) =>
  `${role}-${((visit.name ?? visit.path).replace(/^\//, '') || 'home').replace(/[^a-z0-9]+/gi, '-')}${visit.prepare ? '-player' : ''}-${size.width}`;

describe('the desktop program draws as Chromium does', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let web: Running;
  let browser: Browser;
  let app: DesktopApp;
  let page: Page;
  let sides: [Side, Side];
  let sampleId: string;
  let packId: string;
  let ownPackId: string | undefined;
  const started = Date.now();

  before(async () => {
    display = await VirtualDisplay.start();
    service = await LocalService.start();
    web = await startWebServer();
    browser = await launchBrowser({ scrollbars: true });
    app = await DesktopApp.start(display);
    await app.loaded('/');
    await countDesktopRequests(app);
    const window = () => app.window();
    const context = await browser.newContext({ viewport: SIZES[0], locale: 'ru-RU' });
    await context.addInitScript(DESKTOP_BRIDGE);
    await context.addInitScript(REQUEST_COUNTER);
    page = await context.newPage();
    page.on('pageerror', (error) => console.error(`[page] ${error.message}`));
    await page.goto(`${SITE_URL}/`);
    sides = [desktopSide(app, window), chromiumSide(page)];

    const admin = DEMO_ACCOUNTS.find((account) => account.role === 'admin')!;
    const samples = (await (await callAs(admin, '/api/v1/samples?limit=1')).json()) as { items: { id: string }[] };
    sampleId = samples.items[0]!.id;
    const packs = (await (await callAs(admin, '/api/v1/sample-packs')).json()) as { items: { id: string }[] };
    packId = packs.items[0]!.id;
    const own = (await (await callAs(admin, '/api/v1/me/packs')).json()) as { items: { id: string }[] };
    ownPackId = own.items[0]?.id;
  });

  after(async () => {
    console.log(`# drawing comparison took ${Math.round((Date.now() - started) / 1000)} s`);
    await app?.stop();
    await browser?.close();
    await web?.stop();
    await service?.stop();
    await display?.stop();
  });

  /** Opens `visit` in both pages by the app's router, at each size compares them, keeps their pictures. */
  async function compare(visit: Visit, role: string): Promise<void> {
    const faults: string[] = [];
    const lands = visit.lands ?? visit.path;
    // No pointer rests on either page, where it would raise a card or show a chip's button.
    await display.xdotool('mousemove', '1919', '1079');
    await page.mouse.move(0, 0);
    for (const side of sides) {
      await side.evaluate(`${router}.push(${JSON.stringify(visit.path)}).then(() => true)`);
      await side.evaluate(`(async () => { while (location.pathname !== ${JSON.stringify(lands)}) await new Promise((resolve) => setTimeout(resolve, 20)); return true })()`);
    }
    for (const size of visit.sizes ?? SIZES) {
      const [desktop, chromium] = await Promise.all(sides.map(async (side, index) => {
        const what = `${index === 0 ? 'the desktop page' : 'the Chromium page'} ${visit.path} at ${size.width}`;
        await side.resize(size);
        if (!visit.prepare) return settledLayout(side, what);
        // The page's own lists first, then the state on top of them.
        await settledLayout(side, what);
        await side.evaluate(visit.prepare);
        return settledLayout(side, what);
      }));
      const [left, right] = await Promise.all(sides.map((side) => side.screenshot()));
      await sideBySide(browser, fileName(visit, role, size), left!, right!, size);
      for (const fault of compareLayouts(desktop!, chromium!)) faults.push(`${size.width} x ${size.height}: ${fault}`);
      if (!visit.rules) continue;
      const rules = visit.rules(size);
      for (const [index, side] of sides.entries()) {
        for (const fault of (await side.evaluate(rules)) as string[])
          faults.push(`${size.width} x ${size.height}, ${index === 0 ? 'the desktop program' : 'Chromium'}: ${fault}`);
      }
    }
    assert.deepEqual(faults.slice(0, 40), [], `${visit.path} as ${role} differs in ${faults.length} ways`);
  }

  async function signInBoth(role: string): Promise<void> {
    const account = DEMO_ACCOUNTS.find((candidate) => candidate.role === role)!;
    for (const side of sides) await side.evaluate(`${DesktopApp.store('session')}.logout() ?? true`);
    await app.signIn(account);
    await signIn(page, account.email, account.password);
  }

  const signedOut: Visit[] = [
    { path: '/' },
    { path: '/search' },
    { path: '/search?q=kick', lands: '/search' },
    { path: '/packs' },
    { path: '/downloads' },
    { path: '/legal/privacy' },
    { path: '/legal/disclaimer' },
    { path: '/legal/copyright' },
    { path: '/legal/terms' },
    { path: '/auth' },
  ];

  describe('signed out', () => {
    for (const visit of signedOut) it(visit.path, () => compare(visit, 'guest'));
    it('/sample/:id', () => compare({ path: `/sample/${sampleId}`, name: '/sample/id' }, 'guest'));
    it('/sample-pack/:id', () => compare({ path: `/sample-pack/${packId}`, name: '/sample-pack/id' }, 'guest'));
    // Latin titles, and Cyrillic ones, whose letters are wider.
    for (const [query, name] of [['station', '/search-list'], ['текстуры', '/search-list-cyrillic']]) {
      it(`/search with a sample list for "${query}" at every width`, () => compare({
        path: `/search?q=${encodeURIComponent(query)}`,
        lands: '/search',
        name,
        sizes: LIST_SIZES,
        rules: (size) => listRules(wholeRowsAt(size)),
      }, 'guest'));
    }
    it('/search with the player bar', () => compare({
      path: '/search',
      prepare: `(async () => {
        const dock = ${DesktopApp.store('dock-player')};
        while (!document.querySelector('[data-testid=dock-player]')) {
          if (!dock.currentSample) dock.nextSample(1);
          await new Promise((resolve) => requestAnimationFrame(resolve));
        }
        return true;
      })()`,
    }, 'guest'));
  });

  describe('as the demo user', () => {
    before(() => signInBoth('user'));
    for (const path of ['/', '/favourites', '/profile']) it(path, () => compare({ path }, 'user'));
  });

  describe('as the admin', () => {
    before(() => signInBoth('admin'));
    const visits: Visit[] = [
      { path: '/me/packs' },
      { path: '/me/packs/upload' },
      { path: '/moderation' },
      { path: '/me/partnership' },
      { path: '/admin', lands: '/admin/upload' },
      ...['stats', 'samples', 'packs', 'tags', 'users', 'telegram-stats', 'worker'].map((name) => ({ path: `/admin/${name}` })),
    ];
    for (const visit of visits) it(visit.path, () => compare(visit, 'admin'));
    it('/me/packs/:id', async () => {
      assert.ok(ownPackId, 'the admin has a pack of their own in the demo catalogue');
      await compare({ path: `/me/packs/${ownPackId}`, name: '/me/packs/id' }, 'admin');
    });
  });
});
