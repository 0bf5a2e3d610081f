// The thirteen short sounds: fetched and decoded once, played through one audio
// context at fixed gains, silenced by the "lu-sound" preference. An audio system that
// cannot be had means silence, never an error.
import { readKey, writeKey } from './storage';

export const SOUNDS = {
  'scan-start': 0.35,
  'scan-done': 0.45,
  tick: 0.25,
  whoosh: 0.4,
  keep: 0.45,
  putback: 0.45,
  'ai-done': 0.4,
  error: 0.35,
  found: 0.18,
  gather: 0.16,
  catch: 0.22,
  miss: 0.25,
  levelup: 0.3,
} as const;

export type SoundName = keyof typeof SOUNDS;

const REPEAT_MS = 70;

let context: AudioContext | null | undefined;
const buffers = new Map<SoundName, Promise<AudioBuffer | null>>();
const lastStart = new Map<SoundName, number>();
const playing = new Map<SoundName, AudioBufferSourceNode>();

function audio(): AudioContext | null {
  if (context !== undefined) return context;
  try {
    context = new AudioContext();
  } catch {
    context = null;
  }
  return context;
}

/** The decoded sound; a failure is forgotten so that the next play tries again. */
function load(name: SoundName): Promise<AudioBuffer | null> {
  let pending = buffers.get(name);
  if (!pending) {
    pending = fetch(`/sfx/${name}.mp3`)
      .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error(String(r.status)))))
      .then((bytes) => audio()?.decodeAudioData(bytes) ?? null)
      .catch(() => {
        buffers.delete(name);
        return null;
      });
    buffers.set(name, pending);
  }
  return pending;
}

/** Fetches and decodes every sound once, at page start. */
export function preloadSounds() {
  for (const name of Object.keys(SOUNDS) as SoundName[]) void load(name);
}

export function soundsOn(): boolean {
  return readKey('lu-sound') !== 'off';
}

const toggles = new Set<(on: boolean) => void>();

/** Stores the preference and tells every toggle on the page. */
export function setSoundsOn(on: boolean) {
  writeKey('lu-sound', on ? 'on' : 'off');
  for (const fn of toggles) fn(on);
  if (on) playSound('tick');
}

/** Follows the preference; answers the function that stops following. */
export function watchSounds(fn: (on: boolean) => void): () => void {
  toggles.add(fn);
  return () => toggles.delete(fn);
}

export function playSound(name: SoundName) {
  if (!soundsOn()) return;
  const now = performance.now();
  if (now - (lastStart.get(name) ?? -Infinity) < REPEAT_MS) return;
  lastStart.set(name, now);
  const ctx = audio();
  if (!ctx) return;
  if (ctx.state === 'suspended') void ctx.resume().catch(() => {});
  void load(name).then((buffer) => {
    if (!buffer || !soundsOn()) return;
    try {
      playing.get(name)?.stop();
    } catch {
      // already ended
    }
    const node = ctx.createBufferSource();
    const gain = ctx.createGain();
    gain.gain.value = SOUNDS[name];
    node.buffer = buffer;
    node.connect(gain).connect(ctx.destination);
    node.onended = () => {
      if (playing.get(name) === node) playing.delete(name);
    };
    playing.set(name, node);
    node.start();
  });
}
