// The desktop program's engine finds what the browser finds: axe-core, put into the program's page
// through the DevTools protocol, reports no critical or serious finding on any page open to anyone,
// nor in the states those pages open (filters, menus), nor on the downloads page with a history.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { AXE_SOURCE, OPENED_STATES, PAGE_TRANSITION, RUN_AXE, SIGNED_OUT_PATHS, blocking, catalogueIds, describeViolations, focusOpener, isOpen, withIds, type Violation } from '../../lib/axe.ts';
import { DesktopApp, LocalService, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
import { UNSETTLED, countDesktopRequests } from '../../lib/layout.ts';

const router = `document.querySelector('#app').__vue_app__.config.globalProperties.$router`;
// A finished download in the queue, so that the downloads page shows its history and "Очистить историю".
const FINISHED = { id: 'p1-s1', sampleId: 's1', packId: 'p1', packTitle: 'Pack One', title: 'Sample One', filename: 'Sample One.wav', status: 'done', progress: 100, addedAt: 1 };
const KEYS = {
  space: { key: ' ', code: 'Space', windowsVirtualKeyCode: 32, text: ' ' },
  escape: { key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 },
};

describe('accessibility in the desktop program', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let app: DesktopApp;

  before(async () => {
    display = await VirtualDisplay.start();
    service = await LocalService.start();
    app = await DesktopApp.start(display);
    await app.loaded('/');
    await countDesktopRequests(app);
    const client = await app.page();
    const { exceptionDetails } = await client.Runtime.evaluate({ expression: AXE_SOURCE });
    assert.equal(exceptionDetails, undefined, 'axe-core runs in the engine');
  });

  after(async () => {
    await app?.stop();
    await service?.stop();
    await display?.stop();
  });

  const press = async (key: keyof typeof KEYS) => {
    const client = await app.page();
    await client.Input.dispatchKeyEvent({ type: 'keyDown', ...KEYS[key] });
    await client.Input.dispatchKeyEvent({ type: 'keyUp', ...KEYS[key] });
  };
  const settled = (what: string, also = 'true') =>
    waitFor(`${what} to settle`, async () => {
      const { value } = await app.evaluate(`(async () => (${also}) && !document.querySelector(${JSON.stringify(PAGE_TRANSITION)}) && (await ${UNSETTLED}) === '')()`);
      return value === true;
    });
  const axe = async (what: string) => {
    const { value, error } = await app.evaluate(RUN_AXE, 60_000);
    assert.equal(error, undefined, `axe on ${what}`);
    const failing = blocking(value as Violation[]);
    return failing.length > 0 ? [`${what}:\n  ${describeViolations(failing)}`] : [];
  };

  it('every page open to anyone, and what it opens, passes axe-core without a critical or serious finding', { timeout: 400_000 }, async () => {
    const ids = await catalogueIds();
    await app.evaluate(`${DesktopApp.store('download')}.queue.push(${JSON.stringify(FINISHED)})`);
    const faults: string[] = [];
    for (const address of SIGNED_OUT_PATHS) {
      const path = withIds(address, ids);
      await app.evaluate(`${router}.push(${JSON.stringify(path)}).then(() => true)`);
      await settled(path, `location.pathname === ${JSON.stringify(path.split('?')[0])}`);
      if (address === '/downloads') assert.equal((await app.evaluate(`!!document.querySelector('[data-testid="clear-history"]')`)).value, true, 'the history shows');
      faults.push(...(await axe(path)));
      for (const state of OPENED_STATES[address] ?? []) {
        await waitFor(`the opener of ${state.name}`, async () => (await app.evaluate(focusOpener(state))).value === true);
        await press('space');
        await settled(`${state.name} on ${path}`, isOpen(state));
        faults.push(...(await axe(`${path} with ${state.name} open`)));
        await press('escape');
        await waitFor(`${state.name} to close`, async () => (await app.evaluate(isOpen(state))).value === false);
      }
    }
    assert.deepEqual(faults, []);
  });
});
