// The savings receipt: the storage plan the person pays for now, per provider, and what
// stopping it saves each year. Prices are the native side's fixed table; nothing is
// fetched. The price list's address is only shown, and opened in the browser on a click.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { LeaveCloudApi, PRICING_URL } from '../../api';
import { plansOf, pricesDate } from '../../lib/cloudText';
import { useCountUp } from '../../lib/countUp';
import { formatUsd, planSizeText } from '../../lib/money';
import { playSound } from '../../lib/sound';
import { t } from '../../lib/text';
import { useAlive } from '../../models/alive';
import { chosenPlanIds, type ChosenPlans, type PlanProvider } from '../../models/leaveCloudState';
import type { Savings, StoragePlan, StoragePlans } from '../../types';
import { ErrorNote } from '../Widgets';

const PROVIDERS: readonly PlanProvider[] = ['google_one', 'amazon_photos'];

/** One provider's plans as a radio group: "None" and one button per plan. */
export function PlanChooserRow(props: {
  plans: StoragePlan[];
  chosen: string | undefined;
  optional: boolean;
  onChoose: (id: string | undefined) => void;
}) {
  if (props.plans.length === 0) return null;
  const label = props.plans[0].provider_label;
  const choose = (id: string | undefined) => {
    playSound('tick');
    props.onChoose(id);
  };
  const option = (id: string | undefined, body: ComponentChildren) => {
    const on = props.chosen === id;
    return (
      <button key={id ?? ''} type="button" role="radio" aria-checked={on} class={`plan-option ${on ? 'on' : ''}`}
        onClick={() => choose(id)}>
        {body}
      </button>
    );
  };
  return (
    <div class="plan-row">
      <span class="plan-row-label" id={`plans-${props.plans[0].provider}`}>
        {label}
        {props.optional && <span class="muted"> (optional)</span>}
      </span>
      <div class="plan-options" role="radiogroup" aria-labelledby={`plans-${props.plans[0].provider}`}>
        {option(undefined, <span>None</span>)}
        {props.plans.map((p) =>
          option(
            p.id,
            <>
              <span>{planSizeText(p.storage_gb)}</span>
              <small>{t('{usd}/yr', { usd: formatUsd(p.usd_per_year_cents) })}</small>
            </>,
          ),
        )}
      </div>
    </div>
  );
}

function Total(props: { savings: Savings | null }) {
  const cents = props.savings?.usd_per_year_cents ?? 0;
  const shown = useCountUp(cents, 1100, 0);
  if (!props.savings || cents <= 0) return <p class="savings-none muted">Pick a plan to see your yearly savings.</p>;
  return (
    <div class="savings-total">
      <p aria-hidden="true">
        <span>You can stop paying</span> <strong class="savings-amount">{formatUsd(shown)}</strong> <span>a year</span>{' '}
        <span class="tag" title="List prices change and differ by country">Estimate</span>
      </p>
      {props.savings.providers_label && (
        <p class="small-text muted" aria-hidden="true">{t('by leaving {what}', { what: props.savings.providers_label })}</p>
      )}
      <p class="sr-only">{t('You can stop paying {usd} a year', { usd: formatUsd(cents) })}</p>
    </div>
  );
}

export function SavingsReceiptCard(props: { primary: PlanProvider; plans: ChosenPlans; onPlans: (plans: ChosenPlans) => void }) {
  const alive = useAlive();
  const [table, setTable] = useState<StoragePlans | null>(null);
  const [savings, setSavings] = useState<Savings | null>(null);
  const [error, setError] = useState<unknown>(null);
  const ids = chosenPlanIds(props.plans);
  const key = ids.join(',');

  useEffect(() => {
    LeaveCloudApi.storagePlans()
      .then((t) => alive.current && setTable(t))
      .catch((e) => alive.current && setError(e));
  }, []);
  useEffect(() => {
    let current = true;
    LeaveCloudApi.savings(ids)
      .then((s) => {
        if (!current || !alive.current) return;
        setSavings(s);
        setError(null);
      })
      .catch((e) => current && alive.current && setError(e));
    // A newer choice replaces this one's answer.
    return () => {
      current = false;
    };
  }, [key]);

  const order = [props.primary, ...PROVIDERS.filter((p) => p !== props.primary)];
  const choose = (provider: PlanProvider, id: string | undefined) => {
    const next: ChosenPlans = { ...props.plans };
    if (id === undefined) delete next[provider];
    else next[provider] = id;
    props.onPlans(next);
  };
  const openPrices = (e: Event) => {
    e.preventDefault();
    playSound('tick');
    LeaveCloudApi.openUrl(PRICING_URL).catch((err) => alive.current && setError(err));
  };
  const date = pricesDate(savings?.prices_as_of, table?.prices_as_of);
  const note = savings?.note || table?.note || '';
  return (
    <section class="cloud-card savings-card" aria-label="Your savings receipt">
      <h3>Your savings receipt</h3>
      <p class="small-text muted">Which storage plan do you pay for now? Pick it and see what stopping it saves each year.</p>
      {table &&
        order.map((provider, i) => (
          <PlanChooserRow key={provider} plans={plansOf(table.plans, provider)} chosen={props.plans[provider]}
            optional={i > 0} onChoose={(id) => choose(provider, id)} />
        ))}
      <Total savings={savings} />
      <ErrorNote error={error} small />
      <p class="small-text muted savings-note">
        {t('Prices as of {date}, check', { date })}{' '}
        <a href={PRICING_URL} onClick={openPrices}>{PRICING_URL}</a>. {note}
      </p>
    </section>
  );
}
