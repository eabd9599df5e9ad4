// Writes src/frame/chime.wav, the notification chime: a 740 Hz sine for 0.18 s
// whose level rises to 0.08 in 15 ms and falls back by 160 ms (exponential
// ramps from and to 0.0001), 16-bit mono at 22,050 Hz.
//
//   node scripts/chime-sound.mjs

import { writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const RATE = 22050;
const count = Math.round(RATE * 0.18);
const level = (time) => {
  if (time < 0.015) return 0.0001 * (0.08 / 0.0001) ** (time / 0.015);
  if (time < 0.16) return 0.08 * (0.0001 / 0.08) ** ((time - 0.015) / 0.145);
  return 0.0001;
};
const bytes = Buffer.alloc(44 + count * 2);
bytes.write("RIFF", 0, "ascii");
bytes.writeUInt32LE(36 + count * 2, 4);
bytes.write("WAVEfmt ", 8, "ascii");
bytes.writeUInt32LE(16, 16);
bytes.writeUInt16LE(1, 20); // PCM
bytes.writeUInt16LE(1, 22); // mono
bytes.writeUInt32LE(RATE, 24);
bytes.writeUInt32LE(RATE * 2, 28);
bytes.writeUInt16LE(2, 32);
bytes.writeUInt16LE(16, 34);
bytes.write("data", 36, "ascii");
bytes.writeUInt32LE(count * 2, 40);
for (let index = 0; index < count; index += 1) {
  const time = index / RATE;
  bytes.writeInt16LE(Math.round(32767 * level(time) * Math.sin(2 * Math.PI * 740 * time)), 44 + index * 2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
writeFileSync(path.join(here, "..", "src", "frame", "chime.wav"), bytes);
