// Money and storage-plan sizes as the savings, the certificate and the cloud proof show
// them. Prices arrive as whole cents from the native side.

/** "$12.99", "$1,000", "$0": cents rounded and never below 0, the cents part only when
 * it is not 0. */
export function formatUsd(cents: number): string {
  const whole = Math.max(0, Math.round(Number.isFinite(cents) ? cents : 0));
  const dollars = Math.floor(whole / 100).toLocaleString('en-US');
  const rest = whole % 100;
  return rest === 0 ? `$${dollars}` : `$${dollars}.${String(rest).padStart(2, '0')}`;
}

/** A storage plan's size: 1000 GB or more in TB ("2 TB"), else in GB ("100 GB"). */
export function planSizeText(gb: number): string {
  return gb >= 1000 ? `${gb / 1000} TB` : `${gb} GB`;
}
