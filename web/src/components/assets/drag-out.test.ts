// In a browser the rows ignore presses for dragging: no drag, no ghost, no download-first dialog.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { effectScope } from 'vue'
import { useSampleStore } from '@/stores/sample'
import { DRAG_HOLD_MS, useDragOut } from './drag-out'
import { sample } from './test-harness'

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('drag-out in a browser', () => {
  it.each([true, false])('starts nothing on a press and a long move (downloaded %s)', (downloaded) => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    const fetch = vi.fn()
    vi.stubGlobal('fetch', fetch)
    const scope = effectScope()
    const drag = scope.run(() => useDragOut({ sample: () => sample('a'), isDownloaded: () => downloaded }))!
    const at = (x: number) => ({ clientX: x, clientY: 10, button: 0, buttons: 1, bubbles: true, cancelable: true })
    drag.onPointerDown(new PointerEvent('pointerdown', at(10)))
    const move = new PointerEvent('pointermove', at(200))
    drag.onPointerMove(move)
    vi.advanceTimersByTime(DRAG_HOLD_MS * 2)

    expect(move.defaultPrevented).toBe(false)
    expect(drag.isDragging.value).toBe(false)
    expect(document.querySelector('[data-drag-ghost]')).toBeNull()
    expect(useSampleStore().showDragRequiresDownload).toBe(false)
    expect(fetch).not.toHaveBeenCalled()
    scope.stop()
  })
})
