// A small photo tree for the browser tests: two folders of JPEG-shaped files with
// exact copies between them, and a Google Takeout zip (stored entries, no compression).
import { randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** A zip of stored entries: [{ name, data }]. */
export function zipBytes(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += 30 + nameBytes.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

/** Bytes that read as a JPEG by their head and tail, unique per seed call. */
export function jpegLike(size = 3000) {
  return Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), randomBytes(size), Buffer.from([0xff, 0xd9])]);
}

/** Makes `root` with "Camera" (n photos), "Backup" (copies of every third one) and a
 * Takeout zip of five photos with their JSON sidecars. Answers the paths. */
export function makeTree(root, n = 2400) {
  const camera = join(root, 'Camera');
  const backup = join(root, 'Backup');
  mkdirSync(join(camera, '2019'), { recursive: true });
  mkdirSync(backup, { recursive: true });
  for (let i = 0; i < n; i++) {
    const bytes = jpegLike();
    writeFileSync(join(camera, i % 2 ? '2019' : '', `IMG_${String(i).padStart(4, '0')}.jpg`), bytes);
    if (i % 3 === 0) writeFileSync(join(backup, `IMG_${String(i).padStart(4, '0')} copy.jpg`), bytes);
  }
  const entries = [];
  for (let i = 0; i < 5; i++) {
    const name = `Takeout/Google Photos/Photos from 2020/PXL_${i}.jpg`;
    entries.push({ name, data: jpegLike() });
    entries.push({
      name: `${name}.json`,
      data: Buffer.from(JSON.stringify({ title: `PXL_${i}.jpg`, photoTakenTime: { timestamp: String(1590000000 + i * 3600) } })),
    });
  }
  const zip = join(root, 'takeout-20240101T000000Z-001.zip');
  writeFileSync(zip, zipBytes(entries));
  return { camera, backup, zip };
}
