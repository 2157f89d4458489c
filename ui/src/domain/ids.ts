import { raise } from "./outcome";

export type Clock = () => number;
export type RandomSource = (byteCount: number) => Uint8Array;

/** UUID version 7 identifiers that sort in creation order even when the clock stands still or goes back. */
export class UuidV7Generator {
  private lastTimestamp = -1;
  private counter = 0;

  constructor(
    private readonly clock: Clock,
    private readonly random: RandomSource,
  ) {}

  next(): string {
    const r = this.random(10);
    if (!(r instanceof Uint8Array) || r.length < 10) raise("RANDOM_SOURCE_INVALID");
    const byte = (i: number) => r[i] ?? 0;
    const seed = ((byte(0) << 8) | byte(1)) & 2047;
    const now = Math.floor(this.clock());
    if (now > this.lastTimestamp) {
      this.lastTimestamp = now;
      this.counter = seed;
    } else {
      this.counter += 1;
      if (this.counter > 4095) {
        this.lastTimestamp += 1;
        this.counter = seed;
      }
    }
    const bytes = new Uint8Array(16);
    let ts = this.lastTimestamp;
    for (let i = 5; i >= 0; i--) {
      bytes[i] = ts % 256;
      ts = Math.floor(ts / 256);
    }
    bytes[6] = 0x70 | (this.counter >> 8);
    bytes[7] = this.counter & 0xff;
    bytes[8] = 0x80 | (byte(2) & 0x3f);
    for (let i = 0; i < 7; i++) bytes[9 + i] = byte(3 + i);
    const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  }
}

/** The page's generator: system clock and the platform's cryptographic random source. */
export function systemUuidGenerator(): UuidV7Generator {
  return new UuidV7Generator(
    () => Date.now(),
    (n) => crypto.getRandomValues(new Uint8Array(n)),
  );
}
