// The two wizards' own calls. The artist's wizard takes the service's answers on trust and shows
// no failures; the administration's checks every answer and reports each outcome in a toast.
import { apiClient } from '@/api'
import { errorDetailText } from '@/api/error-text'
import { answered } from '@/components/admin/call'
import { useAdminToast } from '@/components/admin/toast'
import { ADMIN_UPLOAD_WIZARD, ARTIST_UPLOAD_WIZARD } from '@/upload'
import type { NewPackFields, PackTag, WizardFlavour } from './pack-wizard'

/** How many tags of the public list the artist's search looks through, and shows without a query. */
export const ARTIST_TAG_POOL = 30
export const ARTIST_TAG_DEFAULT_RESULTS = 20
export const ADMIN_TAG_SEARCH_LIMIT = 30
export const ADMIN_SAMPLE_TAG_SEARCH_LIMIT = 20

const asPackTag = ({ id, name, category }: PackTag): PackTag => ({ id, name, category })

function createdPackId(data: { id?: unknown } | undefined, error: unknown, fallback: string): string {
  if (error !== undefined || typeof data?.id !== 'string') throw new Error(errorDetailText(error, fallback))
  return data.id
}

/** The artist's search: the first tags of the public list, filtered here by name. */
export function filterArtistTags(tags: readonly PackTag[], query: string): PackTag[] {
  const needle = query.trim().toLowerCase()
  if (needle === '') return tags.slice(0, ARTIST_TAG_DEFAULT_RESULTS)
  return tags.filter((tag) => tag.name.toLowerCase().includes(needle))
}

export const ARTIST_WIZARD_FLAVOUR: WizardFlavour = {
  pipeline: ARTIST_UPLOAD_WIZARD,
  async createPack(fields: NewPackFields) {
    const { data, error } = await apiClient.POST('/api/v1/me/packs', { body: fields })
    return createdPackId(data, error, 'Ошибка создания пака')
  },
  async searchTags(query) {
    const { data } = await apiClient.GET('/api/v1/tags', { params: { query: { limit: ARTIST_TAG_POOL } } })
    return filterArtistTags((data?.items ?? []).map(asPackTag), query)
  },
  async addTag(packId, tag) {
    await apiClient.POST('/api/v1/me/packs/{pack_id}/tags/{tag_id}', { params: { path: { pack_id: packId, tag_id: tag.id } } })
    return true
  },
  async removeTag(packId, tag) {
    await apiClient.DELETE('/api/v1/me/packs/{pack_id}/tags/{tag_id}', { params: { path: { pack_id: packId, tag_id: tag.id } } })
    return true
  },
  async recalculateTags(packId, threshold) {
    await apiClient.POST('/api/v1/me/packs/{pack_id}/tags/recalculate', {
      params: { path: { pack_id: packId }, query: { global_thresh: threshold } },
    })
  },
}

/** The administration's tag list, `q` left out when empty. */
export async function searchAdminTags(query: string, limit: number): Promise<PackTag[]> {
  const { data } = await apiClient.GET('/api/v1/admin/tags', {
    params: { query: { ...(query === '' ? {} : { q: query }), limit, page: 1 } },
  })
  return (data?.items ?? []).map(asPackTag)
}

const ADMIN_COMPONENT = 'AdminUpload'

export function adminWizardFlavour(): WizardFlavour {
  const { toast } = useAdminToast()
  /** A tag call's outcome as a toast; true when the service accepted it. */
  const reported = async (call: Promise<{ error?: unknown }>, success: string): Promise<boolean> => {
    const result = await answered(call, ADMIN_COMPONENT)
    if (result === null) return false
    if (result.error !== undefined) {
      toast(errorDetailText(result.error, 'Ошибка'), 'err')
      return false
    }
    toast(success, 'ok')
    return true
  }
  return {
    pipeline: ADMIN_UPLOAD_WIZARD,
    async createPack(fields) {
      const { data, error } = await apiClient.POST('/api/v1/admin/sample-packs', { body: { ...fields, create_as_draft: true } })
      return createdPackId(data, error, 'Ошибка создания пака')
    },
    createFailed: (error) => toast(String(error), 'err'),
    translated: () => toast('Описание переведено', 'ok'),
    translationFailed: (error) => toast(`Ошибка перевода: ${String(error)}`, 'err'),
    searchTags: (query) => searchAdminTags(query.trim(), ADMIN_TAG_SEARCH_LIMIT),
    addTag: (packId, tag) =>
      reported(
        apiClient.POST('/api/v1/admin/sample-packs/{pack_id}/tags/{tag_id}', { params: { path: { pack_id: packId, tag_id: tag.id } } }),
        `Тег «${tag.name}» добавлен ко всем семплам`,
      ),
    removeTag: (packId, tag) =>
      reported(
        apiClient.DELETE('/api/v1/admin/sample-packs/{pack_id}/tags/{tag_id}', { params: { path: { pack_id: packId, tag_id: tag.id } } }),
        'Тег удалён из всех семплов пака',
      ),
    async recalculateTags(packId, threshold) {
      await reported(
        apiClient.POST('/api/v1/admin/sample-packs/{pack_id}/tags/recalculate', {
          params: { path: { pack_id: packId }, query: { global_thresh: threshold } },
        }),
        'Пересчёт тегов поставлен в очередь',
      )
    },
  }
}
