import { afterEach, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '.'

let wrapper: VueWrapper | undefined
afterEach(() => wrapper?.unmount())

// A page with a button of its own and a menu: what the open menu leaves to screen readers.
const Page = defineComponent({
  props: { modal: { type: Boolean, default: undefined } },
  setup: (props) => () =>
    h('div', [
      h('button', { type: 'button' }, 'Elsewhere'),
      h(DropdownMenu, { defaultOpen: true, ...(props.modal === undefined ? {} : { modal: props.modal }) }, () => [
        h(DropdownMenuTrigger, () => 'Menu'),
        h(DropdownMenuContent, () => [h(DropdownMenuItem, () => 'Item')]),
      ]),
    ]),
})

const focusableUnderHidden = () =>
  [...document.querySelectorAll('[aria-hidden="true"]')].flatMap((hidden) => [...hidden.querySelectorAll('button, a[href], input, [tabindex]:not([tabindex="-1"])')])

it.each([
  { when: 'by default', modal: undefined, hidden: 0 },
  { when: 'asked to be modal', modal: true, hidden: 2 },
])('an open menu $when leaves $hidden focusable elements of the page under aria-hidden', async ({ modal, hidden }) => {
  wrapper = mount(Page, { props: { modal }, attachTo: document.body })
  await expect.poll(() => document.querySelector('[role="menu"]')).not.toBeNull()
  await nextTick()
  expect(focusableUnderHidden()).toHaveLength(hidden)
})
