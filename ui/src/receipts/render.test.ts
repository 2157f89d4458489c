import { describe, expect, it } from "vitest";
import { emptyDocument, type ReceiptDocument } from "./document";
import { toBase64, toMonoRaster } from "./raster";
import { qrSvg } from "./barcode";
import { escapeHtml, renderReceiptHtml } from "./render";

const doc = (over: Partial<ReceiptDocument> = {}): ReceiptDocument => ({
  ...emptyDocument({ language: "bilingual", paperWidthMm: 80 }),
  ...over,
});

describe("renderReceiptHtml", () => {
  it.each([
    [80, 576, 22, 240],
    [58, 384, 18, 192],
  ] as const)("sizes a %i mm page at %i dots with its fonts and QR width", (paperWidthMm, dots, base, qr) => {
    const html = renderReceiptHtml(doc({ paperWidthMm, blocks: [{ type: "qr", payload: "R1-7|sale" }] }), "@font-face{font-family:X}");
    expect(html.startsWith('<!DOCTYPE html><html lang="fr" dir="ltr"><head><meta charset="utf-8"><style>@font-face{font-family:X}')).toBe(true);
    expect(html).toContain(`body{inline-size:${dots}px;`);
    expect(html).toContain(`font-size:${base}px;line-height:1.3`);
    expect(html).toContain(`.large{font-weight:700;font-size:${base + 8}px}`);
    expect(html).toContain(`<div class="qr">${qrSvg("R1-7|sale", qr)}</div>`);
  });

  it("writes each block with its languages and keeps values left to right, a line's detail in the document's direction", () => {
    const html = renderReceiptHtml(
      doc({
        dir: "rtl",
        languages: ["ar"],
        blocks: [
          { type: "text", texts: [{ lang: "ar", text: "شكرًا" }], align: "center", emphasis: "large" },
          { type: "pair", labels: [{ lang: "fr", text: "Total" }, { lang: "ar", text: "المجموع" }], value: "12,00 DA", emphasis: "bold" },
          { type: "item", names: [{ lang: "fr", text: "Vis" }], detail: "2 pce × 6,00", amount: "12,00" },
          { type: "rule" },
          { type: "text", texts: [{ lang: "fr", text: "x" }], align: "start", emphasis: "normal" },
        ],
      }),
      "",
      '<div id="extra"></div>',
    );
    expect(html).toContain('<html lang="ar" dir="rtl">');
    expect(html).toContain(
      '<body><div class="text center large"><span lang="ar" dir="rtl">شكرًا</span></div>' +
        '<div class="pair bold"><div class="labels"><span lang="fr" dir="ltr">Total</span><br><span lang="ar" dir="rtl">المجموع</span></div>' +
        '<bdi dir="ltr" class="value">12,00 DA</bdi></div>' +
        '<div class="item"><div class="names"><span lang="fr" dir="ltr">Vis</span></div>' +
        '<div class="line"><bdi dir="rtl">2 pce × 6,00</bdi><bdi dir="ltr" class="value">12,00</bdi></div></div>' +
        '<hr><div class="text start"><span lang="fr" dir="ltr">x</span></div><div id="extra"></div></body></html>',
    );
  });

  it("prints markup from outside as text", () => {
    const hostile = `<img src=x onerror="alert(1)"> & <script>`;
    const html = renderReceiptHtml(
      doc({
        blocks: [
          { type: "text", texts: [{ lang: "fr", text: hostile }], align: "center", emphasis: "normal" },
          { type: "pair", labels: [{ lang: "fr", text: hostile }], value: hostile, emphasis: "normal" },
          { type: "item", names: [{ lang: "fr", text: hostile }], detail: hostile, amount: hostile },
          { type: "qr", payload: hostile },
        ],
      }),
      "",
    );
    expect(escapeHtml(hostile)).toBe("&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; &lt;script&gt;");
    expect(html.split(escapeHtml(hostile))).toHaveLength(7);
    expect(html).not.toMatch(/<img|<script|onerror="/);
    expect(html).toMatch(/<div class="qr"><svg width="\d+" height="\d+" shape-rendering="crispEdges" viewBox=/);
  });
});

function pixels(values: Array<[r: number, g: number, b: number, a: number]>): Uint8ClampedArray {
  return new Uint8ClampedArray(values.flat());
}

describe("toMonoRaster", () => {
  const white: [number, number, number, number] = [255, 255, 255, 255];

  it.each<[string, [number, number, number, number], boolean]>([
    ["mid grey 128", [128, 128, 128, 255], true],
    ["light grey 200", [200, 200, 200, 255], false],
    ["159, just under the threshold", [159, 159, 159, 255], true],
    ["160, the threshold", [160, 160, 160, 255], false],
    ["pure red (luminance 76)", [255, 0, 0, 255], true],
    ["pure blue (luminance 29)", [0, 0, 255, 255], true],
    ["pure green (luminance 149)", [0, 255, 0, 255], true],
    ["yellow (luminance 226)", [255, 255, 0, 255], false],
    ["transparent black", [0, 0, 0, 0], false],
    ["half-transparent black (value 127.5)", [0, 0, 0, 128], true],
    ["quarter-transparent black (value 191)", [0, 0, 0, 64], false],
  ])("%s prints black: %s", (_name, pixel, black) => {
    const row = Array.from({ length: 8 }, () => white);
    row[0] = pixel;
    expect(toMonoRaster(pixels(row), 8, 1).bits[0]).toBe(black ? 0x80 : 0);
  });

  it("packs dots left to right, most significant bit first, rows top to bottom", () => {
    const black: [number, number, number, number] = [0, 0, 0, 255];
    const image = Array.from({ length: 16 * 2 }, () => white);
    for (const [x, y] of [[0, 0], [7, 0], [9, 0], [15, 1]] as const) image[y * 16 + x] = black;
    expect(Array.from(toMonoRaster(pixels(image), 16, 2).bits)).toEqual([0x81, 0x40, 0x00, 0x01]);
  });

  it.each([
    [12, 1, 48, "largeur raster non multiple de 8"],
    [8, 2, 8 * 4, "tampon RGBA incohérent"],
  ])("refuses width %i height %i from %i bytes", (width, height, bytes, message) => {
    expect(() => toMonoRaster(new Uint8ClampedArray(bytes), width, height)).toThrow(message);
  });
});

describe("toBase64", () => {
  it("encodes in slices as one text", () => {
    const bytes = new Uint8Array(100_001).map((_, i) => (i * 7919) & 0xff);
    const text = toBase64(bytes);
    expect(text).toMatch(/^[A-Za-z0-9+/]+=*$/);
    expect(Uint8Array.from(atob(text), (c) => c.charCodeAt(0))).toEqual(bytes);
    expect(toBase64(new Uint8Array(0))).toBe("");
  });
});

describe("receiptFontSheet", () => {
  it("carries Inter and IBM Plex Sans Arabic at 400 and 700 as WOFF2 data", async () => {
    const { receiptFontSheet } = await import("./fonts");
    const faces = receiptFontSheet.split("\n").map((rule) => {
      const m = /^@font-face\{font-family:"([^"]+)";font-style:normal;font-weight:(\d+);src:url\(data:font\/woff2;base64,([A-Za-z0-9+/=]+)\) format\("woff2"\);unicode-range:(U\+[0-9A-F, U+-]+)\}$/.exec(rule);
      expect(m, rule.slice(0, 120)).not.toBeNull();
      // WOFF2 files start with "wOF2".
      expect(atob(m![3]!.slice(0, 8)).slice(0, 4)).toBe("wOF2");
      return `${m![1]} ${m![2]} ${m![4]!.slice(0, 6)}`;
    });
    expect(faces.sort()).toEqual([
      "IBM Plex Sans Arabic 400 U+0600",
      "IBM Plex Sans Arabic 700 U+0600",
      "Inter 400 U+0000",
      "Inter 400 U+0100",
      "Inter 700 U+0000",
      "Inter 700 U+0100",
    ]);
  });
});
