// The desktop program's engine finds what the browser finds: axe-core, put into the program's page
// through the DevTools protocol, reports no critical or serious finding on any page open to anyone.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { AXE_SOURCE, PAGE_TRANSITION, RUN_AXE, SIGNED_OUT_PATHS, blocking, catalogueIds, describeViolations, withIds, type Violation } from '../../lib/axe.ts';
import { DesktopApp, LocalService, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
import { UNSETTLED, countDesktopRequests } from '../../lib/layout.ts';

const router = `document.querySelector('#app').__vue_app__.config.globalProperties.$router`;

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

  it('every page open to anyone passes axe-core without a critical or serious finding', { timeout: 240_000 }, async () => {
    const ids = await catalogueIds();
    const faults: string[] = [];
    for (const address of SIGNED_OUT_PATHS) {
      const path = withIds(address, ids);
      await app.evaluate(`${router}.push(${JSON.stringify(path)}).then(() => true)`);
      await waitFor(`${path} to settle`, async () => {
        const { value } = await app.evaluate(`(async () => location.pathname === ${JSON.stringify(path.split('?')[0])} && !document.querySelector(${JSON.stringify(PAGE_TRANSITION)}) && (await ${UNSETTLED}) === '')()`);
        return value === true;
      });
      const { value, error } = await app.evaluate(RUN_AXE, 60_000);
      assert.equal(error, undefined, `axe on ${path}`);
      const failing = blocking(value as Violation[]);
      if (failing.length > 0) faults.push(`${path}:\n  ${describeViolations(failing)}`);
    }
    assert.deepEqual(faults, []);
  });
});
