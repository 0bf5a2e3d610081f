// The map of the person's life: the world outline the program carries and one dot per
// place the photos were taken, both from the native side (no map tiles, no fonts, nothing
// fetched from elsewhere), with the countries and cities counted up and a chip per year.
import { useEffect, useRef, useState } from 'preact/hooks';
import { LeaveCloudApi } from '../../api';
import { DEFAULT_VIEW_BOX, dotAt, dotDelayIndex, dotRadius, largestCount, mapLabel, photosText } from '../../lib/afterText';
import { useCountUp } from '../../lib/countUp';
import { playSound } from '../../lib/sound';
import { formatCount, formatCountUS, t } from '../../lib/text';
import { useAlive } from '../../models/alive';
import type { LifeMap, WorldOutline } from '../../types';

/** Milliseconds between one dot appearing and the next. */
const DOT_STEP_MS = 35;

function Stat(props: { value: number; ms: number; one: string; many: string }) {
  const n = useCountUp(props.value, props.ms, 0);
  return (
    <div class="map-stat">
      <strong>{formatCountUS(n)}</strong>
      <span>{props.value === 1 ? props.one : props.many}</span>
    </div>
  );
}

export function LifeMapCard(props: { onMakeCard: (year: number | null) => void }) {
  const alive = useAlive();
  const [outline, setOutline] = useState<WorldOutline | null>(null);
  const [year, setYear] = useState<number | null>(null);
  const [map, setMap] = useState<LifeMap | null>(null);
  const [failed, setFailed] = useState(false);
  const asked = useRef(0);

  useEffect(() => {
    LeaveCloudApi.worldOutline()
      .then((o) => alive.current && setOutline(o))
      .catch(() => {});
  }, []);
  useEffect(() => {
    const n = ++asked.current;
    LeaveCloudApi.lifeMap(year ?? undefined)
      .then((m) => alive.current && n === asked.current && setMap(m))
      .catch(() => alive.current && n === asked.current && setFailed(true));
  }, [year]);

  if (failed) return null;
  const choose = (next: number | null) => {
    if (next === year) return;
    playSound('tick');
    setYear(next);
  };
  const points = map?.points ?? [];
  const largest = largestCount(points);
  const years = map?.years ?? [];
  return (
    <section class="after-card map-card" aria-labelledby="map-title">
      <div class="map-head">
        <h3 id="map-title">The map of your life</h3>
        <span class="spacer" />
        <button type="button" class="button small" onClick={() => props.onMakeCard(year)}>Make it a card</button>
      </div>
      {years.length > 1 && (
        <div class="map-years" role="radiogroup" aria-label="Year">
          <button type="button" role="radio" aria-checked={year === null} class={`map-year ${year === null ? 'on' : ''}`}
            onClick={() => choose(null)}>All years</button>
          {years.map((y) => (
            <button key={y.year} type="button" role="radio" aria-checked={year === y.year} title={photosText(y.count)}
              class={`map-year ${year === y.year ? 'on' : ''}`} onClick={() => choose(y.year)}>{String(y.year)}</button>
          ))}
        </div>
      )}
      <div class="map-frame">
        <svg class="map" viewBox={outline?.view_box || DEFAULT_VIEW_BOX} role="img" aria-label={mapLabel(map)}
          preserveAspectRatio="xMidYMid meet">
          {outline && <path class="map-land" d={outline.path} />}
          <g key={String(map?.year ?? 'all')}>
            {points.map((p, i) => {
              const { x, y } = dotAt(p);
              return (
                <circle class="map-dot" cx={x} cy={y} r={dotRadius(p.count, largest)}
                  style={{ animationDelay: `${dotDelayIndex(i) * DOT_STEP_MS}ms` }}>
                  <title>{photosText(p.count)}</title>
                </circle>
              );
            })}
          </g>
        </svg>
      </div>
      {map && (
        <div class="map-stats">
          <Stat value={map.countries} ms={900} one="country" many="countries" />
          <Stat value={map.cities} ms={1100} one="city" many="cities" />
          <p class="small-text muted">
            {t('{a} of {b} photos have a place', { a: formatCount(map.photos_with_place), b: formatCount(map.photos_total) })}
          </p>
        </div>
      )}
      {map && points.length === 0 && (
        <p class="small-text muted">No photos with a place yet. Phone photos usually have one.</p>
      )}
    </section>
  );
}
