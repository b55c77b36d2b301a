import type { Router, RouteRecordNormalized, RouteRecordRaw } from 'vue-router'
import { whenIdle } from './idle'

type Loader = () => Promise<unknown>

// A page given as a function that loads its file, as the router tells one from a component.
const isLoader = (component: unknown): component is Loader =>
  typeof component === 'function' && !('displayName' in component) && !('props' in component) && !('__vccOpts' in component)

/**
 * Loads the files of the pages of `routes`, one each time the browser is idle, so that opening one
 * of them later waits for no file to come and run. It stops once `stopped()` holds (the user left
 * the area). A file that fails to come is passed over: the page's own opening says why.
 */
export async function warmPages(routes: readonly (RouteRecordRaw | RouteRecordNormalized)[], stopped: () => boolean): Promise<void> {
  for (const route of routes) {
    const components = 'components' in route && route.components ? Object.values(route.components) : 'component' in route ? [route.component] : []
    for (const component of components) {
      if (!isLoader(component)) continue
      await whenIdle()
      if (stopped()) return
      await component().catch(() => undefined)
    }
  }
}

/**
 * The area at `path` (the record with the pages under it, not a child of an empty path that
 * redirects from the same address) and the pages under it.
 */
export function areaPages(router: Router, path: string): (RouteRecordRaw | RouteRecordNormalized)[] {
  const area = router.getRoutes().find((record) => record.path === path && record.children.length > 0)
  return area ? [area, ...area.children] : []
}
