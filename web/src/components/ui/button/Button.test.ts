import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { Button } from '.'

const Icon = defineComponent({ render: () => h('svg', { class: 'size-4' }) })

describe('Button', () => {
  it.each([
    ['an icon of its own', () => [h(Icon), 'Скачать'], 'true'],
    ['text only', () => ['Скачать'], undefined],
    ['an icon inside another element', () => [h('span', [h(Icon)])], undefined],
  ])('with %s says whether it holds an icon', async (_, slot, marked) => {
    const wrapper = mount(Button, { slots: { default: slot } })
    await nextTick()
    expect(wrapper.attributes('data-icon')).toBe(marked)
  })

  it('follows an icon that comes and goes', async () => {
    const busy = ref(false)
    const wrapper = mount(defineComponent({ render: () => h(Button, null, () => [busy.value ? h(Icon) : null, 'Сохранить']) }))
    await nextTick()
    expect(wrapper.find('button').attributes('data-icon')).toBeUndefined()
    busy.value = true
    await nextTick()
    await nextTick()
    expect(wrapper.find('button').attributes('data-icon')).toBe('true')
    busy.value = false
    await nextTick()
    await nextTick()
    expect(wrapper.find('button').attributes('data-icon')).toBeUndefined()
  })
})
