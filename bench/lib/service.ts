// Shared by the benchmarks that drive the local service: an API client signed in as a demo
// account, and the median of a few rounds.
import type { DemoAccount } from '../../e2e/lib/web.ts';

/** An API client of the local service signed in as `who`. */
export async function apiAs(base: string, who: DemoAccount) {
  const signin = await fetch(`${base}/api/v1/auth/signin`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: who.email, password: who.password }),
  });
  if (!signin.ok) throw new Error(`sign-in of ${who.email} answered ${signin.status}`);
  const { access_token: token } = (await signin.json()) as { access_token: string };
  return async <T,>(method: string, route: string, body?: unknown): Promise<T> => {
    const answer = await fetch(`${base}/api/v1${route}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`${method} ${route} answered ${answer.status}: ${await answer.text()}`);
    return (answer.status === 204 ? undefined : await answer.json()) as T;
  };
}

export const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
