// The Import step's note for a start whose records are new while Lumbra's own folder
// holds earlier work (a lost or replaced database, as app_prefs' `earlier_work` says):
// a person who scanned before would otherwise meet an empty job without a word.
import { useEffect, useState } from 'preact/hooks';
import { PrefsApi } from '../api';

export function EarlierWorkNote() {
  const [found, setFound] = useState(false);
  useEffect(() => {
    let alive = true;
    // Without an answer nothing is said: the note only adds to a working page.
    PrefsApi.prefs()
      .then((prefs) => alive && setFound(prefs.earlier_work))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);
  if (!found) return null;
  return (
    <section class="earlier-work-note" aria-label="Earlier work found">
      <p>
        <strong>Lumbra found earlier work, but its records are new.</strong> Your photos and sources are untouched. Add
        your sources and scan again to rebuild the records.
      </p>
    </section>
  );
}
