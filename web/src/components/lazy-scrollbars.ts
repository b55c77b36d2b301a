// The scroll-bar library's composable as its Vue binding offers it, with the library itself loaded
// only once the browser is idle, so that it never stands between a page's start and its first
// content; the content scrolls natively until then.
import { onUnmounted, toValue, watch, type MaybeRefOrGetter } from 'vue'
import type { InitializationTarget, OverlayScrollbars, PartialOptions } from 'overlayscrollbars'
import { whenIdle } from '@/lib/idle'

/** Answers the set-up of the bars on a target (done when idle) and their instance, null until then. */
export function useOverlayScrollbars(params: {
  options: MaybeRefOrGetter<PartialOptions>
}): [(target: InitializationTarget) => void, () => OverlayScrollbars | null] {
  let instance: OverlayScrollbars | null = null
  let unmounted = false
  watch(() => toValue(params.options), (options) => instance?.options(options, true), { deep: true })
  onUnmounted(() => {
    unmounted = true
    instance?.destroy()
    instance = null
  })
  const initialize = (target: InitializationTarget) => {
    void whenIdle()
      .then(() => import('overlayscrollbars'))
      // The library's code is taken in and the bars are set up in idle times of their own, so
      // neither lengthens the other's task.
      .then((library) => whenIdle().then(() => library))
      .then(({ OverlayScrollbars }) => {
        if (!unmounted) instance = OverlayScrollbars(target, toValue(params.options))
      })
      // Without the library the content keeps its native scroll bars.
      .catch(() => {})
  }
  return [initialize, () => instance]
}
