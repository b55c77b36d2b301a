// Wrong passwords per account: after a few in a row the account takes no further tries for a
// while, so that a password cannot be guessed at the speed of the network.
export const MAX_FAILURES = 5;
export const LOCK_MS = 5 * 60_000;

export class SignInTries {
  private readonly failures = new Map<string, { count: number; lockedUntil: number }>();

  constructor(private readonly now: () => number = Date.now) {}

  private static key(email: string): string {
    return email.trim().toLowerCase();
  }

  /** Milliseconds until the account takes tries again; 0 when it takes them now. */
  lockedFor(email: string): number {
    const entry = this.failures.get(SignInTries.key(email));
    return entry ? Math.max(0, entry.lockedUntil - this.now()) : 0;
  }

  failed(email: string): void {
    const key = SignInTries.key(email);
    const entry = this.failures.get(key) ?? { count: 0, lockedUntil: 0 };
    entry.count += 1;
    if (entry.count >= MAX_FAILURES) {
      // The next wrong password after a lock locks again at once.
      entry.count = MAX_FAILURES - 1;
      entry.lockedUntil = this.now() + LOCK_MS;
    }
    this.failures.set(key, entry);
  }

  succeeded(email: string): void {
    this.failures.delete(SignInTries.key(email));
  }
}
