import bwipjs from "bwip-js/node";
import { describe, expect, it } from "vitest";
import { barcodeSvg, qrSvg } from "./barcode";

/** The picture's size in px, its view box, and the extent of its ink in view-box units. */
function measure(svg: string) {
  const [, width, height, box] = /<svg width="([\d.]+)" height="([\d.]+)" shape-rendering="crispEdges" viewBox="0 0 ([\d.]+) /.exec(svg)!.map(Number);
  const bars = [...svg.matchAll(/stroke-width="([\d.]+)" d="([^"]+)"/g)].flatMap(([, w, d]) =>
    [...d!.matchAll(/M([\d.]+) /g)].map(([, x]) => [Number(x) - Number(w) / 2, Number(x) + Number(w) / 2]),
  );
  const xs = [...svg.matchAll(/<path d="([^"]+)"/g)].flatMap(([, d]) => [...d!.matchAll(/[ML]([\d.]+) /g)].map(([, x]) => Number(x)));
  return { width: width!, height: height!, box: box!, bars, xs };
}

describe("qrSvg", () => {
  it.each([
    ["R1-42|0190f0c2-0000-7000-8000-000000000042", 240],
    ["R1-42|0190f0c2-0000-7000-8000-000000000042", 192],
    ["R1-1234567|0190f0c2-0000-7000-8000-000000000042", 240],
    ["QLBK-TEST-3", 192],
    ["x".repeat(300), 192],
  ])("draws %s as wide as whole dots a module allow within %i, with four modules of white", (payload, max) => {
    const modules = (bwipjs.raw({ bcid: "qrcode", text: payload }) as Array<{ pixx: number }>)[0]!.pixx + 8;
    const { width, height, box, xs } = measure(qrSvg(payload, max));
    expect(height).toBe(width);
    expect(width % modules).toBe(0);
    expect(width).toBeLessThanOrEqual(max);
    expect(width + modules).toBeGreaterThan(max);
    expect([Math.min(...xs) / box, Math.max(...xs) / box]).toEqual([4 / modules, 1 - 4 / modules]);
  });
});

describe("barcodeSvg", () => {
  it.each([
    ["ean13", "6130000000015", 2],
    ["ean13", "6130000000015", 3],
    ["code128", "QLBK-TEST-2", 2],
    ["code128", "1000000009", 3],
  ] as const)("draws %s %s at scale %i on whole px, with ten modules of white on either side", (kind, text, scale) => {
    const { width, box, bars } = measure(barcodeSvg(kind, text, scale));
    expect(width).toBe(box);
    const edges = bars.flat();
    expect(edges.every(Number.isInteger)).toBe(true);
    expect(Math.min(...edges)).toBeGreaterThanOrEqual(10 * scale);
    expect(width - Math.max(...edges)).toBeGreaterThanOrEqual(10 * scale);
  });
});
