// What the wizards do around a new pack: its cover right after creation, and the machine
// translation of its description.
import { errorDetailText } from '@/api/error-text'
import { patchApi, postApi } from './api'
import { convertImageToWebp, uploadToStorage } from './storage'
import type { UploadWizard } from './wizards'

/** Converts the chosen cover to WebP and stores it on the new pack; any failure leaves it without one. */
export async function uploadNewPackCover(packId: string, cover: File, wizard: UploadWizard): Promise<void> {
  try {
    const webp = await convertImageToWebp(cover)
    const upload = await uploadToStorage({ endpoint: wizard.coverUploadUrl, packId }, webp, 'image/webp')
    if (!upload.ok) return
    await patchApi(wizard.updatePack, { params: { path: { pack_id: packId } }, body: { cover_path: upload.objectKey } })
  } catch {
    // The pack is complete without a cover; the wizard goes on.
  }
}

export const TRANSLATION_MODEL = 'openai/gpt-4o-mini'
const TRANSLATION_REQUEST =
  'Translate this sample pack description to Russian and shorten it to 2–4 concise sentences. Keep genre names, artist names, and brands in original language.'

/**
 * The description shortened in Russian by the service's language-model relay, or null when there
 * is nothing to change (a blank description sends nothing; a blank answer changes nothing).
 */
export async function translateDescription(description: string, wizard: UploadWizard): Promise<string | null> {
  if (description.trim() === '') return null
  const { data, error } = await postApi(wizard.chatCompletion, {
    body: {
      model: TRANSLATION_MODEL,
      messages: [
        { role: 'system', content: wizard.translationInstructions },
        { role: 'user', content: `${TRANSLATION_REQUEST}\n\n${description}` },
      ],
      temperature: 0.3,
      max_tokens: 300,
    },
  })
  if (error !== undefined) throw new Error(errorDetailText(error, 'LLM error'))
  const content = (data as { choices?: { message?: { content?: unknown } }[] } | undefined)?.choices?.[0]?.message?.content
  const text = typeof content === 'string' ? content.trim() : ''
  return text === '' ? null : text
}
