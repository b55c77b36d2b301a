import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const SAMPLE_RATE = 22050;
export const PEAK_COUNT = 100;

// --- WAV -------------------------------------------------------------------------------------------

export function encodeWav(samples: Float32Array, rate = SAMPLE_RATE): Buffer {
  const data = Buffer.alloc(samples.length * 2);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    data.writeInt16LE(Math.round(s * 32767), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8, 'latin1');
  header.write('fmt ', 12, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// Peak amplitude of each of `count` equal slices, scaled so the loudest slice is 1.
export function waveformPeaks(samples: Float32Array, count = PEAK_COUNT): number[] {
  const peaks: number[] = [];
  let max = 0;
  for (let i = 0; i < count; i++) {
    const from = Math.floor((i * samples.length) / count);
    const to = Math.max(from + 1, Math.floor(((i + 1) * samples.length) / count));
    let peak = 0;
    for (let j = from; j < to && j < samples.length; j++) peak = Math.max(peak, Math.abs(samples[j]));
    peaks.push(peak);
    max = Math.max(max, peak);
  }
  return peaks.map((p) => (max > 0 ? Math.round((p / max) * 1000) / 1000 : 0));
}

// --- Synthesis of the demo catalogue -------------------------------------------------------------

// A small deterministic generator, so a seed gives the same catalogue every time.
export function random(seed: number): () => number {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const MAJOR = [0, 2, 4, 5, 7, 9, 11];
const MINOR = [0, 2, 3, 5, 7, 8, 10];

export function parseKey(key: string): { root: number; minor: boolean } {
  const m = /^([A-G]#?)\s*(maj|min|major|minor|m)?$/i.exec(key.trim());
  if (!m) throw new Error(`unknown key ${key}`);
  const root = NOTE_NAMES.indexOf(m[1].toUpperCase());
  return { root, minor: /^m(in(or)?)?$/i.test(m[2] ?? '') };
}

// Keys are written as the note name with "m" for minor: "C#m", "F".
export const keyName = (root: number, minor: boolean) => `${NOTE_NAMES[root]}${minor ? 'm' : ''}`;

export function canonicalKey(key: string): string | null {
  try {
    const k = parseKey(key);
    return k.root < 0 ? null : keyName(k.root, k.minor);
  } catch {
    return null;
  }
}

const midiHz = (note: number) => 440 * 2 ** ((note - 69) / 12);

export type Hit = 'kick' | 'snare' | 'hat' | 'clap' | 'tom' | 'perc';

function addHit(out: Float32Array, at: number, hit: Hit, rnd: () => number, gain = 1): void {
  const len = Math.min(out.length - at, Math.floor(SAMPLE_RATE * (hit === 'hat' ? 0.08 : hit === 'kick' ? 0.45 : 0.25)));
  let phase = 0;
  for (let i = 0; i < len; i++) {
    const t = i / SAMPLE_RATE;
    let v = 0;
    switch (hit) {
      case 'kick': {
        const f = 45 + 110 * Math.exp(-t * 30);
        phase += (2 * Math.PI * f) / SAMPLE_RATE;
        v = Math.sin(phase) * Math.exp(-t * 7);
        break;
      }
      case 'snare':
        v = (0.6 * (rnd() * 2 - 1) + 0.4 * Math.sin(2 * Math.PI * 190 * t)) * Math.exp(-t * 18);
        break;
      case 'hat':
        v = (rnd() * 2 - 1) * (rnd() * 2 - 1) * Math.exp(-t * 60) * 0.7;
        break;
      case 'clap':
        v = (rnd() * 2 - 1) * (Math.exp(-((t * 1000) % 11) / 3) * 0.5 + 0.5) * Math.exp(-t * 22);
        break;
      case 'tom': {
        const f = 90 + 60 * Math.exp(-t * 12);
        phase += (2 * Math.PI * f) / SAMPLE_RATE;
        v = Math.sin(phase) * Math.exp(-t * 9);
        break;
      }
      case 'perc':
        v = Math.sin(2 * Math.PI * 820 * t) * Math.sin(2 * Math.PI * 1330 * t) * Math.exp(-t * 35);
        break;
    }
    out[at + i] += v * gain;
  }
}

export function drumHit(hit: Hit, seed: number): Float32Array {
  const out = new Float32Array(Math.floor(SAMPLE_RATE * (hit === 'kick' ? 0.5 : 0.3)));
  addHit(out, 0, hit, random(seed));
  return normalise(out);
}

// One bar of a 16-step drum pattern at the given tempo.
export function drumLoop(bpm: number, seed: number, bars = 1): Float32Array {
  const rnd = random(seed);
  const step = (60 / bpm / 4) * SAMPLE_RATE;
  const out = new Float32Array(Math.round(step * 16 * bars));
  const kick = [0, 6, 8, rnd() < 0.5 ? 11 : 14];
  for (let s = 0; s < 16 * bars; s++) {
    const at = Math.round(s * step);
    const p = s % 16;
    if (kick.includes(p)) addHit(out, at, 'kick', rnd);
    if (p === 4 || p === 12) addHit(out, at, rnd() < 0.5 ? 'snare' : 'clap', rnd, 0.8);
    if (p % 2 === 0 || rnd() < 0.3) addHit(out, at, 'hat', rnd, 0.4 + 0.2 * rnd());
  }
  return normalise(out);
}

// A melodic loop in a key: the tonic chord held under an arpeggio of the scale.
export function melodicLoop(bpm: number, key: string, seed: number, timbre: 'pad' | 'pluck' | 'bass', bars = 1): Float32Array {
  const rnd = random(seed);
  const { root, minor } = parseKey(key);
  const scale = minor ? MINOR : MAJOR;
  const beat = (60 / bpm) * SAMPLE_RATE;
  const out = new Float32Array(Math.round(beat * 4 * bars));
  const base = (timbre === 'bass' ? 36 : 60) + root;
  const chord = [0, scale[2], scale[4]].map((d) => base + d);
  if (timbre === 'pad') {
    for (let i = 0; i < out.length; i++) {
      const t = i / SAMPLE_RATE;
      let v = 0;
      for (const n of chord) v += Math.sin(2 * Math.PI * midiHz(n) * t) + 0.3 * Math.sin(4 * Math.PI * midiHz(n) * t);
      out[i] = v * Math.min(1, t * 4, (out.length - i) / (SAMPLE_RATE * 0.2));
    }
  } else {
    const noteLen = Math.round(beat / 2);
    for (let k = 0; k * noteLen < out.length; k++) {
      const degree = k === 0 ? 0 : Math.floor(rnd() * 7);
      const note = base + scale[degree] + (timbre === 'pluck' && rnd() < 0.3 ? 12 : 0);
      const f = midiHz(note);
      for (let i = 0; i < noteLen && k * noteLen + i < out.length; i++) {
        const t = i / SAMPLE_RATE;
        const env = Math.exp(-t * (timbre === 'bass' ? 5 : 9));
        out[k * noteLen + i] += (Math.sin(2 * Math.PI * f * t) + 0.25 * Math.sin(6 * Math.PI * f * t)) * env;
      }
    }
  }
  return normalise(out);
}

// A single sustained note: the demo "preset" sound.
export function presetTone(key: string, seed: number): Float32Array {
  const rnd = random(seed);
  const { root } = parseKey(key);
  const f = midiHz(48 + root);
  const detune = 1 + 0.004 * rnd();
  const out = new Float32Array(Math.floor(SAMPLE_RATE * 1.5));
  for (let i = 0; i < out.length; i++) {
    const t = i / SAMPLE_RATE;
    const saw = (x: number) => 2 * (x - Math.floor(x + 0.5));
    out[i] = (saw(f * t) + saw(f * detune * t)) * Math.min(1, t * 20) * Math.exp(-t * 1.2);
  }
  return normalise(out);
}

function normalise(x: Float32Array): Float32Array {
  let max = 0;
  for (const v of x) max = Math.max(max, Math.abs(v));
  if (max > 0) for (let i = 0; i < x.length; i++) x[i] = (x[i] / max) * 0.9;
  return x;
}

// --- Key detection ---------------------------------------------------------------------------------

// Profiles of how strongly each scale degree sounds in major and minor music.
const MAJOR_PROFILE = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88];
const MINOR_PROFILE = [6.33, 2.68, 3.52, 5.38, 2.6, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17];

function correlation(a: number[], b: number[]): number {
  const ma = a.reduce((s, v) => s + v, 0) / a.length;
  const mb = b.reduce((s, v) => s + v, 0) / b.length;
  let num = 0, da = 0, db = 0;
  for (let i = 0; i < a.length; i++) {
    num += (a[i] - ma) * (b[i] - mb);
    da += (a[i] - ma) ** 2;
    db += (b[i] - mb) ** 2;
  }
  return da && db ? num / Math.sqrt(da * db) : 0;
}

// Pitch-class energy by Goertzel filters over three octaves, matched against the key profiles.
// Answers null for sounds without a clear pitch (drums).
export function detectKey(samples: Float32Array, rate: number): string | null {
  const chroma = new Array(12).fill(0);
  const frame = Math.min(samples.length, 4096);
  const frames = Math.min(16, Math.floor(samples.length / frame));
  if (frames === 0) return null;
  for (let f = 0; f < frames; f++) {
    const start = Math.floor((f * (samples.length - frame)) / Math.max(1, frames - 1));
    for (let note = 36; note < 84; note++) {
      const w = (2 * Math.PI * midiHz(note)) / rate;
      const coeff = 2 * Math.cos(w);
      let s1 = 0, s2 = 0;
      for (let i = 0; i < frame; i++) {
        const s0 = samples[start + i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      chroma[note % 12] += s1 * s1 + s2 * s2 - coeff * s1 * s2;
    }
  }
  const total = chroma.reduce((s, v) => s + v, 0);
  if (total <= 0) return null;
  const max = Math.max(...chroma);
  const mean = total / 12;
  if (max < mean * 2.2) return null;
  let best = { score: -Infinity, root: 0, minor: false };
  for (let root = 0; root < 12; root++) {
    const rotated = chroma.map((_, i) => chroma[(i + root) % 12]);
    for (const minor of [false, true]) {
      const score = correlation(rotated, minor ? MINOR_PROFILE : MAJOR_PROFILE);
      if (score > best.score) best = { score, root, minor };
    }
  }
  return keyName(best.root, best.minor);
}

// --- External coders (Debian's lame, flac, oggenc and sox) -----------------------------------------

export async function convert(wavFile: string, target: string, format: 'mp3' | 'flac' | 'ogg'): Promise<void> {
  if (format === 'mp3') await run('lame', ['--quiet', '-b', '128', wavFile, target]);
  else if (format === 'flac') await run('flac', ['--silent', '-f', '-o', target, wavFile]);
  else await run('oggenc', ['--quiet', '-q', '3', '-o', target, wavFile]);
}

// Decodes any audio file sox reads to mono float samples at the analysis rate.
export async function decode(file: string, rate = SAMPLE_RATE): Promise<Float32Array> {
  const { stdout } = await run('sox', [file, '-t', 'raw', '-e', 'floating-point', '-b', '32', '-c', '1', '-r', String(rate), '-'], {
    encoding: 'buffer',
    maxBuffer: 512 * 1024 * 1024,
  });
  const buf = stdout as Buffer;
  return new Float32Array(buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length - (buf.length % 4)));
}

export async function previewMp3(source: string, target: string): Promise<void> {
  await run('sox', [source, '-C', '128', '-c', '1', target]);
}

export async function pool<T>(items: T[], workers: number, job: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  await Promise.all(
    Array.from({ length: Math.min(workers, items.length) }, async () => {
      while (next < items.length) await job(items[next++]);
    }),
  );
}
