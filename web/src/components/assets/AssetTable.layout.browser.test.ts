// The list's layout with the app's style sheet: the columns follow the width the list is given.
import '@/components/app.css'
import { afterEach, expect, it } from 'vitest'
import { page } from 'vitest/browser'
import { mount, type VueWrapper } from '@vue/test-utils'
import AssetTable from './AssetTable.vue'
import { freshHarness, sample, tags } from './test-harness'

let wrapper: VueWrapper | undefined
let box: HTMLElement | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  box?.remove()
})

const layout = () => document.querySelector('[data-testid="asset-table"]')!.getAttribute('data-layout')

it('is stacked in a wide window where a table would squeeze the title, and the chips keep to the title column', async () => {
  await page.viewport(1100, 700)
  box = document.body.appendChild(document.createElement('div'))
  box.style.width = '490px'
  const harness = freshHarness()
  const record = sample('a', { title: 'Drill_Melody_Fsm_142', tags: tags(7).map((tag) => ({ ...tag, name: `Synthwave ${tag.id}` })) })
  wrapper = mount(AssetTable, { props: { assets: [record] }, attachTo: box, global: { plugins: [harness.pinia, harness.router] } })
  await expect.poll(layout).toBe('stacked')

  box.style.width = '720px'
  await expect.poll(layout).toBe('table')
  const row = document.querySelector<HTMLElement>('[data-asset-item="a"]')!
  const title = row.querySelector<HTMLElement>('a')!
  expect(title.scrollWidth).toBeLessThanOrEqual(title.clientWidth)
  const cell = title.closest('td')!.getBoundingClientRect()
  const chips = row.querySelector<HTMLElement>('[data-testid="tags"]')!
  const shown = [...chips.children].filter((chip) => chip.getBoundingClientRect().top < chips.getBoundingClientRect().bottom)
  expect(shown.length).toBeGreaterThan(0)
  for (const chip of shown) expect(chip.getBoundingClientRect().right).toBeLessThanOrEqual(cell.right)
  // One line of chips: the row stays as high as its title block.
  expect(chips.getBoundingClientRect().height).toBeLessThanOrEqual(20)
})

it('is a table without the waveform where the title fits but the waveform does not', async () => {
  await page.viewport(880, 700)
  box = document.body.appendChild(document.createElement('div'))
  box.style.width = '570px'
  const harness = freshHarness()
  wrapper = mount(AssetTable, { props: { assets: [sample('a', { title: 'Очень длинное название сэмпла' })] }, attachTo: box, global: { plugins: [harness.pinia, harness.router] } })
  const headers = () => [...document.querySelectorAll('[data-testid="asset-table"] th .sr-only')].map((header) => header.textContent)
  // Once the list's width is known: the table's columns, the waveform's left out.
  await expect.poll(headers).toEqual(['Обложка', 'Название', 'Длительность', 'Тональность', 'Действия'])
  expect(layout()).toBe('table')
})
