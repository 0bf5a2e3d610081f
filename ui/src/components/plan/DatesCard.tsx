// "Dates": what was repaired in the new copies, and the decisions still open: camera
// clocks that run ahead or behind, dates to confirm (a game's guess, a folder's date),
// and undated folders a person can date with a year and maybe a month.
import { useEffect, useRef, useState } from 'preact/hooks';
import { clockLine, clockTitle, MONTHS, sortClocks, undatedPath, undatedToDate, validYear, whenText } from '../../lib/planText';
import { playSound } from '../../lib/sound';
import { formatCount, plural, t } from '../../lib/text';
import type { PlanAndDatesModel } from '../../models/planModel';
import type { ClockOffset, DateSuggestion } from '../../types';
import { CheckIcon, FolderIcon } from '../Icons';
import { Mascot, type FaceMood } from '../Mascot';
import { Thumb } from '../Thumb';
import { ErrorNote, SparksBurst } from '../Widgets';

const SHOWN_UNDATED = 12;

function Fact({ n, text }: { n: number; text: string }) {
  return (
    <li class={`fact ${n === 0 ? 'zero' : ''}`}>
      <strong>{formatCount(n)}</strong> <span>{text}</span>
    </li>
  );
}

function ClockRow({ c, onDecide }: { c: ClockOffset; onDecide: (accept: boolean) => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const decide = async (accept: boolean) => {
    setBusy(true);
    await onDecide(accept);
    setBusy(false);
  };
  return (
    <li class="date-row">
      <div class="date-main">
        <strong>{clockTitle(c)}</strong>
        <p class="small-text muted">{clockLine(c)}</p>
      </div>
      {c.status === 'proposed' ? (
        <div class="actions">
          <button type="button" class="button small primary" disabled={busy} onClick={() => { playSound('keep'); void decide(true); }}>Fix it</button>
          <button type="button" class="button small" disabled={busy} onClick={() => { playSound('putback'); void decide(false); }}>Skip</button>
        </div>
      ) : (
        <div class="actions">
          <span class="tag">{c.status === 'accepted' ? 'Fixed' : 'Skipped'}</span>
          <button type="button" class="button small ghost" title="Change your mind" aria-label="Change your mind" disabled={busy}
            onClick={() => { playSound('tick'); void decide(c.status !== 'accepted'); }}>↺</button>
        </div>
      )}
    </li>
  );
}

function DateSuggestionRow({ s, onDecide }: { s: DateSuggestion; onDecide: (accept: boolean) => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const when = whenText(s.year, s.month);
  const guess = s.kind !== 'folder';
  const decide = async (accept: boolean) => {
    setBusy(true);
    await onDecide(accept);
    setBusy(false);
  };
  const folder = undatedPath(s.folder ?? '').split('/').pop() ?? '';
  return (
    <li class="date-row">
      {guess && s.file_id != null ? (
        <span class="sample"><Thumb fileId={s.file_id} /></span>
      ) : (
        <span class="row-icon"><FolderIcon size={20} /></span>
      )}
      <div class="date-main">
        <strong>{guess ? t('You guessed {when} in Guess the Year', { when }) : `${folder}: ${when}`}</strong>
        <p class="small-text muted">
          {guess ? "Use it as this photo's date? Only the year is set." : plural(s.files, 'Date {n} photo with it?', 'Date {n} photos with it?')}
        </p>
      </div>
      <div class="actions">
        <button type="button" class="button small primary" disabled={busy} onClick={() => { playSound('keep'); void decide(true); }}>Use it</button>
        <button type="button" class="button small" disabled={busy} onClick={() => { playSound('putback'); void decide(false); }}>Not sure</button>
      </div>
    </li>
  );
}

function UndatedFolderRow(props: { folder: string; files: number; onDate: (year: number, month?: number) => Promise<string | null> }) {
  const [open, setOpen] = useState(false);
  const [year, setYear] = useState('');
  const [month, setMonth] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [dated, setDated] = useState<string | null>(null);
  const yearInput = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (open) yearInput.current?.focus();
  }, [open]);
  const parts = undatedPath(props.folder).split('/');
  const name = parts.pop() ?? props.folder;
  const valid = validYear(year);
  const close = () => {
    setOpen(false);
    setError(null);
  };
  const submit = async (ev: Event) => {
    ev.preventDefault();
    if (saving) return;
    if (valid == null) {
      setError('Type a year like 1998.');
      playSound('error');
      return;
    }
    setSaving(true);
    const m = month ? Number(month) : undefined;
    const failure = await props.onDate(valid, m);
    setSaving(false);
    if (failure) {
      setError(failure);
      playSound('error');
      return;
    }
    setDated(whenText(valid, m));
    close();
    playSound('found');
  };
  return (
    <li class="date-row undated-row" onKeyDown={(ev) => {
      if (open && ev.key === 'Escape') {
        ev.preventDefault();
        close();
      }
    }}>
      <span class="row-icon"><FolderIcon size={20} /></span>
      <div class="date-main">
        <strong>{name}</strong>
        <p class="small-text muted">
          {parts.length > 0 && `${parts.join(' / ')} · `}
          {plural(props.files, '{n} photo', '{n} photos')}
        </p>
        {open && (
          <form class="date-form" onSubmit={(ev) => void submit(ev)}>
            <input ref={yearInput} class="year-input" type="text" inputMode="numeric" maxLength={4} placeholder="Year"
              aria-label="Year" value={year}
              // A form whose submit button is disabled submits nothing on Enter; an
              // invalid year still has to say why.
              onKeyDown={(ev) => {
                if (ev.key === 'Enter') void submit(ev);
              }}
              onInput={(ev) => {
                const el = ev.target as HTMLInputElement;
                const digits = el.value.replace(/\D/g, '').slice(0, 4);
                el.value = digits;
                setYear(digits);
                setError(null);
              }} />
            <label class="small-text">
              <span class="sr-only">Month (optional)</span>
              <select aria-label="Month (optional)" value={month} onChange={(ev) => setMonth((ev.target as HTMLSelectElement).value)}>
                <option value="">Any month</option>
                {MONTHS.map((m, i) => <option value={String(i + 1)}>{m}</option>)}
              </select>
            </label>
            <button type="submit" class="button small primary" disabled={saving || valid == null}>Date it</button>
            <button type="button" class="button small" onClick={close}>Cancel</button>
          </form>
        )}
        {error && <p class="small-text warn-ink" role="alert">{error}</p>}
      </div>
      {dated ? (
        <span class="tag ok-tag"><CheckIcon size={14} /> {dated}</span>
      ) : (
        !open && (
          <button type="button" class="button small" onClick={() => { playSound('tick'); setOpen(true); }}>Date this folder</button>
        )
      )}
    </li>
  );
}

export function DatesCard({ model }: { model: PlanAndDatesModel }) {
  const d = model.dates;
  const [mood, setMood] = useState<FaceMood | null>(null);
  const [sparks, setSparks] = useState(0);
  const timer = useRef<number>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const cheer = (face: FaceMood) => {
    setMood(face);
    setSparks((k) => k + 1);
    clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setMood(null), 1400);
  };
  const clocks = sortClocks(d?.clock_offsets ?? []);
  const proposed = clocks.filter((c) => c.status === 'proposed').length;
  const pending = (d?.suggestions ?? []).filter((s) => s.status === 'pending');
  const undated = undatedToDate(model.plan, d?.suggestions ?? []);
  return (
    <section class="plan-card dates-card" aria-labelledby="dates-title">
      <div class="card-head">
        <div class="card-mascot">
          <Mascot mood={mood ?? (d ? 'happy' : 'busy')} size={46} />
          {sparks > 0 && <SparksBurst key={sparks} n={12} />}
        </div>
        <div>
          <h2 id="dates-title">Dates</h2>
          <p class="small-text muted">Repaired in the new copies only. Your originals keep their dates.</p>
        </div>
      </div>
      {!d ? (
        <p class="muted">{model.datesError ?? 'Checking dates…'}</p>
      ) : (
        <>
          <ul class="facts">
            <Fact n={d.takeout_dates_repaired} text={d.takeout_dates_repaired === 1 ? 'date repaired from Takeout' : 'dates repaired from Takeout'} />
            <Fact n={d.timezones_fixed} text={
              d.timezones_from_gps > 0
                ? plural(d.timezones_fixed, 'time zone fixed ({g} from GPS)', 'time zones fixed ({g} from GPS)', { g: formatCount(d.timezones_from_gps) })
                : d.timezones_fixed === 1 ? 'time zone fixed' : 'time zones fixed'} />
            {d.scans_dated > 0 && (
              <Fact n={d.scans_dated} text={d.scans_dated === 1 ? 'scan dated from its folder' : 'scans dated from their folders'} />
            )}
            <Fact n={d.undated} text={d.undated === 1 ? 'photo still undated' : 'photos still undated'} />
          </ul>
          <ErrorNote small error={model.datesError} />
          {clocks.length > 0 && (
            <div class="date-section">
              <h3>Camera clocks {proposed > 0 && <span class="badge-count">{proposed}</span>}</h3>
              <ul class="date-list">
                {clocks.map((c) => (
                  <ClockRow key={c.body_key} c={c} onDecide={async (accept) => {
                    if ((await model.decideClock(c.body_key, accept)) && accept) cheer('cheer');
                  }} />
                ))}
              </ul>
            </div>
          )}
          {pending.length > 0 && (
            <div class="date-section">
              <h3>Dates to confirm <span class="badge-count">{pending.length}</span></h3>
              <ul class="date-list">
                {pending.map((s) => (
                  <DateSuggestionRow key={s.id} s={s} onDecide={async (accept) => {
                    if ((await model.decideSuggestion(s.id, accept)) && accept) cheer('perk');
                  }} />
                ))}
              </ul>
            </div>
          )}
          {undated.length > 0 && (
            <div class="date-section">
              <h3>Undated folders</h3>
              <p class="small-text muted">Know roughly when these were taken? A year is enough; they move out of _NoDate into that year.</p>
              <ul class="date-list">
                {undated.slice(0, SHOWN_UNDATED).map((f) => (
                  <UndatedFolderRow key={f.folder} folder={f.folder} files={f.files} onDate={async (year, month) => {
                    const failure = await model.dateFolder(f.folder, year, month);
                    if (!failure) cheer('perk');
                    return failure;
                  }} />
                ))}
              </ul>
              {undated.length > SHOWN_UNDATED && (
                <p class="small-text muted">{plural(undated.length - SHOWN_UNDATED, '{n} more folder', '{n} more folders')}</p>
              )}
            </div>
          )}
        </>
      )}
    </section>
  );
}
