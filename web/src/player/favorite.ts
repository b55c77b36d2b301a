// The heart of a sample row and of the player bar: shows the new state at once, lets the stores
// that hold the sample send the request, and sends it itself for a sample no store holds.
import { computed, ref, watch } from 'vue'
import { useRouter } from 'vue-router'
import { apiClient } from '@/api'
import { useSampleStore } from '@/stores/sample'
import { useSessionStore } from '@/stores/session'
import type { SampleRecord } from '@/types/records'

export function useFavorite(sample: () => SampleRecord | null | undefined) {
  const session = useSessionStore()
  const samples = useSampleStore()
  const router = useRouter()
  // The state shown until another sample comes; a failed request does not revert it.
  const override = ref<boolean | null>(null)
  const isBusy = ref(false)

  watch(
    () => sample()?.id,
    () => {
      override.value = null
    },
  )

  const isFavorite = computed(() => override.value ?? sample()?.is_favorite ?? false)

  async function toggle(): Promise<void> {
    const record = sample()
    if (!record) return
    if (!session.loggedIn) {
      await router.push({ name: 'Auth' })
      return
    }
    const favourite = !isFavorite.value
    const id = record.id
    const held = [...session.favorites, ...session.downloads, ...samples.samples].some((copy) => copy.id === id)
    isBusy.value = true
    override.value = favourite
    try {
      await session.toggleFavorite(id)
      await samples.toggleFavorite(id)
      if (!held) {
        const options = { params: { path: { sample_id: id } } }
        const path = '/api/v1/samples/{sample_id}/favorite' as const
        if (favourite) await apiClient.POST(path, options)
        else await apiClient.DELETE(path, options)
      }
    } catch (cause) {
      console.error('[favorite] request failed', cause)
    } finally {
      isBusy.value = false
    }
  }

  return { isFavorite, isBusy, toggle }
}
