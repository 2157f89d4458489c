import { describe, expect, test } from "vitest";
import { businessDate, parseTimestamp } from "./time";
import { guarded } from "./outcome";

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
