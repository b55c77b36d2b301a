import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import VanishingInput from './VanishingInput.vue'

let wrapper: VueWrapper | undefined

function mountInput(props: Record<string, unknown> = {}) {
  wrapper = mount(VanishingInput, {
    props: { placeholders: ['Поиск...', 'Название или тег...', 'Третий'], ...props },
    attachTo: document.body,
  })
  return wrapper
}

function setVisibility(state: 'hidden' | 'visible') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
  document.dispatchEvent(new Event('visibilitychange'))
}

const placeholder = () => wrapper!.find('[data-placeholder]').text()

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  setVisibility('visible')
})

describe('placeholder rotation', () => {
  it('shows the next placeholder every 3 s and starts over after the last', async () => {
    mountInput()
    const seen = [placeholder()]
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(3000)
      seen.push(placeholder())
    }
    expect(seen).toEqual(['Поиск...', 'Название или тег...', 'Третий', 'Поиск...'])
  })

  it('stands still while the page is hidden and rotates again once shown', async () => {
    mountInput()
    await vi.advanceTimersByTimeAsync(1000)
    setVisibility('hidden')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(placeholder()).toBe('Поиск...')
    setVisibility('visible')
    await vi.advanceTimersByTimeAsync(2999)
    expect(placeholder()).toBe('Поиск...')
    await vi.advanceTimersByTimeAsync(1)
    expect(placeholder()).toBe('Название или тег...')
  })

  it('hides the placeholder while there is text', async () => {
    const input = mountInput({ modelValue: 'kick' })
    expect(input.find('[data-placeholder]').exists()).toBe(false)
  })
})

describe('submit', () => {
  it('an empty field cannot be submitted', async () => {
    const input = mountInput({ modelValue: '' })
    expect(input.find('button[type=submit]').attributes('disabled')).toBeDefined()
    await input.find('form').trigger('submit')
    expect(input.emitted('submit')).toBeUndefined()
  })

  // happy-dom's canvas has no drawing context: no particles, the sweep ends at once.
  it('without a drawing context hands the text over, keeps it and takes the focus 100 ms later', async () => {
    const input = mountInput({ modelValue: 'kick', clearOnSubmit: false })
    const field = input.find('input').element as HTMLInputElement
    field.blur()
    await input.find('form').trigger('submit')
    expect(input.emitted('submit')).toEqual([['kick']])
    expect(field.value).toBe('kick')
    await vi.advanceTimersByTimeAsync(99)
    expect(document.activeElement).not.toBe(field)
    await vi.advanceTimersByTimeAsync(1)
    expect(document.activeElement).toBe(field)
  })

  it('empties the text at the end when asked to', async () => {
    const input = mountInput({ modelValue: 'kick', 'onUpdate:modelValue': (value: string) => input.setProps({ modelValue: value }) })
    await input.find('form').trigger('submit')
    expect(input.emitted('update:modelValue')).toEqual([['']])
  })

  it('reports every change of the text', async () => {
    const input = mountInput({ modelValue: '' })
    await input.find('input').setValue('ki')
    await input.setProps({ modelValue: 'set by the page' })
    expect(input.emitted('change')).toEqual([[{ target: { value: 'ki' } }], [{ target: { value: 'set by the page' } }]])
  })
})
