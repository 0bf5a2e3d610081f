// The thumbnail element: the file's thumbnail, loaded lazily and decoded off the main
// path; a placeholder with the extension when it fails, and a second look at the answer
// to say why when a decoder is missing on this computer or the file cannot be decoded.
import { memo } from 'preact/compat';
import { useEffect, useState } from 'preact/hooks';
import { thumbUrl } from '../api';
import { PictureIcon } from './Icons';

/** The extension of a name in capitals (the last dot and 1 to 5 letters or digits). */
export function extensionOf(name: string | null | undefined): string | null {
  const m = /\.([A-Za-z0-9]{1,5})$/.exec(name ?? '');
  return m ? m[1].toUpperCase() : null;
}

const WHY: Record<string, string> = {
  heicCodecMissing: "HEIC preview needs Microsoft's HEVC extension",
  codecMissing: 'No preview on this computer',
  undecodable: "This photo can't be shown",
};

/** Fetches the failed URL once more and reads why it has no image, when it says (a 415). */
async function unavailableReason(url: string): Promise<string | null> {
  try {
    const response = await fetch(url, { credentials: 'same-origin' });
    if (response.status !== 415) return null;
    const body = (await response.json()) as { unavailable?: string };
    return WHY[body.unavailable ?? ''] ?? null;
  } catch {
    return null;
  }
}


function ThumbImpl(props: { fileId: number; thumbKey?: string | null; large?: boolean; name?: string | null; alt?: string; class?: string }) {
  const url = thumbUrl(props.fileId, props.thumbKey ?? null, props.large);
  const [failed, setFailed] = useState(false);
  const [why, setWhy] = useState<string | null>(null);
  useEffect(() => {
    setFailed(false);
    setWhy(null);
  }, [url]);
  useEffect(() => {
    if (!failed) return;
    let alive = true;
    void unavailableReason(url).then((reason) => alive && setWhy(reason));
    return () => {
      alive = false;
    };
  }, [failed, url]);
  if (failed) {
    const ext = extensionOf(props.name);
    const said = why ?? 'No preview';
    // The sign and the extension share a line so that the reason fits above a tile's
    // badge; a thumbnail too small for words keeps them in its label (styles.css).
    return (
      <div class={`thumb thumb-placeholder ${props.class ?? ''}`} role="img" title={said}
        aria-label={props.alt ? `${props.alt}: ${said}` : said}>
        <span class="thumb-head">
          <PictureIcon size={22} />
          {(ext || !why) && <span class="thumb-ext">{ext ?? 'No preview'}</span>}
        </span>
        {why && <span class="thumb-why">{why}</span>}
      </div>
    );
  }
  return (
    <img class={`thumb ${props.class ?? ''}`} src={url} alt={props.alt ?? ''} loading="lazy" decoding="async"
      draggable={false} onError={() => setFailed(true)} />
  );
}

export const Thumb = memo(ThumbImpl);
