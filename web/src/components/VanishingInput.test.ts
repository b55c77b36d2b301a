import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import VanishingInput from './VanishingInput.vue'

let wrapper: VueWrapper | undefined

function mountInput(props: Record<string, unknown> = {}) {
  wrapper = mount(VanishingInput, {
    // The focus on mounting comes after the first frame; these tests give the focus themselves.
    props: { placeholders: ['Поиск...', 'Название или тег...', 'Третий'], focusOnMount: false, ...props },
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
  vi.restoreAllMocks()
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

  it('stands still while the window is in the background and rotates again once focused', async () => {
    mountInput()
    await vi.advanceTimersByTimeAsync(1000)
    window.dispatchEvent(new Event('blur'))
    await vi.advanceTimersByTimeAsync(4000)
    expect(placeholder()).toBe('Поиск...')
    window.dispatchEvent(new Event('focus'))
    await vi.advanceTimersByTimeAsync(3000)
    expect(placeholder()).toBe('Название или тег...')
  })

  it('waits for the focus when the window has none at mount', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(false)
    mountInput()
    await vi.advanceTimersByTimeAsync(4000)
    expect(placeholder()).toBe('Поиск...')
    vi.mocked(document.hasFocus).mockReturnValue(true)
    window.dispatchEvent(new Event('focus'))
    await vi.advanceTimersByTimeAsync(3000)
    expect(placeholder()).toBe('Название или тег...')
  })

  // Left alone, the page stops drawing; the user's return starts six more turns.
  it.each([
    ['the field takes the focus', (field: HTMLInputElement) => (field.blur(), field.focus())],
    ['the user types and empties the field', (field: HTMLInputElement) => field.dispatchEvent(new Event('input'))],
    ['the window is focused again', () => window.dispatchEvent(new Event('focus'))],
    ['the page is shown again', () => (setVisibility('hidden'), setVisibility('visible'))],
  ])('rests on the first placeholder after six turns and turns again when %s', async (_, comeBack) => {
    const input = mountInput()
    const seen: string[] = []
    for (let i = 0; i < 8; i++) {
      await vi.advanceTimersByTimeAsync(3000)
      seen.push(placeholder())
    }
    expect(seen).toEqual(['Название или тег...', 'Третий', 'Поиск...', 'Название или тег...', 'Третий', 'Поиск...', 'Поиск...', 'Поиск...'])
    expect(vi.getTimerCount()).toBe(0)
    comeBack(input.find('input').element as HTMLInputElement)
    await vi.advanceTimersByTimeAsync(3000)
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
