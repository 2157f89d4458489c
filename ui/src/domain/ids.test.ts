import { describe, expect, test } from "vitest";
import { guarded } from "./outcome";
import { UuidV7Generator } from "./ids";

describe("UuidV7Generator", () => {
  const bytes = (seedHi: number, seedLo: number) => () => Uint8Array.from([seedHi, seedLo, 0xff, 1, 2, 3, 4, 5, 6, 7]);
  const fields = (id: string) => {
    const hex = id.replaceAll("-", "");
    return { ts: parseInt(hex.slice(0, 12), 16), counter: parseInt(hex.slice(13, 16), 16), version: hex[12], variant: hex[16] };
  };

  test("layout", () => {
    const id = new UuidV7Generator(() => 0x0123456789ab, bytes(0x01, 0x02)).next();
    expect(id).toBe("01234567-89ab-7102-bf01-020304050607");
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  test("same millisecond: counter + 1; past 4095 the timestamp moves one millisecond ahead", () => {
    const g = new UuidV7Generator(() => 1000, bytes(0x0f, 0xfe)); // seed 0x7fe = 2046
    const first = fields(g.next());
    const second = fields(g.next());
    expect(first).toMatchObject({ ts: 1000, counter: 2046, version: "7" });
    expect(second).toMatchObject({ ts: 1000, counter: 2047 });
    let last = second;
    for (let i = 0; i < 2048; i++) last = fields(g.next());
    expect(last).toMatchObject({ ts: 1000, counter: 4095 });
    expect(fields(g.next())).toMatchObject({ ts: 1001, counter: 2046 });
  });

  test("ids sort in creation order even when the clock goes back", () => {
    const times = [5000, 5000, 4000, 6000, 6000, 1];
    let i = 0;
    const g = new UuidV7Generator(() => times[i++] ?? 0, () => crypto.getRandomValues(new Uint8Array(10)));
    const ids = times.map(() => g.next());
    expect([...ids].sort()).toEqual(ids);
  });

  test("a short random source is refused", () => {
    const g = new UuidV7Generator(() => 0, () => new Uint8Array(9));
    expect(guarded(() => g.next())).toEqual({ ok: false, error: { code: "RANDOM_SOURCE_INVALID" } });
  });
});
