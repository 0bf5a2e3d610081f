// The proof of one cloud export: how many of its items are accounted for, where they are
// now, which only the cloud had (as thumbnails, 24 at a time), and how they spread over
// albums and years, with the details the export's files carried.
import { useCountUp } from '../../lib/countUp';
import {
  albumBars,
  cloudOnlyLine,
  itemTitle,
  metadataChips,
  moreAlbumsText,
  serviceName,
  whereLegend,
  yearColumns,
} from '../../lib/cloudText';
import { formatBytes, formatCount, formatCountUS, plural, t } from '../../lib/text';
import type { CloudOnlyItem, CloudProof } from '../../types';
import { CheckIcon, WarningIcon } from '../Icons';
import { Mascot } from '../Mascot';
import { Thumb } from '../Thumb';
import { SparksBurst } from '../Widgets';

function Hero(props: { proof: CloudProof; name: string; sparks: number }) {
  const p = props.proof;
  const accounted = Math.max(0, p.total - p.missing);
  const shown = useCountUp(accounted, 1500, 0);
  return (
    <div class={`cloud-hero ${p.complete ? 'is-good' : 'is-warn'}`}>
      <div class="cloud-hero-mascot">
        <Mascot mood={p.complete ? 'cheer' : 'perk'} size={76} />
        <SparksBurst n={props.sparks} x={50} y={50} />
      </div>
      <div class="cloud-hero-body">
        <p class="cloud-hero-count">
          <strong>{formatCountUS(shown)}</strong>{' '}
          <span>{t('of {total} from {name} accounted for', { total: formatCountUS(p.total), name: props.name })}</span>
        </p>
        <div class="cloud-pills">
          {p.missing === 0 ? (
            <span class="cloud-pill is-ok"><CheckIcon size={14} /> Missing: 0</span>
          ) : (
            <span class="cloud-pill is-warn"><WarningIcon size={14} /> {t('{n} not found yet', { n: formatCount(p.missing) })}</span>
          )}
          {p.library_done && p.verified > 0 && (
            <span class="cloud-pill">{t('{n} read back and checked', { n: formatCount(p.verified) })}</span>
          )}
          <span class="cloud-pill">{formatBytes(p.total_bytes)}</span>
        </div>
        {!p.library_done && (
          <p class="small-text muted">This is the plan. Once your library is built, every copy is checked again.</p>
        )}
      </div>
    </div>
  );
}

function WhereNow(props: { proof: CloudProof }) {
  const p = props.proof;
  const whole = Math.max(1, p.total);
  const legend = whereLegend(p);
  const parts = [
    { part: 'library', n: p.in_library },
    { part: 'had', n: p.already_had },
    { part: 'twice', n: p.same_in_cloud },
  ];
  return (
    <section class="cloud-block" aria-label="Where everything is now">
      <h3>Where everything is now</h3>
      <div class="cloud-where-bar" aria-hidden="true">
        {parts.map((s) => s.n > 0 && <span key={s.part} class={`cloud-part is-${s.part}`} style={{ width: `${(s.n / whole) * 100}%` }} />)}
      </div>
      <ul class="cloud-legend">
        {legend.map((row) => (
          <li key={row.text}>
            <span class={`cloud-swatch is-${row.part}`} aria-hidden="true" />
            <strong>{formatCount(row.n)}</strong> {row.text}
          </li>
        ))}
      </ul>
      {p.other_files > 0 && (
        <p class="small-text muted">
          {t('Plus {a} of {b} other files of the export (JSON details, album info) accounted for.', {
            a: formatCount(p.other_files_accounted),
            b: formatCount(p.other_files),
          })}
        </p>
      )}
    </section>
  );
}

function CloudOnly(props: { proof: CloudProof; name: string; items: CloudOnlyItem[]; more: boolean; paging: boolean; onMore: () => void }) {
  const p = props.proof;
  return (
    <section class="cloud-block" aria-label={t('Only {name} had these', { name: props.name })}>
      <h3>
        {t('Only {name} had these', { name: props.name })} <span class="cloud-count">{formatCount(p.cloud_only)}</span>
      </h3>
      <p class="small-text muted">{cloudOnlyLine(p)}</p>
      {props.items.length > 0 && (
        <ul class="cloud-thumbs" aria-label="Items only the export had">
          {props.items.map((item) => (
            <li key={item.file_id} title={itemTitle(item)}>
              <Thumb fileId={item.file_id} name={item.name} alt={itemTitle(item)} />
            </li>
          ))}
        </ul>
      )}
      {props.more && (
        <button type="button" class="button small cloud-more" disabled={props.paging} onClick={props.onMore}>Show more</button>
      )}
    </section>
  );
}

function ByAlbum(props: { proof: CloudProof }) {
  const { bars, more } = albumBars(props.proof.by_album, props.proof.not_in_album);
  if (bars.length === 0) return null;
  const rest = moreAlbumsText(more);
  return (
    <section class="cloud-block" aria-label="By album">
      <h3>By album</h3>
      <ul class="cloud-albums">
        {bars.map((b) => (
          <li key={b.none ? '\u0000none' : b.label} class={b.none ? 'is-none' : ''}>
            <span class="cloud-album-name" title={b.label}>{b.label}</span>
            <span class="cloud-album-track">
              <span class="cloud-album-bar" style={{ width: `${b.width}%` }}>
                {b.cloudOnly > 0 && <span class="cloud-album-only" style={{ width: `${b.cloudShare}%` }} title="only in the export" />}
              </span>
            </span>
            <span class="cloud-album-n">{formatCount(b.items)}</span>
          </li>
        ))}
      </ul>
      {rest && <p class="small-text muted">{rest}</p>}
    </section>
  );
}

function ByYear(props: { proof: CloudProof }) {
  const columns = yearColumns(props.proof.by_year);
  if (columns.length === 0) return null;
  return (
    <section class="cloud-block" aria-label="By year">
      <h3>By year</h3>
      <ul class="cloud-years" aria-label="Items by year">
        {columns.map((c) => (
          <li key={c.key} title={c.title}>
            <span class="sr-only">{c.spoken}</span>
            <span class="cloud-year-track" aria-hidden="true">
              <span class="cloud-year-col" style={{ height: `${c.height}%` }}>
                <span class="cloud-year-only" style={{ height: `${c.cloudShare}%` }} />
              </span>
            </span>
            <span class="cloud-year-label" aria-hidden="true">{c.label}</span>
          </li>
        ))}
      </ul>
      <p class="cloud-year-legend small-text muted" aria-hidden="true">
        <span><span class="cloud-swatch is-library" /> in the export</span>
        <span><span class="cloud-swatch is-only" /> only in the export</span>
      </p>
    </section>
  );
}

function Details(props: { proof: CloudProof }) {
  const m = props.proof.metadata;
  const chips = metadataChips(m);
  if (chips.length === 0 && m.written_into_files === 0) return null;
  return (
    <section class="cloud-block" aria-label="Details from the export, kept">
      <h3>Details from the export, kept</h3>
      {chips.length > 0 && (
        <div class="cloud-chips">
          {chips.map((c) => <span key={c} class="tag">{c}</span>)}
        </div>
      )}
      {m.written_into_files > 0 && (
        <p class="small-text">
          {plural(
            m.written_into_files,
            '{n} file got its dates and details written into it, so any app can read them.',
            '{n} files got their dates and details written into them, so any app can read them.',
          )}
        </p>
      )}
    </section>
  );
}

export function CloudProofView(props: {
  proof: CloudProof;
  items: CloudOnlyItem[];
  more: boolean;
  paging: boolean;
  onMore: () => void;
  sparks: number;
}) {
  const p = props.proof;
  const name = serviceName(p.service, p.service_label);
  return (
    <article class="cloud-proof" aria-label="Cloud proof">
      <Hero proof={p} name={name} sparks={props.sparks} />
      <WhereNow proof={p} />
      <CloudOnly proof={p} name={name} items={props.items} more={props.more} paging={props.paging} onMore={props.onMore} />
      <ByAlbum proof={p} />
      <ByYear proof={p} />
      <Details proof={p} />
    </article>
  );
}
