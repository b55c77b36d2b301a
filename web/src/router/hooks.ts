import type { RouteLocationNormalized, RouteLocationRaw, RouteMeta, Router } from 'vue-router'
import { isAuthenticated } from '@/api'
import { settings } from '@/config'
import { registerAccessRecheck, useSessionStore } from '@/stores/session'

declare global {
  interface Window {
    /** The analytics counter's function; present only where the page loaded the counter. */
    ym?: (counterId: number, action: 'reachGoal', goal: string) => void
  }
}

type SessionStore = ReturnType<typeof useSessionStore>
type RoleFlag = 'requiresAdmin' | 'requiresArtist' | 'requiresModerator' | 'requiresPartner'

const ROLE_TESTS: [RoleFlag, (session: SessionStore) => boolean][] = [
  ['requiresAdmin', (session) => session.isAdmin],
  ['requiresArtist', (session) => session.isArtist],
  ['requiresModerator', (session) => session.isModerator],
  ['requiresPartner', (session) => session.isPartner],
]

/** Whether anyone may see a page with these flags, signed in or not, whatever the role. */
export function openToAnyone(meta: RouteMeta): boolean {
  return !meta.requiresAuth && !meta.guest && ROLE_TESTS.every(([flag]) => !meta[flag])
}

/** Decides who may see the target; `to.meta` already holds the flags of every matched record. */
export async function accessGuard(to: RouteLocationNormalized): Promise<true | RouteLocationRaw> {
  const { meta } = to
  if (meta.requiresAuth && !isAuthenticated()) return { name: 'Auth' }
  if (meta.guest && isAuthenticated()) return { name: 'Home' }
  for (const [flag, allowed] of ROLE_TESTS) {
    if (!meta[flag]) continue
    const session = useSessionStore()
    if (!session.isInitialized) await session.init()
    if (!(session.loggedIn && allowed(session))) return { name: 'Home' }
  }
  return true
}

let resetDockPlayer: (() => void) | null = null

/** The dock-player store hands in its reset, which then runs after every settled navigation. */
export function registerDockPlayerReset(reset: () => void): void {
  resetDockPlayer = reset
}

export interface Analytics {
  counterId: string
  campaignTag: string
  goal: string
}

export function installNavigationHooks(
  router: Router,
  analytics: Analytics = {
    counterId: settings.analytics_counter_id,
    campaignTag: settings.analytics_campaign_tag,
    goal: settings.analytics_goal,
  },
): void {
  router.beforeEach(accessGuard)
  // Who may see the page shown changed without a navigation (another window, a role taken away):
  // the page is entered anew, so the guard decides again and everything after a navigation runs.
  // A page open to anyone stays as it is, with its player and its place.
  registerAccessRecheck(() => {
    const shown = router.currentRoute.value
    if (shown.matched.length === 0 || openToAnyone(shown.meta)) return
    router.replace({ path: shown.path, query: shown.query, hash: shown.hash, force: true }).catch(() => {})
  })
  // Runs for navigations that were carried out, cancelled or led to the current address; not
  // for failed ones, and once for the final target of a redirect.
  router.afterEach((to) => {
    resetDockPlayer?.()
    if (to.query.utm === analytics.campaignTag && analytics.counterId && typeof window.ym === 'function') {
      window.ym(Number(analytics.counterId), 'reachGoal', analytics.goal)
    }
  })
}
