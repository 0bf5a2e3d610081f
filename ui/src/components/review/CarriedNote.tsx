// What a rescan did to the person's review: how many decisions it kept (their groups
// hold the same unchanged files) and how many it dropped because their groups changed.
// Nothing when the last comparison found no earlier decisions.
import { plural } from '../../lib/text';
import type { AnalysisSummary } from '../../types';

export function carriedText(summary: Pick<AnalysisSummary, 'decisions_kept' | 'decisions_reopened'> | null | undefined): string | null {
  const kept = summary?.decisions_kept ?? 0;
  const reopened = summary?.decisions_reopened ?? 0;
  if (kept + reopened === 0) return null;
  const keptText = kept === 0
    ? 'After the new scan, none of your review decisions could be kept.'
    : reopened === 0
      ? plural(kept, 'After the new scan, your review decision is kept.', 'After the new scan, all {n} of your review decisions are kept.')
      : plural(kept, 'After the new scan, 1 of your review decisions is kept.', 'After the new scan, {n} of your review decisions are kept.');
  if (reopened === 0) return keptText;
  return keptText + ' ' + plural(reopened, '1 group changed and needs a new look.', '{n} groups changed and need a new look.');
}

export function CarriedNote(props: { summary: AnalysisSummary | null | undefined }) {
  const text = carriedText(props.summary);
  if (!text) return null;
  return <p class="carried-note muted" role="status">{text}</p>;
}
