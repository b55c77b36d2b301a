// Test harness for the sample list and row: a router with the routes they open, and records.
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import type { DownloadItem } from '@/stores/download'
import type { SampleRecord, TagRecord } from '@/types/records'

const Blank = defineComponent({ render: () => h('div') })

export function makeRouter(): Router {
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'Home', component: Blank },
      { path: '/auth', name: 'Auth', component: Blank },
      { path: '/sample/:id', name: 'Sample', component: Blank },
      { path: '/sample-pack/:id', name: 'SamplePack', component: Blank },
    ],
  })
}

export function tags(count: number): TagRecord[] {
  return Array.from({ length: count }, (_, id) => ({ id: id + 1, name: `tag${id + 1}`, category: 'genre' }))
}

export function sample(id: string, extra: Partial<SampleRecord> = {}): SampleRecord {
  return {
    id,
    title: `Sample_${id}`,
    description: null,
    file_path: `samples/${id}.wav`,
    stream_url: null,
    duration_seconds: 12,
    waveform_peaks: null,
    bpm: 120,
    key: 'Am',
    sample_type: 'loop',
    tags: [],
    sample_pack: { id: 'p1', title: 'Pack One', cover_url: null },
    is_favorite: false,
    ...extra,
  }
}

export interface Harness {
  pinia: Pinia
  router: Router
}

export function freshHarness(): Harness {
  const pinia = createPinia()
  setActivePinia(pinia)
  return { pinia, router: makeRouter() }
}

export function mountWith<P extends Record<string, unknown>>(component: Component, props: P, harness: Harness) {
  return mount(component as never, { props: props as never, attachTo: document.body, global: { plugins: [harness.pinia, harness.router] } })
}

export const settle = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms))

/** A download-queue entry of sample "a" of pack "p1". */
export function queueItem(status: DownloadItem['status']): DownloadItem {
  return {
    id: 'p1-a',
    sampleId: 'a',
    packId: 'p1',
    packTitle: 'Pack One',
    title: 'Sample_a',
    filename: 'Sample_a.wav',
    status,
    progress: status === 'done' ? 100 : 0,
    addedAt: 1,
    ...(status === 'done' ? { savedPath: `/home/u/Downloads/Pack One/Sample_a.wav` } : {}),
  }
}
