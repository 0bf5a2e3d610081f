// The after-build section's rules that need no window: which cloud export its proof is
// for, when a certificate reads as good, the words of the safe-to-erase entry, and where
// the life map puts its dots. Kept apart from the components so that the page's logic
// tests can hold them to their cases.
import type { Certificate, GateStatus, LifeMap, LifePoint, SourceEntry, SourceKind } from '../types';
import type { CloudService, PlanProvider } from '../models/leaveCloudState';
import { passesAll } from './eraseText';
import { formatCount, plural, t } from './text';

/** A cloud export's service: the services a proof can be made for. */
export type ExportService = 'google_photos' | 'amazon_photos' | 'icloud';

/** The service a source's kind comes from, none for folders and disks. */
export function sourceService(kind: SourceKind): ExportService | null {
  switch (kind) {
    case 'takeout_zip':
    case 'takeout_folder':
      return 'google_photos';
    case 'amazon':
      return 'amazon_photos';
    case 'icloud':
      return 'icloud';
    default:
      return null;
  }
}

/** The cloud export the section proves: the first source of each service; of those, the
 * service the wizard was leaving, else Google Photos, else the first one found. */
export function chooseCloudSource(
  sources: readonly Pick<SourceEntry, 'id' | 'kind'>[],
  wizardService: CloudService | null,
): { sourceId: number; service: ExportService } | null {
  const firsts = new Map<ExportService, number>();
  for (const s of sources) {
    const service = sourceService(s.kind);
    if (service && !firsts.has(service)) firsts.set(service, s.id);
  }
  const order: (ExportService | null)[] = [wizardService, 'google_photos', ...firsts.keys()];
  for (const service of order) {
    if (service && firsts.has(service)) return { sourceId: firsts.get(service)!, service };
  }
  return null;
}

/** What the choice depends on: the sources' ids with their services. The proof is asked
 * again only when this changes, not on every new list of the same sources. */
export function cloudSourcesKey(sources: readonly Pick<SourceEntry, 'id' | 'kind'>[]): string {
  return sources.flatMap((s) => {
    const service = sourceService(s.kind);
    return service ? [`${s.id}:${service}`] : [];
  }).join(',');
}

/** The heading of the cloud part. */
export function cloudHeading(service: ExportService): string {
  if (service === 'amazon_photos') return 'Leaving Amazon Photos';
  if (service === 'icloud') return 'Your iCloud export';
  return 'Leaving Google Photos';
}

/** The storage plan the savings lead with for a service. */
export function primaryProvider(service: ExportService): PlanProvider {
  return service === 'amazon_photos' ? 'amazon_photos' : 'google_one';
}

/** The service a new stored state names when plans are chosen here before the wizard
 * ever ran. The wizard leads only out of Google Photos and Amazon Photos, so an iCloud
 * export keeps its plans under Google Photos, the wizard's first service: a state naming
 * iCloud would be read back as none, and the choice lost. */
export function stateService(service: ExportService): CloudService {
  return service === 'amazon_photos' ? 'amazon_photos' : 'google_photos';
}

/** A certificate is good when nothing was lost and every file is accounted for. */
export function certificateGood(c: Pick<Certificate, 'lost' | 'files_accounted_for' | 'files_total'>): boolean {
  return c.lost === 0 && c.files_accounted_for === c.files_total;
}

/** "{a} of {b}": files accounted for of a source's files. */
export function sourceAccounted(s: { accounted: number; files: number }): string {
  return t('{a} of {b}', { a: formatCount(s.accounted), b: formatCount(s.files) });
}

/** The safe-to-erase entry's heading. */
export function entryHeading(gate: GateStatus | null): string {
  return gate?.safe ? 'Your sources are safe to erase' : 'Safe to erase your sources?';
}

/** The safe-to-erase entry's line: how many sources pass all three checks. */
export function entryLine(gate: GateStatus | null): string {
  const sources = gate?.sources ?? [];
  if (sources.length === 0) return 'Three checks per source: accounted for, read back, second copy.';
  const a = formatCount(sources.filter(passesAll).length);
  return plural(sources.length, '{a} of {n} source passes all three checks.', '{a} of {n} sources pass all three checks.', { a });
}

/** The view box of the world outline when none arrived. */
export const DEFAULT_VIEW_BOX = '0 0 360 141';

/** Where a place sits on the map: longitude from the left, latitude down from 84° north. */
export function dotAt(p: Pick<LifePoint, 'lat' | 'lon'>): { x: number; y: number } {
  return { x: p.lon + 180, y: 84 - p.lat };
}

/** The largest count of the map's points (0 without points). */
export function largestCount(points: readonly Pick<LifePoint, 'count'>[]): number {
  return points.reduce((most, p) => Math.max(most, p.count), 0);
}

/** A dot's radius: its area grows with its share of the busiest place. */
export function dotRadius(count: number, largest: number): number {
  return 0.9 + 3.1 * Math.sqrt(Math.max(0, count) / Math.max(1, largest));
}

/** The dots appear one after another; after the 40th they appear together. */
export function dotDelayIndex(index: number): number {
  return Math.min(index, 40);
}

/** The map's accessible label. */
export function mapLabel(map: Pick<LifeMap, 'countries' | 'cities' | 'photos_with_place'> | null): string {
  if (!map) return 'World map with your photo places';
  return t('World map with your photo places: {c} countries, {p} cities, {n} photos with a place', {
    c: formatCount(map.countries),
    p: formatCount(map.cities),
    n: formatCount(map.photos_with_place),
  });
}

export const photosText = (n: number) => plural(n, '{n} photo', '{n} photos');
