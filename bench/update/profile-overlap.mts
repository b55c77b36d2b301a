// Whether the session and the download queue survive when a new process of the program starts on
// the web profile while the old one is still ending (what a restart did before the hand-over),
// while the old one still runs (an old process slow to end), and only after the old one has ended
// (what the hand-over does). Prints, per way, how many of TRIALS (5 by default) kept each.
// Run: cd e2e && node --import tsx ../bench/update/profile-overlap.mts
import fs from 'node:fs';
import path from 'node:path';
import { DesktopApp, LocalService, VirtualDisplay, waitFor } from '../../e2e/lib/desktop.ts';
import { DEMO_ACCOUNTS } from '../../e2e/lib/web.ts';

const trials = Number(process.env.TRIALS ?? 5);
const account = DEMO_ACCOUNTS.find((a) => a.email === 'user@tarvel.example')!;
const store = DesktopApp.store;

const display = await VirtualDisplay.start();
const service = await LocalService.start();
const list = (await (await fetch(`${service.baseUrl}/api/v1/samples?limit=100`)).json()) as { items: { id: string; title: string; sample_pack?: { id: string; title: string } }[] };
const sample = list.items.find((s) => s.sample_pack)!;

type Way = 'ending' | 'running' | 'ended';
const ways: Record<Way, string> = { ending: 'while the old one ends', running: 'while the old one runs', ended: 'after the old one ended' };

async function trial(way: Way): Promise<{ session: boolean; queue: boolean }> {
  const old = await DesktopApp.start(display);
  const home = old.home;
  old.keepHome = true;
  await old.loaded('/');
  await old.signIn(account);
  const folder = path.join(home, 'Samples');
  fs.mkdirSync(folder, { recursive: true });
  await old.evaluate(`(() => {
    const downloads = ${store('download')};
    downloads.downloadFolder = ${JSON.stringify(folder)};
    downloads.enqueue(${JSON.stringify({ id: `${sample.sample_pack!.id}-${sample.id}`, sampleId: sample.id, packId: sample.sample_pack!.id, packTitle: sample.sample_pack!.title, title: sample.title, filename: 'q.wav' })});
    return true;
  })()`);
  // The old restart: the new process started, then the old one asked to end.
  const end = () => void old.invoke('plugin:process|exit', { code: 0 }).catch(() => {});
  if (way !== 'running') end();
  if (way === 'ended') await old.exited;
  const next = await DesktopApp.start(display, { home });
  let result = { session: false, queue: false };
  try {
    await next.loaded('/');
    result.session = await waitFor('the session', async () =>
      (await next.evaluate(`(document.querySelector('[data-testid=nav-user]')?.innerText ?? '').includes(${JSON.stringify(account.email)})`)).value === true, 20_000).catch(() => false);
    result.queue = (await next.evaluate(`${store('download')}.queue.length`)).value === 1;
  } finally {
    if (way === 'running') end();
    await old.exited;
    await old.stop();
    await next.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
  return result;
}

for (const way of Object.keys(ways) as Way[]) {
  let session = 0;
  let queue = 0;
  for (let i = 0; i < trials; i += 1) {
    const r = await trial(way);
    console.log(`${ways[way]}, trial ${i + 1}: session ${r.session ? 'kept' : 'lost'}, queue ${r.queue ? 'kept' : 'lost'}`);
    session += Number(r.session);
    queue += Number(r.queue);
  }
  console.log(`${ways[way]}: session kept ${session}/${trials}, queue kept ${queue}/${trials}`);
}
await service.stop();
await display.stop();
