import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import DesktopUpdateOverlay from './DesktopUpdateOverlay.vue'
import type { UpdateHandle } from '@/platform/updater'

vi.mock('lottie-web', () => ({ default: { loadAnimation: vi.fn(() => ({ destroy: vi.fn() })) } }))

const handle = (over: Partial<UpdateHandle> = {}): UpdateHandle => ({
  available: true,
  version: '0.2.0',
  currentVersion: '0.1.0',
  date: '2026-01-01T00:00:00Z',
  body: 'Быстрее поиск',
  rawJson: {},
  rid: 7,
  ...over,
})

type Answer = (args?: Record<string, unknown>) => Promise<unknown>

/** A shell whose answers the test sets per operation; each call is recorded. */
function fakeShell(answers: Record<string, Answer | Answer[]>) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = []
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args])
    const answer = answers[cmd]
    if (!answer) throw `Command ${cmd} not found`
    const next = Array.isArray(answer) ? (answer.length > 1 ? answer.shift()! : answer[0]!) : answer
    return next(args)
  })
  window.__TARVEL_BRIDGE__ = { invoke }
  return { calls, commands: () => calls.map(([cmd]) => cmd) }
}

const ok = (value: unknown): Answer => async () => value
const fail = (reason: unknown): Answer => async () => Promise.reject(reason)

async function mountOverlay() {
  const wrapper = mount(DesktopUpdateOverlay)
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  delete window.__TARVEL_BRIDGE__
  vi.restoreAllMocks()
})

describe('the first check', () => {
  it('offers the version with its notes', async () => {
    fakeShell({ 'plugin:updater|check': ok(handle()) })
    const wrapper = await mountOverlay()
    expect(wrapper.get('[data-testid=update-notice]').text()).toContain('Доступна новая версия 0.2.0')
    expect(wrapper.get('[data-testid=update-notes]').text()).toBe('Быстрее поиск')
    expect(wrapper.find('[data-testid=update-error]').exists()).toBe(false)
  })

  it.each([['empty', ''], ['absent', null]])('shows no notes line when the notes are %s', async (_, body) => {
    fakeShell({ 'plugin:updater|check': ok(handle({ body })) })
    const wrapper = await mountOverlay()
    expect(wrapper.get('[data-testid=update-version]').text()).toBe('0.2.0')
    expect(wrapper.find('[data-testid=update-notes]').exists()).toBe(false)
  })

  it('shows nothing when the feed offers no newer version', async () => {
    const shell = fakeShell({ 'plugin:updater|check': ok(null) })
    const wrapper = await mountOverlay()
    expect(wrapper.find('[data-testid=update-notice]').exists()).toBe(false)
    expect(shell.commands()).toEqual(['plugin:updater|check'])
  })

  it('only warns on the console when the check fails', async () => {
    fakeShell({ 'plugin:updater|check': fail('fetch failed: Could not connect to server') })
    const wrapper = await mountOverlay()
    expect(wrapper.html()).not.toContain('update-notice')
    expect(console.warn).toHaveBeenCalledWith('[updater] check failed:', 'fetch failed: Could not connect to server')
  })
})

describe('the notice', () => {
  it('"Позже" hides it and asks nothing more', async () => {
    const shell = fakeShell({ 'plugin:updater|check': ok(handle()) })
    const wrapper = await mountOverlay()
    await wrapper.get('[data-testid=update-later]').trigger('click')
    expect(wrapper.find('[data-testid=update-notice]').exists()).toBe(false)
    expect(shell.commands()).toEqual(['plugin:updater|check'])
  })

  it('"Обновить" covers the window, checks again, installs that handle and restarts', async () => {
    let finishInstall!: () => void
    const shell = fakeShell({
      'plugin:updater|check': [ok(handle()), ok(handle({ rid: 9 }))],
      'plugin:updater|download_and_install': () => new Promise<null>((resolve) => (finishInstall = () => resolve(null))),
      'plugin:process|restart': () => new Promise(() => {}),
    })
    const wrapper = await mountOverlay()
    await wrapper.get('[data-testid=update-install]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid=update-notice]').exists()).toBe(false)
    expect(wrapper.get('[data-testid=update-installing]').text()).toBe('Устанавливаем обновление…')
    expect(shell.calls[2]).toEqual(['plugin:updater|download_and_install', { rid: 9 }])
    finishInstall()
    await flushPromises()
    expect(shell.commands()).toEqual(['plugin:updater|check', 'plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart'])
    expect(wrapper.find('[data-testid=update-installing]').exists()).toBe(true)
  })

  it('comes back without an error when the second check finds no update', async () => {
    const shell = fakeShell({ 'plugin:updater|check': [ok(handle()), ok(null)] })
    const wrapper = await mountOverlay()
    await wrapper.get('[data-testid=update-install]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid=update-installing]').exists()).toBe(false)
    expect(wrapper.find('[data-testid=update-notice]').exists()).toBe(true)
    expect(wrapper.find('[data-testid=update-error]').exists()).toBe(false)
    expect(shell.commands()).toEqual(['plugin:updater|check', 'plugin:updater|check'])
  })

  describe.each([
    ['the second check', { 'plugin:updater|check': [ok(handle()), fail('HTTP 500 Internal Server Error')] }, 'HTTP 500 Internal Server Error'],
    ['the download', { 'plugin:updater|download_and_install': fail('signature verification failed: the package was not signed by the update key') }, 'signature verification failed: the package was not signed by the update key'],
    ['the restart', { 'plugin:process|restart': fail(new Error('restart refused')) }, 'Error: restart refused'],
  ])('when %s fails', (_, failing, shown) => {
    it('shows the error in the notice, and "Обновить" starts over with a new check', async () => {
      const shell = fakeShell({
        'plugin:updater|check': ok(handle()),
        'plugin:updater|download_and_install': ok(null),
        'plugin:process|restart': ok(null),
        ...failing,
      })
      const wrapper = await mountOverlay()
      await wrapper.get('[data-testid=update-install]').trigger('click')
      await flushPromises()
      expect(wrapper.find('[data-testid=update-installing]').exists()).toBe(false)
      expect(wrapper.get('[data-testid=update-error]').text()).toBe(shown)
      expect(wrapper.get('[data-testid=update-error]').classes()).toContain('text-red-400')

      const before = shell.calls.length
      await wrapper.get('[data-testid=update-install]').trigger('click')
      expect(shell.commands()[before]).toBe('plugin:updater|check')
      expect(wrapper.find('[data-testid=update-error]').exists()).toBe(false)
    })
  })
})
