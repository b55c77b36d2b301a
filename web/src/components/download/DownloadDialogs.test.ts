import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useSampleStore, type DownloadRefusal } from '@/stores/sample'
import DownloadDialogs from './DownloadDialogs.vue'

// Generous limit: the module reloads take a while on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

let wrapper: VueWrapper | undefined
let router: ReturnType<typeof createRouter>

async function render() {
  const pinia = createPinia()
  setActivePinia(pinia)
  router = createRouter({
    history: createMemoryHistory(),
    routes: ['/', '/profile', '/legal/terms', '/legal/disclaimer'].map((path) => ({ path, name: path === '/profile' ? 'Profile' : path, component: {} })),
  })
  await router.push('/')
  wrapper = mount(DownloadDialogs, { global: { plugins: [pinia, router] }, attachTo: document.body })
  const store = useSampleStore()
  for (const action of ['acceptDownloadDisclaimer', 'retryDownloadAfterGate', 'downloadAndDrag'] as const) {
    vi.spyOn(store, action).mockImplementation((async () => {}) as never)
  }
  await flushPromises()
  return store
}

const dialog = (testId: string) => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`)
const buttons = (testId: string) => [...(dialog(testId)?.querySelectorAll('button:not([data-slot="dialog-close"])') ?? [])].map((button) => button.textContent?.trim())
function click(testId: string, label: string) {
  const button = [...dialog(testId)!.querySelectorAll('button')].find((candidate) => candidate.textContent?.trim() === label)
  button!.click()
}
async function pressEscape() {
  document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
  await flushPromises()
}

beforeEach(() => {
  pageLoads = []
  // Links in dialogs would load another page.
  document.addEventListener('click', preventNavigation)
})

afterEach(() => {
  wrapper?.unmount()
  document.removeEventListener('click', preventNavigation)
  vi.restoreAllMocks()
})

// Links that the app did not take itself, which would have loaded the whole page anew.
let pageLoads: string[] = []

function preventNavigation(event: Event) {
  const link = (event.target as Element).closest('a')
  if (!link) return
  if (!event.defaultPrevented) pageLoads.push(link.getAttribute('href') ?? '')
  event.preventDefault()
}

describe('download disclaimer dialog', () => {
  it('links the terms and the disclaimer and downloads on "Понятно, скачать"', async () => {
    const store = await render()
    expect(dialog('download-disclaimer')).toBeNull()
    store.requestDownload('s1', 'Kick')
    await flushPromises()
    const shown = dialog('download-disclaimer')!
    expect(shown.textContent).toContain('Перед скачиванием')
    expect(shown.textContent?.replace(/\s+/g, ' ')).toContain(
      'Нажимая кнопку Скачать, вы подтверждаете согласие с нашим Пользовательским соглашением и принимаете Отказ от ответственности. Сервис не несёт ответственности за содержимое архива.',
    )
    expect([...shown.querySelectorAll('a')].map((link) => [link.textContent, link.getAttribute('href')])).toEqual([
      ['Пользовательским соглашением', '/legal/terms'],
      ['Отказ от ответственности', '/legal/disclaimer'],
    ])
    click('download-disclaimer', 'Понятно, скачать')
    expect(store.acceptDownloadDisclaimer).toHaveBeenCalledTimes(1)
  })

  it.each([0, 1])('link %i opens its page inside the app, without loading the page anew', async (index) => {
    const store = await render()
    store.requestDownload('s1', 'Kick')
    await flushPromises()
    const link = dialog('download-disclaimer')!.querySelectorAll('a')[index]!
    const target = link.getAttribute('href')
    link.click()
    await flushPromises()
    expect(router.currentRoute.value.path).toBe(target)
    expect(pageLoads).toEqual([])
    expect(store.showDownloadDisclaimer).toBe(false)
  })

  it.each([
    ['following the terms link', () => dialog('download-disclaimer')!.querySelector('a')!.click()],
    ['Escape', pressEscape],
  ])('drops the download on %s', async (_case, close) => {
    const store = await render()
    store.requestDownload('s1', 'Kick')
    await flushPromises()
    await close()
    await flushPromises()
    expect(store.showDownloadDisclaimer).toBe(false)
    expect(store.pendingDownload).toBeNull()
    expect(store.acceptDownloadDisclaimer).not.toHaveBeenCalled()
  })
})

describe('download refusal dialog', () => {
  it.each<[string, DownloadRefusal, string, string[]]>([
    ['telegram_not_linked', { code: 'telegram_not_linked', link: '/profile' }, 'Чтобы скачать этот пак, привяжите аккаунт Telegram.', ['Привязать Telegram']],
    ['subscription_required', { code: 'subscription_required', channel_link: 'https://t.me/x' }, 'Подпишитесь на канал автора, чтобы скачать.', ['Открыть канал', 'Скачать снова']],
    ['subscription_required without a channel', { code: 'subscription_required' }, 'Подпишитесь на канал автора, чтобы скачать.', ['Закрыть']],
    ['bot_not_channel_admin', { code: 'bot_not_channel_admin' }, 'Проверка подписки сейчас недоступна', ['Понятно']],
    ['unknown', { code: 'unknown' }, 'Скачивание недоступно.', ['Закрыть']],
  ])('for %s shows its text and buttons', async (_case, refusal, text, labels) => {
    const store = await render()
    store.downloadGateError = refusal
    await flushPromises()
    expect(dialog('download-refusal')!.textContent).toContain('Скачивание недоступно')
    expect(dialog('download-refusal-text')!.textContent).toContain(text)
    expect(buttons('download-refusal')).toEqual(labels)
  })

  it('opens the channel and stays, retries, links Telegram and closes, and closes on Escape without a retry', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const store = await render()
    store.downloadGateError = { code: 'subscription_required', channel_link: 'https://t.me/x' }
    store.pendingDownloadAfterGate = { sampleId: 's1' }
    await flushPromises()
    click('download-refusal', 'Открыть канал')
    await flushPromises()
    expect(open).toHaveBeenCalledWith('https://t.me/x', '_blank', 'noopener,noreferrer')
    expect(dialog('download-refusal')).not.toBeNull()
    click('download-refusal', 'Скачать снова')
    expect(store.retryDownloadAfterGate).toHaveBeenCalledTimes(1)

    await pressEscape()
    expect(store.downloadGateError).toBeNull()
    expect(store.pendingDownloadAfterGate).toBeNull()

    store.downloadGateError = { code: 'telegram_not_linked', link: '/profile' }
    await flushPromises()
    click('download-refusal', 'Привязать Telegram')
    await flushPromises()
    expect(open).toHaveBeenLastCalledWith(`${window.location.origin}/profile`, '_blank', 'noopener,noreferrer')
    expect(store.downloadGateError).toBeNull()
  })
})

describe('sample-not-downloaded dialog', () => {
  it('downloads on "Ок" and is dismissed on Escape', async () => {
    const store = await render()
    store.showDragRequiresDownloadDialog('s1')
    await flushPromises()
    expect(dialog('drag-requires-download')!.textContent).toContain('Семпл не скачан')
    expect(dialog('drag-requires-download')!.textContent).toContain('Чтобы перетащить семпл в DAW, нужно сначала скачать его. Нажмите «Скачать» - загрузка начнётся автоматически.')
    click('drag-requires-download', 'Ок')
    expect(store.downloadAndDrag).toHaveBeenCalledTimes(1)
    await pressEscape()
    expect(store.showDragRequiresDownload).toBe(false)
    expect(store.pendingDragSampleId).toBeNull()
  })
})
