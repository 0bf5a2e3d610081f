// The mascot, a small desert fox with a dark eye mask: a face with moods, and a full
// body scene of it reading albums beside a shoebox of prints while long work runs.
import { useState } from 'preact/hooks';
import { playSound } from '../lib/sound';

export type FaceMood = 'idle' | 'happy' | 'cheer' | 'busy' | 'wave' | 'perk';
export type SceneMood = 'scan' | 'compare' | 'sort';

/** The face drawing, in the face's own coordinates (view box 70 80 372 352). */
function Face() {
  return (
    <g class="fennock-face">
      <g class="fennock-ear fennock-ear-left">
        <path d="M92 88 L214 198 L146 272 Z" fill="var(--tolv-fur)" />
        <path d="M114 120 L192 202 L152 246 Z" fill="var(--tolv-cream-fixed)" />
      </g>
      <g class="fennock-ear fennock-ear-right">
        <path d="M420 88 L298 198 L366 272 Z" fill="var(--tolv-fur)" />
        <path d="M398 120 L320 202 L360 246 Z" fill="var(--tolv-cream-fixed)" />
      </g>
      <path d="M118 300 Q118 196 256 192 Q394 196 394 300 Q400 356 350 392 L256 424 L162 392 Q112 356 118 300 Z"
        fill="var(--tolv-fur)" />
      <path d="M138 286 Q160 246 214 252 Q246 256 256 272 Q266 256 298 252 Q352 246 374 286 Q356 318 306 318 Q270 318 256 300 Q242 318 206 318 Q156 318 138 286 Z"
        fill="var(--tolv-mask)" />
      <g class="fennock-eyes">
        <circle cx="206" cy="284" r="21" fill="#e8a13a" />
        <circle cx="306" cy="284" r="21" fill="#e8a13a" />
        <circle cx="209" cy="286" r="10" fill="#1b1d22" />
        <circle cx="303" cy="286" r="10" fill="#1b1d22" />
        <circle cx="213" cy="280" r="4" fill="#fff" />
        <circle cx="307" cy="280" r="4" fill="#fff" />
      </g>
      <path d="M196 360 Q200 326 256 322 Q312 326 316 360 Q306 404 256 414 Q206 404 196 360 Z" fill="var(--tolv-cream-fixed)" />
      <path d="M238 332 Q256 320 274 332 Q266 348 256 350 Q246 348 238 332 Z" fill="var(--tolv-mask)" />
      <path d="M256 350 Q256 368 238 372 M256 350 Q256 368 274 372" fill="none" stroke="var(--tolv-mask)"
        stroke-width="5" stroke-linecap="round" />
    </g>
  );
}

export function Mascot({ mood = 'idle', size = 160, boop = false }: { mood?: FaceMood; size?: number; boop?: boolean }) {
  const [booped, setBooped] = useState(0);
  const classes = ['fennock', `fennock-${mood}`, boop ? 'can-boop' : '', booped ? 'booped' : ''].filter(Boolean).join(' ');
  const onBoop = boop
    ? () => {
        playSound('tick');
        setBooped((n) => n + 1);
      }
    : undefined;
  return (
    <svg class={classes} key={booped} viewBox="70 80 372 352" width={size} height={(size * 352) / 372}
      role="img" aria-label="Lumbra the fox" onClick={onBoop}>
      <g class="fennock-body">
        <Face />
      </g>
    </svg>
  );
}

/** The full-body scene (view box 0 0 640 512). */
export function AlbumScene({ mood, width = 150 }: { mood: SceneMood; width?: number }) {
  return (
    <div class={`album-scene-wrap is-${mood}`} style={{ width: `${width}px` }}>
      <svg viewBox="0 0 640 512" width={width} height={(width * 512) / 640} role="img"
        aria-label="Lumbra the fox looking through photo albums">
        <ellipse cx="320" cy="470" rx="280" ry="22" fill="var(--tolv-fill)" />
        <g class="scene-box">
          <path d="M430 330 h170 v130 h-170 z" fill="#c98b4a" />
          <path d="M420 318 h190 v26 h-190 z" fill="#b07436" />
          <rect x="452" y="290" width="56" height="44" rx="3" fill="#fff" transform="rotate(-8 480 312)" />
          <rect x="500" y="284" width="56" height="44" rx="3" fill="#f4e9da" transform="rotate(7 528 306)" />
          <rect x="460" y="296" width="40" height="26" fill="#7bb1d9" transform="rotate(-8 480 312)" />
          <rect x="508" y="290" width="40" height="26" fill="#8fc49a" transform="rotate(7 528 306)" />
        </g>
        <g class="scene-tail">
          <path d="M150 420 Q40 420 52 330 Q64 270 120 300 Q96 340 130 372 Q160 396 200 392 Z" fill="var(--tolv-fur)" />
          <path d="M62 318 Q80 330 104 316 M56 352 Q80 362 110 346" stroke="var(--tolv-mask)" stroke-width="10"
            fill="none" stroke-linecap="round" />
        </g>
        <g class="scene-body">
          <ellipse cx="250" cy="392" rx="120" ry="78" fill="var(--tolv-fur)" />
          <ellipse cx="262" cy="412" rx="62" ry="46" fill="var(--tolv-cream-fixed)" />
        </g>
        <g class="scene-albums">
          <rect x="196" y="420" width="230" height="40" rx="6" fill="#7b8fb0" />
          <rect x="204" y="392" width="214" height="34" rx="6" fill="#e46b6b" />
          <path d="M226 392 l76 -46 l92 26 l-20 20 z" fill="#fff" stroke="#d8d0c4" stroke-width="3" />
          <rect x="268" y="354" width="34" height="24" fill="#e8a13a" transform="rotate(-30 285 366)" />
          <rect x="318" y="362" width="34" height="24" fill="#4FB286" transform="rotate(15 335 374)" />
        </g>
        <g class="scene-head">
          <svg x="170" y="130" width="230" height="218" viewBox="70 80 372 352">
            <Face />
          </svg>
        </g>
        <g class="scene-paws">
          <ellipse cx="236" cy="394" rx="26" ry="14" fill="var(--tolv-fur)" />
          <ellipse cx="352" cy="396" rx="26" ry="14" fill="var(--tolv-fur)" />
        </g>
      </svg>
    </div>
  );
}
