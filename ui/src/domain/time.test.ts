import { describe, expect, test } from "vitest";
import { businessDate, parseTimestamp } from "./time";
import { guarded } from "./outcome";
import { UuidV7Generator } from "./ids";

describe("parseTimestamp", () => {
  test.each([
    ["2025-03-10T01:30:00Z", Date.UTC(2025, 2, 10, 1, 30)],
    ["2025-03-10T01:30:00.123Z", Date.UTC(2025, 2, 10, 1, 30, 0, 123)],
    ["2025-03-10T01:30:00.123456Z", Date.UTC(2025, 2, 10, 1, 30, 0, 123)],
    ["2025-03-10T02:30:00+01:00", Date.UTC(2025, 2, 10, 1, 30)],
    ["2025-03-10T01:30Z", Date.UTC(2025, 2, 10, 1, 30)],
  ])("%s", (text, ms) => {
    expect(parseTimestamp(text)).toBe(ms);
  });

  test.each(["", "2025-03-10", "March 10 2025", "2025-02-30T00:00:00Z", "2025-03-10T24:00:00Z", "2025-03-10T01:30:00"])(
    "%j is refused",
    (text) => {
      expect(guarded(() => parseTimestamp(text))).toEqual({ ok: false, error: { code: "TIME_INVALID", params: { value: text } } });
    },
  );
});

describe("businessDate", () => {
  test.each([
    ["2025-03-10T01:30:00Z", "03:00", "2025-03-09"], // 02:30 in Algiers, before the day end
    ["2025-03-10T02:00:00Z", "03:00", "2025-03-10"], // 03:00 in Algiers
    ["2025-03-09T23:30:00Z", "00:00", "2025-03-10"], // 00:30 in Algiers
    ["2024-12-31T22:59:00Z", "00:00", "2024-12-31"],
    ["2024-12-31T23:00:00Z", "00:00", "2025-01-01"],
  ])("%s with day end %s", (at, dayEnd, date) => {
    expect(businessDate(parseTimestamp(at), dayEnd, "Africa/Algiers")).toBe(date);
  });

  test.each(["3:00", "24:00", "03:60", ""])("day end %j is refused", (dayEnd) => {
    expect(guarded(() => businessDate(0, dayEnd))).toEqual({ ok: false, error: { code: "TIME_INVALID", params: { value: dayEnd } } });
  });
});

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
