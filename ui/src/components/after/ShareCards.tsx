// Share cards: the editor's state becomes a card request, every new request asks the
// native side for a fresh preview (numbered, so that only the newest answer shows), and
// the card is saved, copied or saved and shown in the file manager. The collage uses only
// the few photos the person picks.
import { useEffect, useRef, useState } from 'preact/hooks';
import { cardUrl, GamesApi, LeaveCloudApi, saveDialog } from '../../api';
import {
  CARD_KINDS,
  CARD_SIZES,
  cardFileName,
  cardPixels,
  cardRequest,
  COLLAGE_MAX,
  fileManagerName,
  requestKey,
  togglePick,
  type ShareCardState,
} from '../../lib/cardText';
import { saveFileError } from '../../lib/errorText';
import { playSound } from '../../lib/sound';
import { t } from '../../lib/text';
import { useAlive } from '../../models/alive';
import type { RenderedCard } from '../../types';
import { CheckIcon, PictureIcon } from '../Icons';
import { Thumb } from '../Thumb';

interface Toast {
  id: number;
  text: string;
  good: boolean;
}

const TOAST_MS = 2600;

export function ShareCards(props: {
  state: ShareCardState;
  onChange: (next: ShareCardState) => void;
  planIds: readonly string[];
  /** The life map's year the card shows, none for every year. */
  year: number | null;
}) {
  const alive = useAlive();
  const request = cardRequest(props.state, props.planIds, props.year);
  const key = requestKey(request);
  const asked = useRef(0);
  const [preview, setPreview] = useState<RenderedCard | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [acting, setActing] = useState(false);
  // null until the collage is first switched on and its photos have arrived.
  const [photos, setPhotos] = useState<number[] | null>(null);
  const photosAsked = useRef(false);
  const [toast, setToast] = useState<Toast | null>(null);
  const toasts = useRef(0);

  const show = (text: string, good: boolean) => setToast({ id: ++toasts.current, text, good });
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => alive.current && setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast?.id]);

  // Only the newest request may set the preview, end the wait or report a failure.
  useEffect(() => {
    const n = ++asked.current;
    const newest = () => alive.current && n === asked.current;
    setPreviewing(true);
    LeaveCloudApi.renderCard(request)
      .then((card) => newest() && setPreview(card))
      .catch((e) => newest() && show(saveFileError(e).text, false))
      .finally(() => newest() && setPreviewing(false));
  }, [key]);

  useEffect(() => {
    if (!props.state.collage || photosAsked.current) return;
    photosAsked.current = true;
    GamesApi.photos(12, 0)
      .then((p) => alive.current && setPhotos(p.dated.map((d) => d.file_id)))
      .catch(() => alive.current && setPhotos([]));
  }, [props.state.collage]);

  const change = (next: Partial<ShareCardState>) => {
    playSound('tick');
    props.onChange({ ...props.state, ...next });
  };

  const fm = fileManagerName(navigator.userAgent);
  /** Runs an action; its answer is the success toast's text, or null when the person
   * cancelled the dialog (nothing happens then). */
  const act = async (body: () => Promise<string | null>) => {
    setActing(true);
    try {
      const done = await body();
      if (done !== null && alive.current) {
        show(done, true);
        playSound('keep');
      }
    } catch (e) {
      if (!alive.current) return;
      show(saveFileError(e).text, false);
      playSound('error');
    } finally {
      if (alive.current) setActing(false);
    }
  };
  const saveTo = (andShow: boolean) =>
    act(async () => {
      const path = await saveDialog({
        defaultPath: cardFileName(props.state.kind, props.state.size),
        filters: [{ name: 'PNG', extensions: ['png'] }],
      });
      if (path == null) return null;
      if (andShow) {
        await LeaveCloudApi.shareCard(request, path);
        return t('Saved and shown in {fm}', { fm });
      }
      await LeaveCloudApi.saveCard(request, path);
      return 'Saved';
    });
  const copy = () =>
    act(async () => {
      await LeaveCloudApi.copyCard(request);
      return 'Copied. Paste it anywhere.';
    });

  return (
    <>
      <ShareCardEditor state={props.state} change={change} preview={preview} busy={previewing || acting} photos={photos}
        fm={fm} onSave={() => void saveTo(false)} onCopy={() => void copy()} onShare={() => void saveTo(true)} />
      {toast && (
        <div class="toasts" aria-live="polite">
          <div key={toast.id} class={`toast share-toast ${toast.good ? '' : 'toast-bad'}`} role={toast.good ? 'status' : 'alert'}>
            {toast.good && <CheckIcon size={16} />}
            <span>{toast.text}</span>
          </div>
        </div>
      )}
    </>
  );
}


/** The editor: the card's kind and size, the collage and its picker, the actions, and the
 * preview at the card's own proportions. */
export function ShareCardEditor(props: {
  state: ShareCardState;
  change: (next: Partial<ShareCardState>) => void;
  preview: RenderedCard | null;
  busy: boolean;
  /** The photos to pick from; null while they load. */
  photos: number[] | null;
  fm: string;
  onSave: () => void;
  onCopy: () => void;
  onShare: () => void;
}) {
  const { state, busy } = props;
  const pixels = cardPixels(state.size);
  return (
    <section class="after-card share-card" aria-label="Share card">
      <div class={`share-body ${state.size}`}>
        <div class="share-controls">
          <div class="seg-group">
            <span class="seg-label" id="share-kind-label">Card</span>
            <div class="seg" role="radiogroup" aria-labelledby="share-kind-label">
              {CARD_KINDS.map((k) => (
                <label key={k.kind} class={`seg-option ${state.kind === k.kind ? 'on' : ''}`}>
                  <input type="radio" name="card-kind" value={k.kind} checked={state.kind === k.kind}
                    onChange={() => props.change({ kind: k.kind })} />
                  <span>{k.label}</span>
                </label>
              ))}
            </div>
          </div>
          <div class="seg-group">
            <span class="seg-label" id="share-size-label">Size</span>
            <div class="seg" role="radiogroup" aria-labelledby="share-size-label">
              {CARD_SIZES.map((s) => (
                <label key={s.size} class={`seg-option stacked ${state.size === s.size ? 'on' : ''}`}>
                  <input type="radio" name="card-size" value={s.size} checked={state.size === s.size}
                    onChange={() => props.change({ size: s.size })} />
                  <span>{s.label}</span>
                  <small>{`${s.width}×${s.height}`}</small>
                </label>
              ))}
            </div>
          </div>
          <div class="share-collage">
            <button type="button" role="switch" class={`after-switch ${state.collage ? 'on' : ''}`} aria-checked={state.collage}
              aria-labelledby="share-collage-title" onClick={() => props.change({ collage: !state.collage })}>
              <span class="after-switch-knob" />
            </button>
            <div>
              <strong id="share-collage-title">Include a collage</strong>
              <p class="small-text muted">
                {t('Off by default. Pick up to {n} photos to put on the card; nothing else from your library is used.', { n: COLLAGE_MAX })}
              </p>
            </div>
          </div>
          {state.collage && <CollagePicker photos={props.photos} picked={state.picked} onPick={(id) => props.change({ picked: togglePick(state.picked, id) })} />}
          <div class="actions share-actions">
            <button type="button" class="button primary" disabled={busy} onClick={props.onSave}>Save PNG</button>
            <button type="button" class="button" disabled={busy} onClick={props.onCopy}>Copy</button>
            <button type="button" class="button" disabled={busy} onClick={props.onShare}>{t('Save & show in {fm}', { fm: props.fm })}</button>
          </div>
        </div>
        <div class={`share-preview ${state.size} ${busy ? 'busy' : ''}`} style={{ aspectRatio: `${pixels.width} / ${pixels.height}` }}
          aria-busy={busy}>
          {props.preview ? (
            <img src={cardUrl(props.preview.path)} alt="Card preview" draggable={false} />
          ) : (
            <div class="share-placeholder"><PictureIcon size={34} stroke-width="1.5" /></div>
          )}
        </div>
      </div>
    </section>
  );
}

function CollagePicker(props: { photos: number[] | null; picked: number[]; onPick: (id: number) => void }) {
  const { photos, picked } = props;
  if (photos === null) return <p class="small-text muted share-picker-note">Finding a few photos…</p>;
  if (photos.length === 0) return <p class="small-text muted share-picker-note">No photos to pick from yet.</p>;
  const full = picked.length >= COLLAGE_MAX;
  return (
    <div class="share-picker">
      <ul class="share-photos" aria-label="Photos for the collage">
        {photos.map((id) => {
          const at = picked.indexOf(id);
          return (
            <li key={id}>
              <button type="button" class={`share-photo ${at >= 0 ? 'picked' : ''}`} aria-pressed={at >= 0}
                aria-label={at >= 0 ? t('Photo {n}, picked', { n: at + 1 }) : 'Photo'} disabled={at < 0 && full}
                onClick={() => props.onPick(id)}>
                <Thumb fileId={id} />
                {at >= 0 && <span class="share-pick-no" aria-hidden="true">{at + 1}</span>}
              </button>
            </li>
          );
        })}
      </ul>
      <p class="small-text muted">{t('{a} of {b} picked', { a: picked.length, b: COLLAGE_MAX })}</p>
    </div>
  );
}
