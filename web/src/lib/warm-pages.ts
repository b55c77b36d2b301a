import type { RouteRecordNormalized, RouteRecordRaw } from 'vue-router'
import { whenIdle } from './idle'

type Loader = () => Promise<unknown>

// A page given as a function that loads its file, as the router tells one from a component.
const isLoader = (component: unknown): component is Loader =>
  typeof component === 'function' && !('displayName' in component) && !('props' in component) && !('__vccOpts' in component)

/**
 * Loads the files of the pages of `routes`, one each time the browser is idle, so that opening one
 * of them later waits for no file to come and run. It stops once `stopped()` holds (the user left
 * the area). Nothing is loaded while the browser is offline: a module that failed to load can stay
 * failed for the page's life, and the page's own opening would then fail too.
 */
export async function warmPages(routes: readonly (RouteRecordRaw | RouteRecordNormalized)[], stopped: () => boolean): Promise<void> {
  for (const route of routes) {
    const components = 'components' in route && route.components ? Object.values(route.components) : 'component' in route ? [route.component] : []
    for (const component of components) {
      if (!isLoader(component)) continue
      await whenIdle()
      if (stopped() || navigator.onLine === false) return
      try {
        await component()
      } catch {
        // Opening the page says what failed.
      }
    }
  }
}
