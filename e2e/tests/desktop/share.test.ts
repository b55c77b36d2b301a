// "Поделиться" on a pack page of the desktop program puts the pack's address on the public site
// on the X clipboard, read back with xclip, and says so.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { describe, it } from 'node:test';
import { APP_ORIGIN, ROOT, sharedDesktop, waitFor } from '../../lib/desktop.ts';

const run = promisify(execFile);
const SITE = new URL((JSON.parse(fs.readFileSync(path.join(ROOT, 'config', 'settings.json'), 'utf8')) as { site_url: string }).site_url).origin;

describe('sharing a pack in the desktop program', () => {
  const shared = sharedDesktop();

  it('copies the public address and reads "Скопировано!"', async () => {
    const { app, service, display } = shared;
    const { items } = (await (await fetch(`${service.baseUrl}/api/v1/sample-packs?limit=1`)).json()) as { items: { id: string }[] };
    const pack = items[0]!.id;
    await app.navigate(`${APP_ORIGIN}/sample-pack/${pack}`);
    const label = async () => (await app.evaluate(`document.querySelector('[data-testid="pack-share"]')?.textContent.trim() ?? null`)).value;
    await waitFor('the share button', async () => ((await label()) === 'Поделиться' ? true : undefined));

    await app.evaluate(`(document.querySelector('[data-testid="pack-share"]').click(), true)`);

    await waitFor('the label to say it copied', async () => ((await label()) === 'Скопировано!' ? true : undefined));
    const { stdout } = await run('xclip', ['-selection', 'clipboard', '-o'], { env: display.env() });
    assert.equal(stdout, `${SITE}/sample-pack/${pack}`);
  });
});
