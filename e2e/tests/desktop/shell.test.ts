// The desktop program under a virtual display: its window, the embedded web app, the bridge
// and its capability check, navigation, and the exit code when the window closes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DesktopApp, type Evaluated, LocalService, ROOT, VirtualDisplay, freePort, waitFor } from '../../lib/desktop.ts';
import { decodePng, differingShare, readXwd } from '../../lib/pixels.ts';

interface StackTrace {
  callFrames: { url: string }[];
  parent?: StackTrace;
}

describe('desktop program', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let app: DesktopApp;
  let foreign: http.Server;
  let foreignOrigin: string;

  before(async () => {
    display = await VirtualDisplay.start({ frameBuffer: true });
    service = await LocalService.start();
    // A page of another origin, which the window must never show.
    foreign = http.createServer((_, res) => res.end('<script>window.reached = true</script>'));
    const port = await freePort();
    await new Promise<void>((resolve) => foreign.listen(port, '127.0.0.1', resolve));
    foreignOrigin = `http://127.0.0.1:${port}`;
    // Qt names the scene graph's renderer as it loads it.
    app = await DesktopApp.start(display, { env: { QT_LOGGING_RULES: 'qt.scenegraph.general.debug=true' } });
    await app.loaded('/');
  });

  after(async () => {
    await app?.stop();
    foreign?.close();
    await service?.stop();
    await display?.stop();
  });

  it('opens its main window at 1280 x 800 with its title, showing the embedded web app', { timeout: 60_000 }, async () => {
    const window = await app.window();
    const geometry = await display.xdotool('getwindowgeometry', window);
    assert.match(geometry, /Geometry: 1280x800/);
    assert.equal(await display.xdotool('getwindowname', window), 'tarvel | samples library');
    const { value } = await app.evaluate(`({ href: location.href, size: [innerWidth, innerHeight], scripts: [...document.querySelectorAll('script[type=module]')].map((s) => s.getAttribute('src')) })`);
    const page = value as { href: string; size: number[]; scripts: string[] };
    assert.equal(page.href, 'tarvel://localhost/');
    assert.deepEqual(page.size, [1280, 800]);
    // The page is the built index.html, served from the asset table.
    const built = fs.readFileSync(path.join(ROOT, 'web', 'dist-desktop', 'index.html'), 'utf8');
    assert.ok(page.scripts.length > 0);
    for (const src of page.scripts) assert.ok(built.includes(src), src);
    // The layout fills the window in this engine too (it lacks some newer viewport units).
    const { value: rootHeight } = await app.evaluate(`document.querySelector('#app > div').getBoundingClientRect().height`);
    assert.equal(rootHeight, 800);
  });

  it('shows on screen what the page drew, drawing it in software where OpenGL runs on the processor', { timeout: 60_000 }, async () => {
    // The virtual display's OpenGL is Mesa's llvmpipe. Through it the GL renderer held the main
    // thread, and with it every bridge call, for tens of milliseconds a frame.
    assert.match(app.stderr, /qt\.scenegraph\.general: Loading backend software/);
    await app.navigate('tarvel://localhost/legal/terms');
    await app.loaded('/legal/terms');
    const window = await app.window();
    let share = 1;
    // The page's picture reaches the screen a frame or two after the engine drew it.
    await waitFor('the window to show the page as the engine drew it', async () => {
      const { data } = await (await app.page()).Page.captureScreenshot({ format: 'png' });
      share = differingShare(decodePng(Buffer.from(data, 'base64')), readXwd(display.frameBuffer, await display.clientRect(window)));
      return share < 0.005;
    }).catch((error) => { throw new Error(`${(error as Error).message}; ${(share * 100).toFixed(2)} % of the pixels differ`); });
  });

  it('answers every route path with the app, also on a reload', { timeout: 60_000 }, async () => {
    await app.navigate('tarvel://localhost/legal/terms');
    await app.loaded('/legal/terms');
    await app.navigate();
    await app.loaded('/legal/terms');
    const { value } = await app.evaluate(`fetch('/legal/terms').then(async (r) => [r.status, r.headers.get('content-type'), (await r.text()).includes('id="app"')])`);
    assert.deepEqual(value, [200, 'text/html', true]);
  });

  it('sends the search of a search address from its early script, once, and shows the rows', { timeout: 60_000 }, async () => {
    const client = await app.page();
    await client.Network.enable({});
    // Each search with the script URLs of its initiator's stack, async parents included.
    const searches: string[][] = [];
    const onRequest = ({ request, initiator }: { request: { url: string }; initiator: { stack?: StackTrace } }) => {
      const url = new URL(request.url);
      if (url.pathname !== '/api/v1/samples' || url.searchParams.has('page')) return;
      const scripts: string[] = [];
      for (let stack = initiator.stack; stack; stack = stack.parent) scripts.push(...stack.callFrames.map((frame) => frame.url));
      searches.push(scripts);
    };
    client.on('Network.requestWillBeSent', onRequest);
    try {
      await app.navigate('tarvel://localhost/search?q=kick');
      await waitFor('the rows', async () => (await app.evaluate(`document.querySelector('[data-asset-item]') !== null`)).value === true);
      assert.equal(searches.length, 1, 'the page takes the search sent ahead over');
      assert.ok(searches[0]!.some((url) => /\/assets\/start-[^/]+\.js$/.test(url)), `sent by the early script: ${searches[0]!.join(', ')}`);
    } finally {
      client.removeListener('Network.requestWillBeSent', onRequest);
      await client.Network.disable();
    }
  });

  it('answers native commands and allowed shell operations, and refuses the rest', { timeout: 60_000 }, async () => {
    const home = app.home;
    const cases: { cmd: string; args: unknown; gesture?: boolean; value?: unknown; error?: RegExp }[] = [
      { cmd: 'clear_temp_cache', args: {}, value: null },
      { cmd: 'download_file', args: { url: 5, filename: 'a.wav' }, error: /^invalid args `url` for command `download_file`: invalid type: / },
      { cmd: 'Clear_temp_cache', args: {}, error: /^Command Clear_temp_cache not found$/ },
      { cmd: 'plugin:path|join', args: { paths: [home, 'packs', '..', 'x'] }, value: `${home}/x` },
      { cmd: 'plugin:path|resolve_directory', args: { directory: 'AppCache' }, value: `${home}/.cache/example.tarvel.desktop` },
      { cmd: 'plugin:fs|mkdir', args: { path: `${home}/Downloads/pack/deep`, options: { recursive: true } }, value: null },
      { cmd: 'plugin:fs|write_file', args: { path: `${home}/Downloads/pack/readme.txt`, data: Buffer.from('hello').toString('base64') }, value: null },
      { cmd: 'plugin:fs|read_file', args: { path: `${home}/Downloads/pack/readme.txt` }, value: Buffer.from('hello').toString('base64') },
      { cmd: 'plugin:fs|exists', args: { path: `${home}/Downloads/pack/readme.txt` }, value: true },
      { cmd: 'plugin:fs|write_file', args: { path: `${home}/../outside.txt`, data: '' }, error: /^plugin:fs\|write_file not allowed: path .* is outside the allowed scope$/ },
      { cmd: 'plugin:fs|copy_file', args: { fromPath: `${home}/a`, toPath: `${home}/b` }, error: /^plugin:fs\|copy_file not allowed: not in the capability set$/ },
      { cmd: 'plugin:clipboard|read_text', args: {}, error: /^plugin:clipboard\|read_text not allowed/ },
      { cmd: 'plugin:shell|execute', args: { program: 'sh' }, error: /^plugin:shell\|execute not allowed/ },
      { cmd: 'plugin:http|fetch', args: { url: 'http://127.0.0.1/' }, error: /not allowed: no address is in the HTTP scope/ },
      { cmd: 'plugin:drag|start_drag', args: {}, error: /^plugin:drag\|start_drag failed: missing argument `files`/ },
      { cmd: 'plugin:drag|start_drag', args: { files: ['/etc/hostname'], icon: '/etc/hostname' }, error: /^plugin:drag\|start_drag not allowed: path "\/etc\/hostname" is outside the allowed scope$/ },
      { cmd: 'plugin:updater|download_and_install', args: {}, error: /^missing resource id `rid`$/ },
      // With the engine's activation the page's side sends it: the shell refuses the scheme.
      { cmd: 'plugin:shell|open', args: { path: 'file:///etc/passwd' }, gesture: true, error: /^plugin:shell\|open not allowed: only http, https, tg and mailto addresses may be opened$/ },
    ];
    for (const c of cases) {
      const outcome = await app.evaluate(`window.__TARVEL_BRIDGE__.invoke(${JSON.stringify(c.cmd)}, ${JSON.stringify(c.args)})`, 10_000, c.gesture);
      if (c.error) {
        assert.match(outcome.error ?? `resolved with ${JSON.stringify(outcome.value)}`, c.error, c.cmd);
      } else {
        assert.deepEqual(outcome, { value: c.value }, c.cmd);
      }
    }
    assert.equal(fs.readFileSync(path.join(home, 'Downloads', 'pack', 'readme.txt'), 'utf8'), 'hello');
    assert.ok(!fs.existsSync(path.join(home, '..', 'outside.txt')));
  });

  it('hands an outside link to the system browser only for a click of the user, and keeps the window on the app', { timeout: 60_000 }, async () => {
    // A page's script alone opens nothing: not the shell's service, not a new window, not a
    // navigation of its own, not a click it makes itself.
    const refused = await app.invoke('plugin:shell|open', { path: 'https://example.org/by-script' });
    assert.equal(refused.error, "plugin:shell|open not allowed: not from a user's action");
    await app.evaluate(`void window.open('https://example.org/new-window')`);
    await app.evaluate(`(() => { const a = document.createElement('a'); a.href = 'https://example.org/script-click'; document.body.append(a); a.click(); a.remove(); })()`);
    await app.evaluate(`setTimeout(() => { location.href = 'https://example.org/location' })`);
    // With the engine's own activation, which the DevTools can give, the page's side lets the
    // call through: the shell still refuses, for only what the system delivered counts.
    const withGesture = await app.evaluate(`window.__TARVEL_BRIDGE__.invoke('plugin:shell|open', { path: 'https://example.org/gesture' })`, 10_000, true);
    assert.equal(withGesture.error, "plugin:shell|open not allowed: not from a user's action");
    await app.evaluate(`void window.open('https://example.org/gesture-window')`, 10_000, true);

    await app.evaluate(`(() => { const a = document.createElement('a'); a.id = 'user-link'; a.href = 'https://example.org/clicked'; a.textContent = 'a link'; a.style.cssText = 'position:fixed;left:40px;top:40px;z-index:99999;padding:20px;background:white'; document.body.append(a); })()`);
    await app.userClick('#user-link');
    await waitFor('the clicked link', () => app.opened().length > 0);
    assert.deepEqual(app.opened(), ['https://example.org/clicked']);
    await app.evaluate(`document.getElementById('user-link').remove()`);

    // Each navigation is over once it is refused: the protocol's own navigation answers with the
    // abort, the page's one ends its loading.
    const client = await app.page();
    const navigation = await client.Page.navigate({ url: `${foreignOrigin}/` });
    assert.ok(navigation.errorText, 'the navigation to another origin was not refused');
    const stopped = new Promise<void>((resolve) => {
      const off = client.Page.frameStoppedLoading(({ frameId }) => {
        if (frameId !== navigation.frameId) return;
        off();
        resolve();
      });
    });
    await app.evaluate(`location.assign(${JSON.stringify(`${foreignOrigin}/`)})`).catch(() => {});
    await stopped;
    const { value } = await app.evaluate(`location.origin`);
    assert.equal(value, 'tarvel://localhost');
  });

  it('reads no local file by its address: not by fetch, XHR, script or image', { timeout: 60_000 }, async () => {
    const folder = path.join(app.home, 'local');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'secret.txt'), 'secret');
    fs.writeFileSync(path.join(folder, 'run.js'), 'window.localScriptRan = true');
    fs.copyFileSync(path.join(ROOT, 'web', 'public', 'favicon', 'favicon-96x96.png'), path.join(folder, 'pixel.png'));
    const address = (name: string) => JSON.stringify(`file://${path.join(folder, name)}`);
    const { value } = await app.evaluate(`Promise.all([
      fetch(${address('secret.txt')}).then((r) => r.text(), () => 'refused'),
      new Promise((resolve) => {
        const xhr = new XMLHttpRequest();
        xhr.onload = () => resolve(xhr.responseText);
        xhr.onerror = () => resolve('refused');
        try { xhr.open('GET', ${address('secret.txt')}); xhr.send(); } catch { resolve('refused'); }
      }),
      new Promise((resolve) => {
        const script = document.createElement('script');
        script.onload = () => resolve(window.localScriptRan ? 'ran' : 'loaded');
        script.onerror = () => resolve('refused');
        script.src = ${address('run.js')};
        document.head.append(script);
      }),
      new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve('loaded');
        image.onerror = () => resolve('refused');
        image.src = ${address('pixel.png')};
      }),
    ])`);
    assert.deepEqual(value, ['refused', 'refused', 'refused', 'refused']);
    fs.rmSync(folder, { recursive: true, force: true });
  });

  it('lets a page of another origin call nothing', { timeout: 60_000 }, async () => {
    // A frame of an outside origin is not loaded; a sandboxed frame (origin "null") sees no bridge.
    // The outside frame is looked at once both frames have ended their loading, refused or not.
    const client = await app.page();
    const frames = new Set<string>();
    const ended = new Set<string>();
    const offAttached = client.Page.frameAttached(({ frameId }) => frames.add(frameId));
    const offStopped = client.Page.frameStoppedLoading(({ frameId }) => ended.add(frameId));
    try {
      const { value: said } = await app.evaluate(`new Promise((resolve) => {
        const outside = document.createElement('iframe');
        outside.id = 'outside';
        outside.src = ${JSON.stringify(`${foreignOrigin}/`)};
        document.body.append(outside);
        const sandboxed = document.createElement('iframe');
        sandboxed.sandbox = 'allow-scripts';
        sandboxed.srcdoc = '<script>parent.postMessage([origin, typeof window.__TARVEL_BRIDGE__, typeof qt].join(" "), "*")<\\/script>';
        addEventListener('message', (e) => resolve(e.data), { once: true });
        document.body.append(sandboxed);
      })`);
      await waitFor('both frames to end their loading', () => frames.size === 2 && [...frames].every((frame) => ended.has(frame)));
      const { value: outsideHref } = await app.evaluate(`(() => {
        try { return document.getElementById('outside').contentWindow.location.href } catch { return 'loaded from another origin' }
      })()`);
      assert.deepEqual([said, outsideHref], ['null undefined undefined', 'about:blank']);
    } finally {
      offAttached();
      offStopped();
    }
  });

  it('answers each call in the document that made it, also across a reload', { timeout: 120_000 }, async () => {
    // Downloads that the server holds until the test lets them go, so that the first page's
    // calls are answered only after the reload, while the new page's calls are waiting.
    const held: { url: string; answer: () => void }[] = [];
    const server = http.createServer((req, res) => {
      held.push({ url: req.url ?? '', answer: () => res.end(`body of ${req.url}`) });
    });
    const port = await freePort();
    await new Promise<void>((resolve) => server.listen(port, '127.0.0.1', resolve));
    const folder = path.join(app.home, 'Downloads', 'reload');
    const calls = 30;
    const start = (page: string) => app.evaluate(`(() => {
      window.outcomes = [];
      for (let i = 0; i < ${calls}; i += 1) {
        window.__TARVEL_BRIDGE__.invoke('download_file', { url: 'http://127.0.0.1:${port}/${page}/' + i, filename: '${page}-' + i + '.wav', destFolder: ${JSON.stringify(folder)} })
          .then((value) => { window.outcomes[i] = { value } }, (error) => { window.outcomes[i] = { error } });
      }
      return true;
    })()`);
    const release = (page: string) => held.filter((h) => h.url.startsWith(`/${page}/`)).forEach((h) => h.answer());
    try {
      await app.navigate('tarvel://localhost/');
      await app.loaded('/');
      await start('old');
      await waitFor('the first page\'s downloads', () => held.filter((h) => h.url.startsWith('/old/')).length === calls || undefined);
      await app.navigate();
      await app.loaded('/');
      await start('new');
      await waitFor('the new page\'s downloads', () => held.filter((h) => h.url.startsWith('/new/')).length === calls || undefined);
      release('old');
      await waitFor('the first page\'s files', () => Array.from({ length: calls }, (_, i) => fs.existsSync(path.join(folder, `old-${i}.wav`))).every(Boolean) || undefined);
      release('new');
      const outcomes = await waitFor('every answer of the new page', async () => {
        const { value } = await app.evaluate(`window.outcomes.filter(Boolean).length === ${calls} ? window.outcomes : undefined`);
        return value as Evaluated[] | undefined;
      });
      assert.deepEqual(outcomes, Array.from({ length: calls }, (_, i) => ({ value: path.join(folder, `new-${i}.wav`) })));
    } finally {
      held.forEach((h) => h.answer());
      server.close();
    }
  });

  it('ends with exit code 0 when its window is closed', { timeout: 60_000 }, async () => {
    const window = await app.window();
    await display.xdotool('windowactivate', '--sync', window);
    await display.xdotool('key', 'alt+F4');
    const { code } = await app.exited;
    assert.equal(code, 0);
  });
});
