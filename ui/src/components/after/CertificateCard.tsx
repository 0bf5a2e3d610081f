// The certificate of completeness as the native side states it: every file accounted
// for and none lost, the copies found and set aside, the space and money to be had back,
// and per source how many of its files are accounted for.
import { certificateGood, sourceAccounted } from '../../lib/afterText';
import { formatUsd } from '../../lib/money';
import { formatBytes, formatCount, t } from '../../lib/text';
import type { Certificate } from '../../types';
import { CheckIcon, WarningIcon } from '../Icons';

/** A rosette with a tick: the certificate's seal. */
function Seal(props: { good: boolean }) {
  const points = Array.from({ length: 24 }, (_, i) => {
    const r = i % 2 ? 19 : 23;
    const a = (i * Math.PI) / 12;
    return `${(24 + r * Math.cos(a)).toFixed(2)},${(24 + r * Math.sin(a)).toFixed(2)}`;
  }).join(' ');
  return (
    <svg class={`cert-seal ${props.good ? 'is-good' : 'is-warn'}`} viewBox="0 0 48 48" width={46} height={46} aria-hidden="true">
      <polygon points={points} class="cert-seal-rim" />
      <circle cx="24" cy="24" r="14" class="cert-seal-face" />
      {props.good ? (
        <path d="m17 24.5 5 5 9-10" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round" />
      ) : (
        <path d="M24 16v10m0 5v.5" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" />
      )}
    </svg>
  );
}

function Line(props: { label: string; value: string }) {
  return (
    <div class="cert-line">
      <dt>{props.label}</dt>
      <dd>{props.value}</dd>
    </div>
  );
}

export function CertificateCard(props: { certificate: Certificate }) {
  const c = props.certificate;
  const good = certificateGood(c);
  const cents = c.savings?.usd_per_year_cents ?? 0;
  return (
    <article class={`after-card cert-card ${good ? 'is-good' : 'is-warn'}`} aria-label="Certificate of completeness">
      <div class="cert-head">
        <Seal good={good} />
        <h3>Certificate of completeness</h3>
      </div>
      <p class="cert-big">
        <strong>{t('{n} files accounted for', { n: formatCount(c.files_accounted_for) })}</strong>
        <span aria-hidden="true"> · </span>
        <strong class={c.lost === 0 ? 'ok-ink' : 'warn-ink'}>{t('{n} lost', { n: formatCount(c.lost) })}</strong>
      </p>
      <dl class="cert-lines">
        <Line label="Extra copies found" value={formatCount(c.duplicates_found)} />
        <Line label="Proven copies" value={formatCount(c.proven_copies)} />
        <Line label="Set aside" value={formatCount(c.set_aside)} />
        <Line label="Space you can get back" value={formatBytes(c.bytes_you_can_get_back)} />
        {cents > 0 && <Line label="Cloud storage you can stop paying for" value={t('{usd}/year (estimate)', { usd: formatUsd(cents) })} />}
      </dl>
      {c.sources.length > 0 && (
        <ul class="cert-sources">
          {c.sources.map((s) => {
            const all = s.accounted === s.files;
            return (
              <li key={s.id}>
                <span class={`cert-source-mark ${all ? 'ok-ink' : 'warn-ink'}`}>
                  {all ? <CheckIcon size={16} /> : <WarningIcon size={16} />}
                </span>
                <span class="cert-source-text">
                  <span class="cert-source-name">{s.name}</span>
                  <span class="muted small-text">{`${s.kind_label} · ${sourceAccounted(s)}`}</span>
                </span>
              </li>
            );
          })}
        </ul>
      )}
      <p class={`small-text ${c.verified ? 'ok-ink' : 'muted'}`}>
        {c.verified ? 'Every copy was read back and checked.' : 'Run verify to add the read-back check.'}
      </p>
    </article>
  );
}
