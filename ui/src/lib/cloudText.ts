// The words and figures of the cloud proof and the savings receipt: the service's name,
// the album bars, the year columns, when "Show more" applies, and the plural texts.
// Kept apart from the components so the page's logic tests can hold them to their cases.
import type { CloudProof, ProofAlbum, ProofYear, StoragePlan } from '../types';
import { formatCount, plural, t } from './text';

/** Cloud-only items come 24 to a page. */
export const ITEMS_PAGE = 24;
/** Albums drawn as bars; the rest are counted in one line. */
export const ALBUM_BARS = 8;

/** The service as the proof names it: "Google Photos" for Google, else the native label,
 * else "the cloud". */
export function serviceName(service: string | null | undefined, label: string | null | undefined): string {
  if (service === 'google_photos') return 'Google Photos';
  return label ? label : 'the cloud';
}

/** Whether a further page of cloud-only items exists: the last page came back full and
 * fewer than all of them are shown. */
export function moreItems(lastPage: number, shown: number, cloudOnly: number): boolean {
  return lastPage >= ITEMS_PAGE && cloudOnly > shown;
}

/** A bar's width in percent of the largest value: at least 2 so a small album stays
 * visible, and 0 when there is nothing to draw. */
export function barPercent(value: number, max: number): number {
  if (!(value > 0) || !(max > 0)) return 0;
  return Math.max(2, (value / max) * 100);
}

/** The share of `part` in `whole`, in percent (0 for an empty whole). */
export function sharePercent(part: number, whole: number): number {
  return whole > 0 ? Math.min(100, (Math.max(0, part) / whole) * 100) : 0;
}

export interface AlbumBar {
  label: string;
  items: number;
  cloudOnly: number;
  /** The bar's width, in percent of the row. */
  width: number;
  /** The cloud-only part, in percent of the bar. */
  cloudShare: number;
  /** The row of items outside any album. */
  none?: boolean;
}

/** The album rows: the largest 8 albums, most items first, then "Not in an album" when
 * some are; and the count of albums left out. */
export function albumBars(albums: readonly ProofAlbum[], notInAlbum: number): { bars: AlbumBar[]; more: number } {
  const sorted = [...albums].sort((a, b) => b.items - a.items);
  const max = Math.max(1, notInAlbum, ...sorted.map((a) => a.items));
  const bar = (label: string, items: number, cloudOnly: number, none = false): AlbumBar => ({
    label,
    items,
    cloudOnly,
    width: barPercent(items, max),
    cloudShare: sharePercent(cloudOnly, items),
    ...(none ? { none } : {}),
  });
  const bars = sorted.slice(0, ALBUM_BARS).map((a) => bar(a.album, a.items, a.cloud_only));
  if (notInAlbum > 0) bars.push(bar('Not in an album', notInAlbum, 0, true));
  return { bars, more: Math.max(0, sorted.length - ALBUM_BARS) };
}

/** "and 3 more albums" below the bars, or null when every album has a bar. */
export function moreAlbumsText(more: number): string | null {
  return more > 0 ? plural(more, 'and {n} more album', 'and {n} more albums') : null;
}

export interface YearColumn {
  key: string;
  /** "'19", or "No date". */
  label: string;
  /** Height in percent of the tallest column. */
  height: number;
  /** The cloud-only part, in percent of the column. */
  cloudShare: number;
  title: string;
  spoken: string;
}

/** The year columns: years ascending, the undated last. */
export function yearColumns(years: readonly ProofYear[]): YearColumn[] {
  const sorted = [...years].sort((a, b) => {
    if (a.year === null) return b.year === null ? 0 : 1;
    if (b.year === null) return -1;
    return a.year - b.year;
  });
  const largest = Math.max(0, ...sorted.map((y) => y.items));
  return sorted.map((y) => {
    const name = y.year === null ? 'No date' : String(y.year);
    return {
      key: y.year === null ? 'none' : String(y.year),
      label: y.year === null ? 'No date' : `'${String(Math.abs(y.year) % 100).padStart(2, '0')}`,
      height: largest > 0 ? (y.items / largest) * 100 : 0,
      cloudShare: sharePercent(y.cloud_only, y.items),
      title: t('{year}: {n}', { year: name, n: formatCount(y.items) }),
      spoken: t('{year}: {n} items, {m} only in the export', {
        year: name,
        n: formatCount(y.items),
        m: formatCount(y.cloud_only),
      }),
    };
  });
}

/** The line under "Only {name} had these". */
export function cloudOnlyLine(proof: Pick<CloudProof, 'cloud_only' | 'also_elsewhere'>): string {
  const head =
    proof.cloud_only > 0
      ? "Photos and videos that weren't on any of your disks. They're in your library now."
      : 'Everything in the export was already on your disks too.';
  return proof.also_elsewhere > 0 ? `${head} ${t('The other {n} were also on a disk.', { n: formatCount(proof.also_elsewhere) })}` : head;
}

/** A cloud-only thumbnail's tooltip: its name, album and year, those that are known. */
export function itemTitle(item: { name: string; album: string | null; year: number | null }): string {
  return [item.name, item.album, item.year === null ? null : String(item.year)].filter((p) => p !== null && p !== '').join(' · ');
}

/** The chips of the details the export gave, those above 0. */
export function metadataChips(m: CloudProof['metadata']): string[] {
  const chips: Array<[number, string, string]> = [
    [m.dates_from_json, '{n} date from the export', '{n} dates from the export'],
    [m.gps_from_json, '{n} place', '{n} places'],
    [m.captions, '{n} caption', '{n} captions'],
    [m.titles, '{n} title', '{n} titles'],
    [m.albums_used, '{n} album kept', '{n} albums kept'],
  ];
  return chips.filter(([n]) => n > 0).map(([n, one, many]) => plural(n, one, many));
}

/** The legend of "Where everything is now": the parts always named, then those only
 * named when some items are in them. */
export function whereLegend(proof: CloudProof): Array<{ n: number; text: string; part: 'library' | 'had' | 'twice' | 'other' }> {
  const library = proof.set_aside > 0
    ? t('found in your library ({n} of them set aside)', { n: formatCount(proof.set_aside) })
    : 'found in your library';
  const rows: Array<{ n: number; text: string; part: 'library' | 'had' | 'twice' | 'other' }> = [
    { n: proof.in_library, text: library, part: 'library' },
    { n: proof.already_had, text: 'already had it from your disk', part: 'had' },
  ];
  if (proof.same_in_cloud > 0) rows.push({ n: proof.same_in_cloud, text: 'in the export twice (one kept)', part: 'twice' });
  if (proof.unreadable > 0) rows.push({ n: proof.unreadable, text: "couldn't be read (listed in the manifest)", part: 'other' });
  if (proof.skipped > 0) rows.push({ n: proof.skipped, text: 'skipped (not photos or videos)', part: 'other' });
  return rows;
}

/** A provider's plans, smallest first. */
export function plansOf(plans: readonly StoragePlan[], provider: string): StoragePlan[] {
  return plans.filter((p) => p.provider === provider).sort((a, b) => a.storage_gb - b.storage_gb);
}

/** The date the prices hold for: the savings', else the plans', else "Dec 2026". */
export function pricesDate(savingsDate: string | null | undefined, plansDate: string | null | undefined): string {
  return savingsDate || plansDate || 'Dec 2026';
}
