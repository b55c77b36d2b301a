import { expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import lottie from 'lottie-web'
import LoadingAnimation from './LoadingAnimation.vue'

it('plays the loading animation file, 100 x 100 at 60 fps for 72 frames, looping', async () => {
  const load = vi.spyOn(lottie, 'loadAnimation')
  const wrapper = mount(LoadingAnimation, { attachTo: document.body, attrs: { style: 'width:160px;height:160px' } })
  await expect.poll(() => wrapper.element.querySelector('svg'), { timeout: 5000 }).toBeTruthy()
  const animation = load.mock.results[0]?.value as ReturnType<typeof lottie.loadAnimation> | undefined
  expect(load).toHaveBeenCalledWith(expect.objectContaining({ path: '/animations/loading-lottie.json', loop: true }))
  expect(animation!.loop).toBe(true)
  expect(animation!.isPaused).toBe(false)
  expect(animation!.totalFrames).toBe(72)
  expect(animation!.frameRate).toBe(60)
  expect(wrapper.element.querySelector('svg')!.getAttribute('viewBox')).toBe('0 0 100 100')
  // The four shape layers draw: two stars, the note and the ring.
  expect(wrapper.element.querySelectorAll('svg g[clip-path] > g').length).toBeGreaterThanOrEqual(4)
  const destroy = vi.spyOn(animation!, 'destroy')
  wrapper.unmount()
  expect(destroy).toHaveBeenCalled()
})
