// Receipts printed by the real till under Xvfb on its simulated printer: the bytes that reach the data folder's
// printer file, read back band by band, are exactly the pictures the page drew, with the cut and the drawer pulse.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RasterJob } from "../../src/backend/types";
import type { PrintHardware } from "../../src/receipts/print";
import { qrFaults, readCodes, type PrintedImage } from "../barcodes";
import type { Printed, SaleCase, SlipCase } from "../browser/receipts-page/page";
import { decodePrinterFile } from "../escpos";
import { sandbox } from "../harness";
import { ARABIC_RECEIPTS, SLIP_VALUES, TICKET_VALUES, unread } from "../reading-order";
import { Till } from "./till";

const PAGE_DIR = join(dirname(fileURLToPath(import.meta.url)), "../browser/receipts-page");
const SALE_ID = "0190f0c2-0000-7000-8000-000000000042";

/** The receipts page as one script, to run in the till's own page beside its front end. */
async function pageScript(): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "pos-receipts-script-"));
  try {
    await build({
      configFile: false,
      root: PAGE_DIR,
      logLevel: "error",
      // the driver takes the script on one line: no comment may run to its end
      esbuild: { legalComments: "none" },
      build: {
        outDir,
        emptyOutDir: true,
        assetsInlineLimit: 0,
        rollupOptions: { input: join(PAGE_DIR, "page.ts"), output: { format: "iife", inlineDynamicImports: true, entryFileNames: "page.js" } },
      },
    });
    return readFileSync(join(outDir, "page.js"), "utf8");
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
}

describe("receipts in the real till", () => {
  const box = sandbox();
  let till: Till;

  beforeAll(async () => {
    const script = await pageScript();
    till = new Till(box.env);
    await till.waitFor<string | null>("return document.querySelector('h1')?.textContent ?? null;", (t) => t !== null);
    await till.evaluate(`${script}; return globalThis.receiptsPage !== undefined;`);
  }, 120_000);
  afterAll(async () => {
    await till?.stop();
    box.remove();
  });

  const hardware: PrintHardware = { printer: { kind: "simulated", path: "tickets" }, paperWidthMm: 80, drawer: "via_printer", drawerPin5: false };
  const sale: SaleCase = { payments: [{ method: "cash", amount: 50_000 }], settings: { "ticket.qr_code": true }, hardware, training: false };

  it("sends a cash sale's ticket band by band, cut, with the pulse on pin 2, and its reprint without pulse", async () => {
    const printed = await till.evaluate<Printed>(`return await globalThis.receiptsPage.printSale(${JSON.stringify(sale)});`);
    expect(printed.notices).toEqual([]);
    await till.evaluate(`await globalThis.receiptsPage.reprint(${JSON.stringify(hardware)}); return true;`);
    const sent = await till.evaluate<RasterJob[]>("return globalThis.receiptsPage.sent();");
    expect(sent.map((j) => [j.width, j.open_drawer])).toEqual([
      [576, false],
      [576, null],
    ]);

    const file = readFileSync(join(box.env.LOCALAPPDATA!, "Quillabrook", "printer-simulated.bin"));
    const jobs = decodePrinterFile(file);
    expect(jobs.map((j) => j.kind === "raster" && [j.width, j.height, j.pulse])).toEqual([
      [576, sent[0]!.height, 0],
      [576, sent[1]!.height, null],
    ]);
    for (const [i, job] of jobs.entries()) {
      if (job.kind !== "raster") continue;
      expect(job.bits.equals(Buffer.from(sent[i]!.bits_b64, "base64"))).toBe(true);
      expect(job.bands.slice(0, -1).every((rows) => rows === 256)).toBe(true);
      expect(job.bands.reduce((a, b) => a + b, 0)).toBe(job.height);
    }
    // The ticket ends with the cut and the pulse; the file with the reprint's cut.
    const first = 2 + sent[0]!.height * 72 + 8 * Math.ceil(sent[0]!.height / 256) + 4 + 5;
    expect([...file.subarray(first - 9, first)]).toEqual([0x1d, 0x56, 0x42, 0x04, 0x1b, 0x70, 0x00, 0x19, 0xfa]);
    expect([...file.subarray(file.length - 4)]).toEqual([0x1d, 0x56, 0x42, 0x04]);
    // What the web view drew reads as the sale, its QR code dot for dot as encoded.
    const ticket = { width: 576, height: sent[0]!.height, bits_b64: sent[0]!.bits_b64 };
    const codes = await readCodes(ticket);
    expect(codes.map((c) => c.code)).toEqual([`qrcode:R1-42|${SALE_ID}`]);
    expect(qrFaults(ticket, codes[0]!.box, `R1-42|${SALE_ID}`)).toEqual([]);
    expect(printed.duplicate?.blocks[0]).toMatchObject({ texts: [{ text: "DUPLICATA" }, {}] });
    expect(till.problems()).toEqual([]);
  });

  it.each([58, 80] as const)("prints an Arabic-only ticket and slip on %i mm paper with their values in reading order", async (paper) => {
    const arabic = { ...hardware, paperWidthMm: paper };
    await till.evaluate(`await globalThis.receiptsPage.printSale(${JSON.stringify({ ...sale, settings: ARABIC_RECEIPTS, hardware: arabic })}); return true;`);
    const slip: SlipCase = { kind: "customer_payment", hardware: arabic, settings: ARABIC_RECEIPTS };
    await till.evaluate(`await globalThis.receiptsPage.printSlip(${JSON.stringify(slip)}); return true;`);
    const [ticket, printedSlip] = await till.evaluate<RasterJob[]>("return globalThis.receiptsPage.sent();");
    const picture = (markup: string) => till.evaluate<PrintedImage>(`return await globalThis.receiptsPage.picture(${paper}, ${JSON.stringify(markup)});`);
    const missing = { ticket: await unread(picture, ticket!, TICKET_VALUES), slip: await unread(picture, printedSlip!, SLIP_VALUES) };
    expect(missing).toEqual({ ticket: [], slip: [] });
    expect(till.problems()).toEqual([]);
  });

  it("draws Arabic in the embedded Arabic font in the till's web view too", async () => {
    const [embedded, fallback] = await till.evaluate<[string, string]>(
      "return [await globalThis.receiptsPage.arabicRaster(true), await globalThis.receiptsPage.arabicRaster(false)];",
    );
    expect(embedded).not.toBe(fallback);
    expect(till.problems()).toEqual([]);
  });
});
