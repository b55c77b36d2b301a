import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, type Component } from 'vue'
import { Sheet, SheetContent, SheetTitle } from '@/components/ui/sheet'
import { Dialog, DialogContent, DialogTitle } from '.'

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

describe('the close button of an overlay', () => {
  it.each([
    ['a dialog', Dialog, DialogContent, DialogTitle, 'dialog-close'],
    ['a sheet', Sheet, SheetContent, SheetTitle, 'sheet-close'],
  ] as [string, Component, Component, Component, string][])('of %s is announced in Russian', async (_, Root, Content, Title, slot) => {
    const Open = defineComponent({
      render: () => h(Root, { open: true }, () => h(Content, null, () => h(Title, null, () => 'Заголовок'))),
    })
    wrapper = mount(Open, { attachTo: document.body })
    await nextTick()
    const close = document.querySelector<HTMLElement>(`[data-slot="${slot}"]`)
    expect(close?.textContent?.trim()).toBe('Закрыть')
  })
})
