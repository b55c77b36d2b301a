// The heart of a sample row and of the player bar: shows the new state at once and sends the one
// request; every copy of the sample the stores hold follows the service's word. A change the
// service refused or never answered goes back, and the producer is told.
import { computed, ref, watch } from 'vue'
import { useRouter } from 'vue-router'
import { apiClient } from '@/api'
import { currentSession } from '@/api/tokens'
import { useAdminToast } from '@/components/admin/toast'
import { useSampleStore } from '@/stores/sample'
import { useSessionStore } from '@/stores/session'
import type { SampleRecord } from '@/types/records'

export const FAVORITE_ADD_FAILED = 'Не удалось добавить в избранное'
export const FAVORITE_REMOVE_FAILED = 'Не удалось убрать из избранного'

// Answers whether the service took the change; a call that got no answer did not.
async function sendFavorite(sampleId: string, favourite: boolean): Promise<boolean> {
  const path = '/api/v1/samples/{sample_id}/favorite' as const
  const options = { params: { path: { sample_id: sampleId } } }
  try {
    const { error } = favourite ? await apiClient.POST(path, options) : await apiClient.DELETE(path, options)
    return error === undefined
  } catch {
    return false
  }
}

export function useFavorite(sample: () => SampleRecord | null | undefined) {
  const session = useSessionStore()
  const samples = useSampleStore()
  const router = useRouter()
  // The state shown until another sample comes: the asked one, or the old one again after a refusal.
  const override = ref<boolean | null>(null)
  const isBusy = ref(false)

  // Another sample, or another user, shows its own heart.
  watch([() => sample()?.id, currentSession], () => {
    override.value = null
  })

  const isFavorite = computed(() => override.value ?? sample()?.is_favorite ?? false)

  async function toggle(): Promise<void> {
    const record = sample()
    if (!record || isBusy.value) return
    if (!session.loggedIn) {
      await router.push({ name: 'Auth' })
      return
    }
    const favourite = !isFavorite.value
    const id = record.id
    const asked = currentSession.value
    isBusy.value = true
    override.value = favourite
    const taken = await sendFavorite(id, favourite)
    isBusy.value = false
    // Another user since: their hearts are theirs to show.
    if (currentSession.value !== asked) {
      override.value = null
      return
    }
    if (taken) {
      record.is_favorite = favourite
      session.markFavorite(id, favourite)
      samples.markFavorite(id, favourite)
      return
    }
    if (sample()?.id === id) override.value = !favourite
    useAdminToast().toast(favourite ? FAVORITE_ADD_FAILED : FAVORITE_REMOVE_FAILED, 'err')
  }

  return { isFavorite, isBusy, toggle }
}
