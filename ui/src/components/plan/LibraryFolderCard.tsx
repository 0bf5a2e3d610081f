// "Your new library": the folder chosen for it, whether it is acceptable, the space the
// build needs at its peak against the free space of that disk, and the notes of a disk
// shared with a source or too small.
import { useCountUp } from '../../lib/countUp';
import { libraryFolderError } from '../../lib/errorText';
import { sharedDiskTime } from '../../lib/planText';
import { baseName, formatBytes, t } from '../../lib/text';
import type { PlanSpaceModel } from '../../models/planSpaceModel';
import { FolderIcon } from '../Icons';
import { ErrorNote } from '../Widgets';

export function LibraryFolderCard({ model }: { model: PlanSpaceModel }) {
  const s = model.space;
  const peak = useCountUp(s?.peak_bytes ?? 0, 700);
  const library = s?.library ?? null;
  const ok = !!s?.library_ok;
  const free = s?.free_bytes ?? null;
  const fill = s && free != null ? Math.min(100, (s.peak_bytes / Math.max(1, free)) * 100) : 0;
  return (
    <section class="plan-card library-card" aria-labelledby="library-title">
      <div class="card-head">
        <h2 id="library-title">Your new library</h2>
        <span class="spacer" />
        <button type="button" class="button" disabled={model.choosing} onClick={() => void model.choose()}>
          {library ? 'Change folder' : 'Choose a folder'}
        </button>
      </div>
      {library ? (
        <div class="library-where">
          <FolderIcon size={22} class="library-icon" />
          <div class="library-names">
            <strong class="library-name">{baseName(library)}</strong>
            <span class="library-path mono" title={library}>{library}</span>
          </div>
          {ok && <span class="tag ok-tag">Ready</span>}
        </div>
      ) : (
        <p class="muted">Pick an empty folder on a disk with room. Your photos are copied there; the originals stay where they are.</p>
      )}
      <ErrorNote small error={model.error ?? s?.library_error ?? null} map={libraryFolderError} />
      {s && (
        <dl class="space-rows">
          <div><dt>Library size</dt><dd>{formatBytes(s.output_bytes)}</dd></div>
          <div><dt>Set Aside folder</dt><dd>{formatBytes(s.recovery_bytes)}</dd></div>
          <div><dt>Space needed at the peak</dt><dd>{formatBytes(peak)}</dd></div>
          <div><dt>Free on that disk</dt><dd>{free == null ? '—' : formatBytes(free)}</dd></div>
        </dl>
      )}
      {s && free != null && library && (
        <div class={`space-bar ${ok && !s.enough ? 'short' : ''}`}>
          <div class="space-track"><div class="space-fill" style={{ width: `${fill}%` }} /></div>
          <span class="small-text">{t('{a} needed of {b} free', { a: formatBytes(s.peak_bytes), b: formatBytes(free) })}</span>
        </div>
      )}
      {s && ok && s.shared_disk && (
        <p class="plan-note">
          {t(
            'This folder is on the same disk as “{source}”. That disk will read your photos and write your new library by turns, which adds {time} to the build. If you have another disk with room, such as an empty USB disk or this computer\'s own disk, choosing a folder there makes it faster. You can also go ahead as it is.',
            { source: s.shared_disk.source, time: sharedDiskTime(s.shared_disk.extra_secs) },
          )}
        </p>
      )}
      {s && ok && !s.enough && (
        <p class="plan-note warn" role="status">
          {t('Not enough room: you need {need} and that disk has {free}. Pick a bigger disk, or make {more} more room on it.', {
            need: formatBytes(s.peak_bytes),
            free: formatBytes(free ?? 0),
            more: formatBytes(Math.max(0, s.peak_bytes - (free ?? 0))),
          })}
        </p>
      )}
    </section>
  );
}
