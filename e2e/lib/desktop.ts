// Harness of the desktop program's end-to-end tests: a virtual display with a window manager,
// the local service, the program with the web engine's remote debugging, and its page driven
// through the DevTools protocol. Everything a test starts is stopped, and its folders removed.
import { spawn, execFile, type ChildProcess } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before } from 'node:test';
import CDP from 'chrome-remote-interface';

const run = promisify(execFile);
export const ROOT = path.resolve(import.meta.dirname, '..', '..');
export const PROGRAM = path.join(ROOT, 'build', 'native', 'tarvel');
export const APP_ORIGIN = 'tarvel://localhost';

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, timeoutMs = 30_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let lastError: unknown;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value !== undefined && value !== null && value !== false) return value as T;
    } catch (error) {
      lastError = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${String(lastError)}` : ''}`);
}

// Stops a process and its children (each is started in its own group) and waits for its end.
export async function stop(child: ChildProcess | undefined, signal: NodeJS.Signals = 'SIGTERM'): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null || child.pid === undefined) return;
  const ended = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  try { process.kill(-child.pid, signal); } catch { /* already gone */ }
  const timer = setTimeout(() => { try { process.kill(-child.pid!, 'SIGKILL'); } catch { /* gone */ } }, 5000);
  await ended;
  clearTimeout(timer);
}

// The process groups this test process started and that have not ended: when it ends before its
// `after` hooks ran (a time limit, a signal), it ends them too.
const startedGroups = new Set<number>();
function endStartedGroups(): void {
  for (const pid of startedGroups) {
    try { process.kill(-pid, 'SIGKILL'); } catch { /* gone */ }
  }
  startedGroups.clear();
}
process.once('exit', endStartedGroups);
for (const [signal, number] of [['SIGTERM', 15], ['SIGINT', 2], ['SIGHUP', 1]] as const) {
  process.once(signal, () => {
    endStartedGroups();
    process.exit(128 + number);
  });
}

/** Spawns `command` as the leader of a process group of its own, which ends with this process at the latest. */
export function spawnGroup(command: string, args: string[], options: Parameters<typeof spawn>[2]): ChildProcess {
  const child = spawn(command, args, { ...options, detached: true });
  const pid = child.pid;
  if (pid !== undefined) {
    startedGroups.add(pid);
    child.once('exit', () => startedGroups.delete(pid));
  }
  return child;
}

export function start(command: string, args: string[], options: { env?: NodeJS.ProcessEnv; cwd?: string; log?: string } = {}): ChildProcess {
  const out = options.log ? fs.openSync(options.log, 'a') : 'ignore';
  return spawnGroup(command, args, { env: options.env ?? process.env, cwd: options.cwd, stdio: ['ignore', out, out] });
}

/** Xvfb on a free display number with openbox on it (and a system tray when asked). */
export class VirtualDisplay {
  readonly children: ChildProcess[] = [];
  /** The folder where the server keeps its frame buffer as an XWD file, when asked for. */
  private frameBufferDir?: string;
  constructor(readonly display: string) {}

  /** `screen`: the screen's width, height and depth as Xvfb takes them, 1920x1080x24 unless given. */
  static async start(options: { tray?: boolean; frameBuffer?: boolean; screen?: string } = {}): Promise<VirtualDisplay> {
    for (let n = 90 + Math.floor(Math.random() * 300); n < 1000; n++) {
      if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
      const screen = new VirtualDisplay(`:${n}`);
      if (options.frameBuffer) screen.frameBufferDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-screen-'));
      const xvfb = start('Xvfb', [`:${n}`, '-screen', '0', options.screen ?? '1920x1080x24', '-nolisten', 'tcp', ...(screen.frameBufferDir ? ['-fbdir', screen.frameBufferDir] : [])]);
      screen.children.push(xvfb);
      const up = await waitFor(`display :${n}`, () => (xvfb.exitCode !== null ? 'gone' : fs.existsSync(`/tmp/.X11-unix/X${n}`) ? 'up' : undefined), 10_000);
      if (up === 'gone') continue;
      // The socket appears before the server takes connections.
      await waitFor(`display :${n} to answer`, async () => (await run('xprop', ['-root'], { env: screen.env() }), true), 10_000).catch(() => {});
      const openbox = start('openbox', [], { env: screen.env() });
      screen.children.push(openbox);
      // A window manager that does not come up (another one holds the display) means another try.
      const wm = await waitFor('the window manager', async () => {
        if (openbox.exitCode !== null || openbox.signalCode !== null) return 'gone';
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: screen.env() });
        return stdout.includes('window id') ? 'up' : undefined;
      }, 15_000).catch(() => 'gone');
      if (wm === 'gone') {
        await screen.stop();
        continue;
      }
      if (options.tray) screen.children.push(start('trayer', ['--edge', 'top', '--align', 'right'], { env: screen.env() }));
      return screen;
    }
    throw new Error('no free display number');
  }

  env(extra: NodeJS.ProcessEnv = {}): NodeJS.ProcessEnv {
    return { ...process.env, DISPLAY: this.display, ...extra };
  }

  async xdotool(...args: string[]): Promise<string> {
    const { stdout } = await run('xdotool', args, { env: this.env() });
    return stdout.trim();
  }

  /** The visible windows whose name is exactly `name`, newest last; none is an empty list. */
  async windowsNamed(name: string): Promise<string[]> {
    const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    return (await this.xdotool('search', '--onlyvisible', '--name', `^${escaped}$`).catch(() => '')).split('\n').filter(Boolean);
  }

  /**
   * Types `folder` into the toolkit's folder picker named `title` and presses Return until `chosen`
   * says the program has it. The name field's completion list takes the first Return; a name the
   * picker did not take (its warning has the picker's title) is dismissed and typed again.
   */
  async chooseFolder(title: string, folder: string, chosen: () => Promise<boolean>): Promise<void> {
    const dialog = await waitFor(`the folder picker "${title}"`, async () => (await this.windowsNamed(title))[0]);
    await this.xdotool('windowactivate', '--sync', dialog);
    await waitFor('the folder picker to take the keyboard', async () => (await this.xdotool('getactivewindow')) === dialog);
    await this.xdotool('type', '--delay', '10', folder);
    try {
      await waitFor('the folder picker to accept the typed folder', async () => {
        if (await chosen()) return true;
        const windows = await this.windowsNamed(title);
        if (!windows.includes(dialog)) return false;
        await this.xdotool('key', 'Return');
        if (windows.length > 1) {
          await this.xdotool('windowactivate', '--sync', dialog);
          await this.xdotool('key', 'ctrl+a');
          await this.xdotool('type', '--delay', '10', folder);
          return false;
        }
        await new Promise((r) => setTimeout(r, 1000));
        return chosen();
      }, 60_000);
    } catch (error) {
      const { stdout } = await run('xwininfo', ['-root', '-tree'], { env: this.env() }).catch(() => ({ stdout: '' }));
      const names = stdout.split('\n').map((line) => /"([^"]*)"/.exec(line)?.[1]).filter((name) => name && !name.startsWith('Qt '));
      throw new Error(`${(error as Error).message}; windows shown: ${[...new Set(names)].join(', ')}`);
    }
  }

  /** A window's outer rectangle, frame included: its client area widened by the frame extents. */
  async outerRect(window: string): Promise<OuterRect> {
    const client = await this.clientRect(window);
    const { stdout: extents } = await run('xprop', ['-id', window, '_NET_FRAME_EXTENTS'], { env: this.env() });
    const [left, right, top, bottom] = (/=\s*(.*)/.exec(extents)?.[1] ?? '0, 0, 0, 0').split(',').map(Number);
    return { x: client.x - left, y: client.y - top, width: client.width + left + right, height: client.height + top + bottom };
  }

  /** The screen's frame buffer file; the display must have been started with `frameBuffer`. */
  get frameBuffer(): string {
    if (!this.frameBufferDir) throw new Error('the display keeps no frame buffer file');
    return path.join(this.frameBufferDir, 'Xvfb_screen0');
  }

  /** A window's client area on the screen. */
  async clientRect(window: string): Promise<OuterRect> {
    const { stdout: info } = await run('xwininfo', ['-id', window], { env: this.env() });
    const field = (name: string) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)![1]);
    return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
  }

  async stop(): Promise<void> {
    for (const child of [...this.children].reverse()) await stop(child);
    if (this.frameBufferDir) fs.rmSync(this.frameBufferDir, { recursive: true, force: true });
  }
}

// Every file under these decides what a freshly seeded data folder holds.
const SEED_SOURCES = ['local-service/src', 'local-service/seed', 'local-service/package-lock.json', 'config/settings.json'];

function filesUnder(entry: string): string[] {
  const full = path.join(ROOT, entry);
  if (!fs.statSync(full).isDirectory()) return [entry];
  return fs.readdirSync(full).sort().flatMap((name) => filesUnder(path.join(entry, name)));
}

/**
 * A data folder of the local service as its first start seeds it (the demo catalogue's audio
 * synthesised and encoded, the accounts made), made once for these sources and kept under
 * build/: each service of the tests starts from a copy instead of seeding again.
 */
export async function seededData(): Promise<string> {
  const hash = crypto.createHash('sha256');
  for (const file of SEED_SOURCES.flatMap(filesUnder)) hash.update(file).update('\0').update(fs.readFileSync(path.join(ROOT, file))).update('\0');
  const store = path.join(ROOT, 'build', 'e2e-service-seed');
  const folder = path.join(store, hash.digest('hex').slice(0, 16));
  if (fs.existsSync(folder)) return folder;
  fs.mkdirSync(store, { recursive: true });
  const making = fs.mkdtempSync(`${folder}.making-`);
  const log = `${making}.log`;
  const service = start('npx', ['tsx', 'src/main.ts', '--port', '0', '--data', making], { cwd: path.join(ROOT, 'local-service'), log });
  try {
    // The accounts are printed once the seed is in.
    await waitFor('the local service to seed its data', () => {
      if (service.exitCode !== null) throw new Error(`the local service ended while seeding: ${fs.readFileSync(log, 'utf8')}`);
      return fs.readFileSync(log, 'utf8').includes('demo accounts:');
    }, 600_000);
    await stop(service);
    try {
      fs.renameSync(making, folder);
    } catch {
      // Another run seeded the same sources meanwhile: its folder is as good.
      if (!fs.existsSync(folder)) throw new Error(`could not keep the seeded data in ${folder}`);
    }
    // Folders seeded from older sources are of no use any more.
    for (const name of fs.readdirSync(store)) if (!folder.endsWith(name) && !name.includes('.making-')) fs.rmSync(path.join(store, name), { recursive: true, force: true });
    return folder;
  } finally {
    await stop(service);
    fs.rmSync(making, { recursive: true, force: true });
    fs.rmSync(log, { force: true });
  }
}

/**
 * The local service on the API port of the build settings, with a data folder of its own. A
 * service already answering there is never used: its data is not this test's to read or change.
 */
export class LocalService {
  private child?: ChildProcess;
  /** The data folder of the service this harness started. */
  dataDir?: string;
  constructor(readonly baseUrl: string) {}

  /** `accessTtl`: lifetime of access tokens in seconds, short to make the pages renew. */
  static async start(options: { accessTtl?: number } = {}): Promise<LocalService> {
    const settings = JSON.parse(fs.readFileSync(path.join(ROOT, 'config', 'settings.json'), 'utf8'));
    const base = new URL(settings.api_base_url);
    const service = new LocalService(base.origin);
    if (await service.healthy())
      throw new Error(`another local service already answers at ${base.origin}; run the suite through make, which gives it a network of its own (scripts/isolated.sh), or stop that service`);
    if (!fs.existsSync(path.join(ROOT, 'local-service', 'src', 'main.ts'))) return service;
    const seeded = await seededData();
    service.dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-service-'));
    fs.cpSync(seeded, service.dataDir, { recursive: true });
    const ttl = options.accessTtl === undefined ? [] : ['--access-ttl', String(options.accessTtl)];
    const log = path.join(service.dataDir, 'service.log');
    const child = (service.child = start('npx', ['tsx', 'src/main.ts', '--port', base.port, '--data', service.dataDir, ...ttl], {
      cwd: path.join(ROOT, 'local-service'),
      log,
    }));
    const started = Date.now();
    // A service that ended, or that does not answer, says what it wrote.
    const written = () => {
      const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim() : '';
      return text ? `; its output ends:\n${text.split('\n').slice(-20).join('\n')}` : '; it wrote nothing';
    };
    const state = await waitFor(
      'the local service',
      async () => (child.exitCode !== null || child.signalCode !== null ? 'ended' : (await service.healthy()) ? 'answers' : undefined),
      60_000,
    ).catch((error: Error) => `${error.message} (still running after ${((Date.now() - started) / 1000).toFixed(0)} s)`);
    if (state === 'answers') return service;
    const why = state === 'ended' ? `the local service ended before it answered (${child.exitCode ?? child.signalCode})` : state;
    const output = written();
    // Nothing of a service that failed to start is left: its processes and its data.
    await service.stop();
    throw new Error(why + output);
  }

  async healthy(): Promise<boolean> {
    try {
      return (await fetch(`${this.baseUrl}/api/v1/health`)).ok;
    } catch {
      return false;
    }
  }

  /** Holds every answer of the service this harness started: its processes stop, its connections stay open. */
  hold(): void {
    if (this.child?.pid !== undefined) process.kill(-this.child.pid, 'SIGSTOP');
  }

  /** The service answers again, the held requests first. */
  answerAgain(): void {
    if (this.child?.pid !== undefined) process.kill(-this.child.pid, 'SIGCONT');
  }

  async stop(): Promise<void> {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) this.answerAgain();
    await stop(this.child);
    if (this.dataDir) fs.rmSync(this.dataDir, { recursive: true, force: true });
  }
}

export interface OuterRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Evaluated {
  value?: unknown;
  error?: string;
}

/** The desktop program in a home folder of its own, with its page reachable over DevTools. */
export class DesktopApp {
  readonly exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  stderr = '';
  /** A home handed in by the caller outlives the program, for a later start in it. */
  keepHome = false;
  private client?: CDP.Client;

  private constructor(readonly child: ChildProcess, readonly home: string, readonly runtimeDir: string, readonly debugPort: number, readonly display: VirtualDisplay,
    /** When the process was started, in epoch milliseconds. */
    readonly startedAt: number) {
    child.stderr?.on('data', (chunk) => { this.stderr += String(chunk); });
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  }

  /** The folders the program's home holds; a fake xdg-open records what the shell hands to the system. */
  static async start(display: VirtualDisplay, options: { home?: string; env?: NodeJS.ProcessEnv; program?: string } = {}): Promise<DesktopApp> {
    const home = options.home ?? fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-home-'));
    const bin = path.join(home, 'bin');
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$1" >> "${path.join(home, 'opened.txt')}"\n`, { mode: 0o755 });
    fs.mkdirSync(path.join(home, 'tmp'), { recursive: true });
    const debugPort = await freePort();
    const runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-run-'));
    const env = display.env({
      HOME: home,
      PATH: `${bin}:${process.env.PATH}`,
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_RUNTIME_DIR: runtimeDir,
      TMPDIR: path.join(home, 'tmp'),
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
      ...options.env,
    });
    const startedAt = performance.timeOrigin + performance.now();
    const child = spawnGroup(options.program ?? PROGRAM, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const app = new DesktopApp(child, home, runtimeDir, debugPort, display, startedAt);
    app.keepHome = options.home !== undefined;
    return app;
  }

  /** Opened addresses that reached the system's default handler. */
  opened(): string[] {
    const file = path.join(this.home, 'opened.txt');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  }

  /** The DevTools client of the program's page, once the page is on the app's origin. */
  async page(): Promise<CDP.Client> {
    if (this.client) return this.client;
    const target = await waitFor('the page target', async () => {
      const targets = await CDP.List({ host: '127.0.0.1', port: this.debugPort });
      return targets.find((t) => t.type === 'page' && t.url.startsWith(APP_ORIGIN));
    });
    this.client = await CDP({ target: target.webSocketDebuggerUrl });
    await this.client.Page.enable();
    await this.client.Runtime.enable();
    return this.client;
  }

  /** After the program restarted itself: the next call reaches the new process's page, which has the same DevTools port. */
  async reattach(): Promise<void> {
    await this.client?.close().catch(() => {});
    this.client = undefined;
  }

  /** Evaluates an expression in the page; a promise is awaited, a rejection becomes `error`. */
  /** `userGesture` gives the page the engine's own user activation, as the DevTools can. */
  async evaluate(expression: string, timeoutMs = 10_000, userGesture = false): Promise<Evaluated> {
    const client = await this.page();
    const wrapped = `Promise.resolve().then(() => (${expression})).then((value) => ({ value }), (error) => ({ error: typeof error === 'string' ? error : 'not a string: ' + String(error) }))`;
    // A navigation drops the page's pending promises: give up rather than wait for ever.
    let timer: NodeJS.Timeout | undefined;
    const timeout = new Promise<never>((_, reject) => { timer = setTimeout(() => reject(new Error(`no answer to ${expression}`)), timeoutMs); });
    const { result, exceptionDetails } = await Promise.race([
      client.Runtime.evaluate({ expression: wrapped, awaitPromise: true, returnByValue: true, userGesture }),
      timeout,
    ]).finally(() => clearTimeout(timer));
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value as Evaluated;
  }

  /** The bridge call's outcome as the page sees it. */
  invoke(cmd: string, args: unknown = {}, timeoutMs?: number): Promise<Evaluated> {
    return this.evaluate(`window.__TARVEL_BRIDGE__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`, timeoutMs);
  }

  /** Loads `url` in the page (or reloads it without one) and waits for the load event. */
  async navigate(url?: string): Promise<void> {
    const client = await this.page();
    const loaded = client.Page.loadEventFired();
    if (url) await client.Page.navigate({ url }); else await client.Page.reload({});
    await loaded;
  }

  /** Waits for the page to have loaded the app at `pathname` with the app mounted. */
  async loaded(pathname: string): Promise<void> {
    await waitFor(`the app at ${pathname}`, async () => {
      const { value } = await this.evaluate(`document.readyState === 'complete' && location.pathname === ${JSON.stringify(pathname)} && document.querySelector('#app[data-v-app]') !== null`);
      return value === true;
    });
  }

  /** Signs in on the sign-in page with `account` and waits for the signed-in shell on "/". */
  async signIn(account: { email: string; password: string }): Promise<void> {
    await this.navigate(`${APP_ORIGIN}/auth`);
    await this.loaded('/auth');
    await waitFor('the sign-in form', async () => (await this.evaluate(`!!document.querySelector('#email')`)).value === true);
    await this.evaluate(`(async () => {
      const set = (selector, value) => {
        const field = document.querySelector(selector);
        field.value = value;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      };
      set('#email', ${JSON.stringify(account.email)});
      set('#password', ${JSON.stringify(account.password)});
      await new Promise((resolve) => setTimeout(resolve, 50));
      document.querySelector('form').requestSubmit();
      return true;
    })()`);
    // On a time-out the error tells where the page was: its address, the user shown, the form's message.
    let seen = '';
    try {
      await waitFor('the signed-in shell', async () => {
        const { value } = await this.evaluate(`[location.pathname, document.querySelector('[data-testid=nav-user]')?.innerText ?? '', document.querySelector('form')?.innerText ?? '']`);
        const [pathname, user, form] = value as [string, string, string];
        seen = JSON.stringify({ pathname, user, form: form.slice(0, 200) });
        return pathname === '/' && user.includes(account.email);
      });
    } catch (error) {
      throw new Error(`${String(error)}; last seen: ${seen}`);
    }
  }

  /** An expression for the page's store with that id. */
  static store(name: string): string {
    return `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get(${JSON.stringify(name)})`;
  }

  /**
   * A click of the user's own: an X click in the middle of the page's element `selector`. Unlike a
   * click the page's script or the DevTools make, the shell sees it as a user's action.
   */
  async userClick(selector: string): Promise<void> {
    const { value } = await this.evaluate(`(() => {
      const element = document.querySelector(${JSON.stringify(selector)});
      if (!element) return undefined;
      element.scrollIntoView({ block: 'center' });
      const box = element.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2, ratio: devicePixelRatio };
    })()`);
    const point = value as { x: number; y: number; ratio: number } | undefined;
    if (!point) throw new Error(`nothing to click at ${selector}`);
    const { stdout } = await run('xwininfo', ['-id', await this.window()], { env: this.display.env() });
    const field = (name: string) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)![1]);
    const x = Math.round(field('Absolute upper-left X') + point.x * point.ratio);
    const y = Math.round(field('Absolute upper-left Y') + point.y * point.ratio);
    await this.display.xdotool('mousemove', '--sync', String(x), String(y), 'click', '1');
  }

  /** The X window of the main window, by its exact title. */
  async window(): Promise<string> {
    return waitFor('the main window', async () => (await this.display.xdotool('search', '--onlyvisible', '--name', '^tarvel \\| samples library$')).split('\n')[0] || undefined);
  }

  async stop(): Promise<void> {
    await this.client?.close().catch(() => {});
    await stop(this.child);
    if (!this.keepHome) fs.rmSync(this.home, { recursive: true, force: true });
    fs.rmSync(this.runtimeDir, { recursive: true, force: true });
  }
}

/** The display, the local service and the program on its start page that the tests of one
 *  `describe` share: started before the first of them, stopped after the last. */
export function sharedDesktop(): { readonly display: VirtualDisplay; readonly service: LocalService; readonly app: DesktopApp } {
  const started = {} as { display: VirtualDisplay; service: LocalService; app: DesktopApp };
  before(async () => {
    started.display = await VirtualDisplay.start();
    started.service = await LocalService.start();
    started.app = await DesktopApp.start(started.display);
    await started.app.loaded('/');
  });
  after(async () => {
    await started.app?.stop();
    await started.service?.stop();
    await started.display?.stop();
  });
  return started;
}
