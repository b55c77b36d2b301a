import type { UserRow } from './auth.ts';
import type { Services } from './context.ts';
import type { PackRow, SampleRow } from './records.ts';
import { downloadRefusal } from './routes/catalogue.ts';
import type { SeedAccount } from './seed.ts';

// The refusals that demo packs show on purpose, in words for the printed accounts.
const WHY: Record<string, string> = {
  telegram_not_linked: 'no Telegram link',
  subscription_required: 'not subscribed to its channel',
  bot_not_channel_admin: 'the bot is not the channel\'s administrator',
  subscription_check_unavailable: 'the subscription cannot be checked',
};

/**
 * What a demo account may download from the published packs: one line naming the packs refused
 * and why, grouped by why, or that every pack downloads.
 */
export function demoDownloads(s: Services, account: SeedAccount): string {
  const user = s.db.prepare('SELECT * FROM users WHERE email = ?').get(account.email) as UserRow | undefined;
  if (!user) return '';
  const packs = s.db.prepare(`SELECT * FROM packs WHERE moderation_status = 'approved' ORDER BY created_at, title`).all() as PackRow[];
  const refused = new Map<string, string[]>();
  for (const pack of packs) {
    const sample = s.db.prepare('SELECT * FROM samples WHERE pack_id = ? LIMIT 1').get(pack.id) as SampleRow | undefined;
    if (!sample) continue;
    // A sample still being processed answers later; the question here is the pack's.
    const refusal = downloadRefusal(s, user, { ...sample, processing_status: 'ready' }, pack);
    if (!refusal || !WHY[refusal.code]) continue;
    refused.set(refusal.code, [...(refused.get(refusal.code) ?? []), pack.title]);
  }
  if (refused.size === 0) return '(downloads from every published pack)';
  return `(downloads the other published packs; refused on purpose: ${[...refused].map(([code, titles]) => `${titles.join(', ')} (${WHY[code]})`).join('; ')})`;
}
