import { afterEach, describe, expect, it, vi } from 'vitest'
import { userEvent } from 'vitest/browser'
import { nextTick } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import VanishingInput from './VanishingInput.vue'

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
})

function mountInput(text: string, onSubmit?: () => void) {
  wrapper = mount(VanishingInput, {
    props: { placeholders: ['Поиск...'], clearOnSubmit: false, modelValue: text, onSubmit },
    attachTo: document.body,
  })
  return wrapper
}

/** Bound both ways, as every page binds it. */
function mountBound(text: string, focusOnMount = true) {
  const bound: VueWrapper = mount(VanishingInput, {
    props: {
      placeholders: ['Поиск...'],
      focusOnMount,
      clearOnSubmit: false,
      modelValue: text,
      'onUpdate:modelValue': (value: string) => bound.setProps({ modelValue: value }),
    },
    attachTo: document.body,
  })
  wrapper = bound
  return bound
}

const sweeping = (canvas: HTMLCanvasElement) => canvas.className.includes('opacity-100')

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve))

/** The canvas's pixels of the left and right half of the drawn text's extent. */
function halves(canvas: HTMLCanvasElement, split: number) {
  const context = canvas.getContext('2d')!
  const { width, height } = canvas
  const pixels = context.getImageData(0, 0, width, height).data
  const left: number[] = []
  const right: number[] = []
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) (x < split ? left : right).push(pixels[(y * width + x) * 4 + 3]!)
  return { left: left.join(), right: right.join() }
}

function litExtent(canvas: HTMLCanvasElement): [number, number] {
  const pixels = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data
  let min = Infinity
  let max = -1
  for (let i = 0; i < pixels.length; i += 4) {
    if (pixels[i]! && pixels[i + 1]! && pixels[i + 2]!) {
      const x = (i / 4) % canvas.width
      min = Math.min(min, x)
      max = Math.max(max, x)
    }
  }
  return [min, max]
}

it('sweeps the submitted text away from right to left, keeps it and takes the focus back', async () => {
  // The search goes first: when the text is handed over, no particle has been taken yet.
  let drawnAtSubmit: [number, number] | undefined
  const input = mountInput('kick drum loop', () => (drawnAtSubmit = litExtent(canvas)))
  const canvas = input.find('canvas').element
  const field = input.find('input').element as HTMLInputElement
  ;(input.find('form').element as HTMLFormElement).requestSubmit()
  expect(input.emitted('submit')).toEqual([['kick drum loop']])
  expect(drawnAtSubmit).toEqual([Infinity, -1])
  // The sweep starts in the next frame, the text showing until then.
  await nextTick()
  expect(sweeping(canvas)).toBe(false)
  expect(field.className).not.toContain('text-transparent')
  await vi.waitFor(() => expect(sweeping(canvas)).toBe(true))

  // The text is drawn twice the input's size, from x 16, and shown over the input while it runs.
  const [left, right] = litExtent(canvas)
  expect(left).toBeGreaterThanOrEqual(16)
  expect(left).toBeLessThan(24)
  expect(right - left).toBeGreaterThan(100)
  const split = Math.round((left + right) / 2)
  const start = halves(canvas, split)
  expect(field.className).toContain('text-transparent')
  // The field stays usable and focused while its text is swept away.
  expect(field.disabled).toBe(false)
  expect(document.activeElement).toBe(field)

  // While the line is in the right half, the left half stays as drawn and the right half moves.
  // Reading the canvas is costly, so it stops once the sweep has been seen.
  let sawSweep = false
  while (sweeping(canvas)) {
    await nextFrame()
    if (!sawSweep) {
      const now = halves(canvas, split)
      if (now.left === start.left && now.right !== start.right) sawSweep = true
    }
    await nextTick()
  }
  expect(sawSweep).toBe(true)
  expect(litExtent(canvas)[1]).toBe(-1)
  expect(canvas.className).toContain('opacity-0')
  expect(field.value).toBe('kick drum loop')
  await expect.poll(() => document.activeElement).toBe(field)
})

it('a double click on the arrow submits once', async () => {
  const input = mountInput('snare')
  await userEvent.dblClick(input.find('button[type=submit]').element)
  expect(input.emitted('submit')).toEqual([['snare']])
})

it('text of blanks only is handed over and ends the animation at once', async () => {
  const input = mountInput('   ')
  ;(input.find('form').element as HTMLFormElement).requestSubmit()
  expect(input.emitted('submit')).toEqual([['   ']])
  expect(sweeping(input.find('canvas').element)).toBe(false)
})

it('keeps the text typed right after Enter in the field, which keeps the focus', async () => {
  // The sweep's first frame comes and no other, so it is still running when the next keys arrive.
  const realFrame = window.requestAnimationFrame.bind(window)
  let frames = 0
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => (frames++ === 0 ? realFrame(callback) : 1))
  vi.stubGlobal('cancelAnimationFrame', () => {})
  // The field is focused here, so the one frame is the sweep's, not the focus's on mounting.
  const input = mountBound('', false)
  const field = input.find('input').element as HTMLInputElement
  const canvas = input.find('canvas').element
  field.focus()
  await userEvent.keyboard('hat{Enter}')
  expect(input.emitted('submit')).toEqual([['hat']])
  await expect.poll(() => sweeping(canvas)).toBe(true)
  await userEvent.keyboard(' open')
  await expect.poll(() => field.value).toBe('hat open')
  expect(document.activeElement).toBe(field)
  // Typing on ended the sweep, so the text shows again.
  await expect.poll(() => sweeping(canvas)).toBe(false)
  expect(field.className).not.toContain('text-transparent')
  expect(input.emitted('change')!.at(-1)).toEqual([{ target: { value: 'hat open' } }])
})

describe('the focus after the sweep', () => {
  // Only the field's own timer is held back; the sweep's frames run as they do.
  const holdTimers = () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  afterEach(() => {
    vi.useRealTimers()
    document.querySelectorAll('[data-elsewhere]').forEach((element) => element.remove())
  })

  it.each([
    { name: 'a row of the results', moveTo: 'elsewhere', ends: 'elsewhere' },
    { name: 'nothing', moveTo: 'nothing', ends: 'field' },
    { name: 'the field', moveTo: 'field', ends: 'field' },
  ] as const)('comes back to the field only from $name', async ({ moveTo, ends }) => {
    holdTimers()
    const elsewhere = document.body.appendChild(document.createElement('div'))
    elsewhere.tabIndex = 0
    elsewhere.dataset.elsewhere = ''
    // Blanks draw nothing: the sweep ends in its first frame and the field's timer starts.
    const input = mountInput('   ')
    const field = input.find('input').element as HTMLInputElement
    ;(input.find('form').element as HTMLFormElement).requestSubmit()
    if (moveTo === 'elsewhere') elsewhere.focus()
    else if (moveTo === 'nothing') field.blur()
    await vi.waitFor(() => expect(vi.getTimerCount()).toBe(1))
    await vi.advanceTimersByTimeAsync(100)
    expect(vi.getTimerCount()).toBe(0)
    expect(document.activeElement).toBe(ends === 'field' ? field : elsewhere)
  })

  it.each([
    { focusOnMount: true, takes: true },
    { focusOnMount: false, takes: false },
  ])('on mounting with focusOnMount $focusOnMount takes the focus: $takes', async ({ focusOnMount, takes }) => {
    const elsewhere = document.body.appendChild(document.createElement('button'))
    elsewhere.dataset.elsewhere = ''
    elsewhere.focus()
    wrapper = mount(VanishingInput, { props: { placeholders: ['Поиск...'], focusOnMount }, attachTo: document.body })
    // It is taken after the first frame: two frames and a task later it has been, or never is.
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
    await frame()
    await frame()
    await new Promise((resolve) => setTimeout(resolve))
    expect(document.activeElement === wrapper.find('input').element).toBe(takes)
  })
})
