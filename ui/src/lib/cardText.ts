// The share cards' rules that need no window: the request a card editor's state makes,
// the default file names, the picking of collage photos and the card sizes. Kept apart
// from the components so that the page's logic tests can hold them to their cases.
import type { CardKeys } from '../api';
import type { CardKind, CardSize } from '../generated/contract';

/** At most this many photos go on a card's collage. */
export const COLLAGE_MAX = 4;

export const CARD_KINDS: readonly { kind: CardKind; label: string; file: string }[] = [
  { kind: 'receipt', label: 'Receipt', file: 'storage receipt' },
  { kind: 'certificate', label: 'Certificate', file: 'certificate' },
  { kind: 'life_map', label: 'Life map', file: 'life map' },
];

export const CARD_SIZES: readonly { size: CardSize; label: string; width: number; height: number }[] = [
  { size: 'portrait', label: 'Portrait', width: 1080, height: 1350 },
  { size: 'wide', label: 'Wide', width: 1200, height: 630 },
];

/** What the card editor holds: the card's kind and size, whether the collage is on, and
 * the photos picked for it in the order they were picked. */
export interface ShareCardState {
  kind: CardKind;
  size: CardSize;
  collage: boolean;
  picked: number[];
}

export function freshCardState(): ShareCardState {
  return { kind: 'receipt', size: 'portrait', collage: false, picked: [] };
}

/** The pixel size of a card. */
export function cardPixels(size: CardSize): { width: number; height: number } {
  const found = CARD_SIZES.find((s) => s.size === size) ?? CARD_SIZES[0];
  return { width: found.width, height: found.height };
}

/** The request a state makes: its kind and size; the plan ids when any; the year only for
 * a life map with a year chosen; the first photos picked only while the collage is on. */
export function cardRequest(state: ShareCardState, planIds: readonly string[], year: number | null): CardKeys {
  const request: CardKeys = { kind: state.kind, size: state.size };
  if (planIds.length > 0) request.planIds = [...planIds];
  if (state.kind === 'life_map' && year != null) request.year = year;
  if (state.collage && state.picked.length > 0) request.collageFileIds = state.picked.slice(0, COLLAGE_MAX);
  return request;
}

/** One text per distinct request, so that a change of any key asks for a new preview and
 * an equal request does not. */
export function requestKey(request: CardKeys): string {
  return JSON.stringify([request.kind, request.size, request.planIds ?? [], request.year ?? null, request.collageFileIds ?? []]);
}

/** "Lumbra storage receipt.png", "Lumbra certificate wide.png", ... */
export function cardFileName(kind: CardKind, size: CardSize): string {
  const what = CARD_KINDS.find((k) => k.kind === kind)?.file ?? 'card';
  return `Lumbra ${what}${size === 'wide' ? ' wide' : ''}.png`;
}

/** A picked photo is taken off (the ones after it move up a number); another is added only
 * while fewer than the most are picked. */
export function togglePick(picked: readonly number[], fileId: number): number[] {
  if (picked.includes(fileId)) return picked.filter((id) => id !== fileId);
  return picked.length < COLLAGE_MAX ? [...picked, fileId] : [...picked];
}

/** The name people know their file manager by. */
export function fileManagerName(userAgent: string): string {
  return /Windows/.test(userAgent) ? 'File Explorer' : 'file manager';
}
