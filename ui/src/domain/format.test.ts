import { describe, expect, test } from "vitest";
import fc from "fast-check";
import { formatAmount, formatDateTime, formatQuantity, formatRate } from "./format";
import { parseAmount, parseQuantity } from "./money";

const N = "\u202f"; // narrow no-break space between digit groups
const B = "\u00a0"; // no-break space before the currency or unit

describe("formatAmount", () => {
  test.each([
    [123_456_789, "fr", {}, `1${N}234${N}567,89${B}DA`],
    [123_456_789, "ar", {}, `1${N}234${N}567,89${B}د.ج`],
    [-5, "fr", {}, `-0,05${B}DA`],
    [0, "fr", { currency: false }, "0,00"],
    [100_000, "fr", { currency: false }, `1${N}000,00`],
    [99_999, "fr", { currency: false }, "999,99"],
    [-123_456_789, "fr", { isolate: true }, `\u2066-1${N}234${N}567,89${B}DA\u2069`],
    [Number.MAX_SAFE_INTEGER, "fr", { currency: false }, `90${N}071${N}992${N}547${N}409,91`],
  ] as const)("%d in %s %j", (c, locale, options, text) => {
    expect(formatAmount(c, locale, options)).toBe(text);
  });

  test("parse after format is the identity", () => {
    fc.assert(
      fc.property(fc.integer({ min: -999_999_999_999_999, max: 999_999_999_999_999 }), (c) => {
        expect(parseAmount(formatAmount(c, "fr", { currency: false }))).toEqual({ ok: true, value: c });
      }),
    );
  });
});

describe("formatQuantity and formatRate", () => {
  test.each([
    [1500, 3, "kg", "fr", `1,5${B}kg`],
    [2000, 0, "piece", "fr", `2${B}pce`],
    [2000, 0, "piece", "ar", `2${B}قطعة`],
    [1_234_500, 1, "m2", "fr", `1${N}234,5${B}m²`],
    [250, 2, "l", "fr", `0,25${B}L`],
  ] as const)("formatQuantity(%d, %d, %s, %s)", (qty, precision, unit, locale, text) => {
    expect(formatQuantity(qty, precision, unit, locale)).toBe(text);
  });

  test("isolates the number alone when asked, the unit staying outside", () => {
    expect(formatQuantity(1_234_500, 1, "kg", "ar", undefined, true)).toBe(`\u20661${N}234,5\u2069${B}كغ`);
  });

  test("a formatted quantity, without its unit, parses back", () => {
    fc.assert(
      fc.property(fc.integer({ min: 1, max: 10 ** 9 }), (qty) => {
        const text = formatQuantity(qty, 3, "kg", "fr").split(B)[0] ?? "";
        expect(parseQuantity(text.replaceAll(N, ""), 3)).toEqual({ ok: true, value: qty });
      }),
    );
  });

  test.each([
    [1900, `19${B}%`],
    [950, `9,5${B}%`],
    [5, `0,05${B}%`],
    [0, `0${B}%`],
    [10000, `100${B}%`],
  ])("formatRate(%d)", (bp, text) => {
    expect(formatRate(bp)).toBe(text);
  });
});

describe("formatDateTime", () => {
  const t = Date.UTC(2025, 2, 10, 1, 30);
  test("Algiers time, Latin digits in both locales", () => {
    const fr = formatDateTime(t, "fr");
    const ar = formatDateTime(t, "ar");
    expect(fr).toContain("10/03/2025");
    expect(fr).toContain("02:30");
    expect(ar).toMatch(/^[^\u0660-\u0669]*$/);
    expect(ar).toContain("02:30");
    expect(formatDateTime(t, "fr", "UTC")).toContain("01:30");
  });
});
