// A start-up that cannot create the context thread ends with 101 and its message.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { it } from 'node:test';
import { PROGRAM } from '../../lib/desktop.ts';

/**
 * A user id that no process on the machine runs as. The one-process limit counts every process of
 * the user, so a shared id such as nobody's fails the start whenever something else runs as it.
 */
function unusedUid(): number {
  const used = new Set<number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const uid = /^Uid:\s+(\d+)/m.exec(readFileSync(`/proc/${entry}/status`, 'utf8'))?.[1];
      if (uid !== undefined) used.add(Number(uid));
    } catch {
      // The process ended meanwhile.
    }
  }
  let uid = 61000 + (process.pid % 1000);
  while (used.has(uid)) uid++;
  return uid;
}

it('ends with exit code 101 and a message when the context thread cannot start', async () => {
  // As an unprivileged user allowed a single process, creating any thread fails.
  const uid = unusedUid();
  const child = spawn('prlimit', ['--nproc=1', '--', 'setpriv', `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', PROGRAM], {
    env: { PATH: process.env.PATH, HOME: '/nonexistent' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += String(chunk); });
  const code = await new Promise<number | null>((resolve) => child.once('exit', resolve));
  assert.equal(code, 101, stderr);
  assert.match(stderr, /^unable to create thread with 8MiB stack: Resource temporarily unavailable\n$/);
});
