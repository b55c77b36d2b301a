import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { UPDATE_PUBLIC_KEY_FILE } from '../src/updates.ts';
import { useService } from './service.ts';

// minisign is the peer that judges the signatures.
function minisignVerifies(dir: string, file: string, signature: string): boolean {
  fs.writeFileSync(path.join(dir, 'answer.minisig'), signature);
  try {
    execFileSync('minisign', ['-V', '-p', path.join(dir, UPDATE_PUBLIC_KEY_FILE), '-m', file, '-x', path.join(dir, 'answer.minisig')], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

describe('update feed', () => {
  const t = useService();
  const publish = (version: string, platform: string, bytes: string, release: object = { notes: `Notes of ${version}` }) => {
    const dir = path.join(t.dataDir, 'updates', version, platform);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(t.dataDir, 'updates', version, 'release.json'), JSON.stringify(release));
    fs.writeFileSync(path.join(dir, 'tarvel'), bytes);
    return path.join(dir, 'tarvel');
  };
  const feed = (current: string, platform = 'linux/x86_64') => t.call('GET', `/api/v1/desktop/updates/${platform}/${current}`);

  before(() => {
    publish('0.2.0', 'linux-x86_64', 'program 0.2.0', { notes: 'Fixes', pub_date: '2026-01-02T03:04:05Z' });
    publish('0.3.0', 'windows-x86_64', 'program 0.3.0 for windows');
  });

  test('offers the newest release of the platform, signed by the demo key', async () => {
    const r = await feed('0.1.0');
    assert.equal(r.status, 200);
    const offer = r.body as Record<string, string>;
    assert.deepEqual([offer.version, offer.notes, offer.pub_date], ['0.2.0', 'Fixes', '2026-01-02T03:04:05Z']);
    const file = await fetch(offer.url);
    assert.equal(await file.text(), 'program 0.2.0');
    const served = path.join(t.dataDir, 'served');
    fs.writeFileSync(served, 'program 0.2.0');
    assert.ok(minisignVerifies(t.dataDir, served, offer.signature));
    // The version is inside what is signed.
    assert.match(offer.signature.split('\n')[2], /^trusted comment: timestamp:\d+\tfile:tarvel\tversion:0\.2\.0\thashed$/);
    fs.writeFileSync(served, 'program 0.2.1');
    assert.ok(!minisignVerifies(t.dataDir, served, offer.signature));
  });

  test('answers 204 without a newer release of the platform, or for an unusable version', async () => {
    for (const [current, platform] of [['0.2.0', 'linux/x86_64'], ['0.1.0', 'linux/aarch64'], ['latest', 'linux/x86_64'], ['0.1.0', '..%2F..%2Fx/y']]) {
      assert.equal((await feed(current, platform)).status, 204, `${platform} ${current}`);
    }
  });

  test('signs with the demo key whose public half the default build settings carry', () => {
    const settings = JSON.parse(fs.readFileSync(new URL('../../config/settings.json', import.meta.url), 'utf8')) as { updater_pubkey: string };
    assert.equal(fs.readFileSync(path.join(t.dataDir, UPDATE_PUBLIC_KEY_FILE), 'utf8').split('\n')[1], settings.updater_pubkey);
  });
});
