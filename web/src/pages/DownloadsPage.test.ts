// The downloads page in a browser: no queue and no folder to choose.
import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useDownloadStore } from '@/stores/download'
import DownloadsPage from './DownloadsPage.vue'

describe('downloads page in a browser', () => {
  it('shows "Не выбрана" and an empty list, and " Изменить " changes nothing', async () => {
    setActivePinia(createPinia())
    const wrapper = mount(DownloadsPage)
    const folder = () => wrapper.get('[data-testid="download-folder"]').text()
    expect(folder()).toBe('Не выбрана')
    expect(wrapper.get('[data-testid="download-empty"]').text()).toBe('Загрузок пока нет')
    await wrapper.get('[data-testid="pick-folder"]').trigger('click')
    await vi.waitFor(() => expect(useDownloadStore().downloadFolder).toBeNull())
    expect(folder()).toBe('Не выбрана')
    wrapper.unmount()
  })
})
