// A start-up that cannot create the context thread ends with 101 and its message.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { it } from 'node:test';
import { PROGRAM } from '../../lib/desktop.ts';

it('ends with exit code 101 and a message when the context thread cannot start', async () => {
  // As an unprivileged user allowed a single process, creating any thread fails.
  const child = spawn('prlimit', ['--nproc=1', '--', 'setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', PROGRAM], {
    env: { PATH: process.env.PATH, HOME: '/nonexistent' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += String(chunk); });
  const code = await new Promise<number | null>((resolve) => child.once('exit', resolve));
  assert.equal(code, 101, stderr);
  assert.match(stderr, /^unable to create thread with 8MiB stack: Resource temporarily unavailable\n$/);
});
