// The moderation life cycle of a pack: an artist edits a draft, submits it ("pending"), and a
// moderator approves or rejects it; a rejected pack can be edited and submitted again.
import type { ModerationStatus } from '@/types/records'

export const MODERATION_STATUS_LABELS: Readonly<Record<ModerationStatus, string>> = {
  draft: 'Черновик',
  pending: 'На модерации',
  approved: 'Одобрен',
  rejected: 'Отклонён',
}

/** The label of a status; a pack without one reads as a draft (only its label does). */
export function moderationStatusLabel(status: ModerationStatus | null | undefined): string {
  return MODERATION_STATUS_LABELS[status ?? 'draft']
}

/** Whether the artist may still change the pack and submit it: only an exact draft or rejection. */
export function isEditableStatus(status: ModerationStatus | null | undefined): boolean {
  return status === 'draft' || status === 'rejected'
}

/** Whether the own packs list offers to resume the upload: an exact draft only. */
export function canResumeUpload(status: ModerationStatus | null | undefined): boolean {
  return status === 'draft'
}
