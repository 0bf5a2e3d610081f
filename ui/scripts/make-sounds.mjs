// Makes the page's thirteen short sounds from plain tones: each is synthesised here as
// 16-bit mono PCM and encoded to MP3 by `lame` (Debian package "lame"). The MP3 files
// are committed under public/sfx/; run `node scripts/make-sounds.mjs` from ui/ after
// changing a recipe here.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const RATE = 44100;

// Noise from a fixed seed, so the files come out the same on every run.
let seed = 22;
const noise = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;

// A note: start and length in seconds, frequency from f0 to f1, a wave shape, a level.
// Envelopes are a short attack and an exponential fade so nothing clicks.
function render(notes, seconds) {
  const out = new Float32Array(Math.ceil(seconds * RATE));
  for (const n of notes) {
    const start = Math.floor(n.at * RATE);
    const len = Math.floor(n.len * RATE);
    let phase = 0;
    for (let i = 0; i < len && start + i < out.length; i++) {
      const p = i / len;
      const f = n.f0 * Math.pow(n.f1 / n.f0, p);
      phase += (2 * Math.PI * f) / RATE;
      const attack = Math.min(1, i / (0.004 * RATE));
      const env = attack * Math.exp(-p * (n.decay ?? 4));
      const s = n.shape === 'noise' ? noise() : n.shape === 'tri' ? (2 / Math.PI) * Math.asin(Math.sin(phase)) : Math.sin(phase);
      out[start + i] += s * env * (n.level ?? 0.6);
    }
  }
  return out;
}

const note = (at, len, f0, f1 = f0, extra = {}) => ({ at, len, f0, f1, ...extra });
const chord = (at, len, freqs, extra = {}) => freqs.map((f) => note(at, len, f, f, { level: 0.35, ...extra }));

const RECIPES = {
  'scan-start': [[note(0, 0.12, 440), note(0.1, 0.22, 660, 660, { decay: 3 })], 0.36],
  'scan-done': [[note(0, 0.14, 523), note(0.12, 0.14, 659), note(0.24, 0.4, 784, 784, { decay: 3 })], 0.7],
  tick: [[note(0, 0.03, 1800, 1500, { decay: 8, level: 0.5 })], 0.05],
  whoosh: [[note(0, 0.32, 300, 1200, { shape: 'noise', level: 0.25, decay: 2.5 })], 0.34],
  keep: [[note(0, 0.1, 587), note(0.08, 0.2, 880, 880, { decay: 3.5 })], 0.3],
  putback: [[note(0, 0.12, 660), note(0.1, 0.22, 440, 430, { decay: 3.5 })], 0.34],
  'ai-done': [[...chord(0, 0.5, [523, 659, 784], { decay: 3 }), note(0.08, 0.4, 1046, 1046, { level: 0.2, decay: 3 })], 0.55],
  error: [[note(0, 0.16, 220, 200, { shape: 'tri' }), note(0.14, 0.26, 185, 170, { shape: 'tri', decay: 3 })], 0.42],
  found: [[note(0, 0.09, 988, 988, { decay: 5 }), note(0.06, 0.14, 1318, 1318, { decay: 5 })], 0.22],
  gather: [[note(0, 0.45, 200, 700, { shape: 'tri', level: 0.4, decay: 1.5 })], 0.48],
  catch: [[note(0, 0.08, 1200, 1600, { decay: 5 })], 0.1],
  miss: [[note(0, 0.25, 330, 220, { shape: 'tri', decay: 3 })], 0.28],
  levelup: [[note(0, 0.1, 523), note(0.09, 0.1, 659), note(0.18, 0.1, 784), note(0.27, 0.35, 1046, 1046, { decay: 3 })], 0.65],
};

function wav(samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((s, i) => data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, s)) * 32000), i * 2));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

const out = join(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '..', 'public', 'sfx');
mkdirSync(out, { recursive: true });
for (const [name, [notes, seconds]] of Object.entries(RECIPES)) {
  const tmp = join(out, `${name}.wav`);
  writeFileSync(tmp, wav(render(notes, seconds)));
  execFileSync('lame', ['--quiet', '-m', 'm', '-b', '64', tmp, join(out, `${name}.mp3`)]);
  rmSync(tmp);
}
