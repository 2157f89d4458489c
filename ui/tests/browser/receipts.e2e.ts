// Receipts printed in Chromium under the till's policy through the simulated back end: the 1-bit pictures, the
// codes read back from them, the embedded fonts and the drawer rule.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ean13CheckDigit } from "../../src/receipts/barcode";
import type { PrintHardware } from "../../src/receipts/print";
import { barFaults, decodeAll, luminance, qrFaults, readCodes, type Box, type PrintedImage } from "../barcodes";
import { ARABIC_RECEIPTS, SLIP_VALUES, TICKET_VALUES, unread } from "../reading-order";
import { screenshotPath } from "../screenshots";
import { launchBrowser, openBed, startServer, type Bed } from "./bed";
import type { SaleCase, SlipCase } from "./receipts-page/page";

const PAGE_DIR = join(dirname(fileURLToPath(import.meta.url)), "receipts-page");
const SALE_ID = "0190f0c2-0000-7000-8000-000000000042";

let outDir: string;
let server: Awaited<ReturnType<typeof startServer>>;
let browser: Browser;

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "pos-receipts-page-"));
  await build({ configFile: false, root: PAGE_DIR, logLevel: "error", build: { outDir, emptyOutDir: true, assetsInlineLimit: 0 } });
  server = await startServer(outDir);
  browser = await launchBrowser();
}, 120_000);
afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

async function withPage(run: (page: Page, bed: Bed) => Promise<void>) {
  const bed = await openBed(browser);
  try {
    await bed.page.goto(server.url);
    await bed.page.waitForFunction(() => globalThis.receiptsPage !== undefined);
    await run(bed.page, bed);
  } finally {
    await bed.finish();
  }
}

interface Record {
  jobs: Array<PrintedImage & { open_drawer: boolean | null }>;
  drawer: boolean[];
}

/** What the simulated printer received since the last look. */
const taken = (page: Page): Promise<Record> =>
  page.evaluate(() => ({
    jobs: globalThis.__qlbkSimPrints!.splice(0),
    drawer: globalThis.__qlbkSimDrawerOpens!.splice(0),
  }));

const simulated = (paperWidthMm: 58 | 80 = 80, over: Partial<PrintHardware> = {}): PrintHardware => ({
  printer: { kind: "simulated", path: "tickets" },
  paperWidthMm,
  drawer: "via_printer",
  drawerPin5: false,
  ...over,
});
const sale = (over: Partial<SaleCase> = {}): SaleCase => ({
  payments: [{ method: "cash", amount: 50_000 }],
  settings: {},
  hardware: simulated(),
  training: false,
  ...over,
});
const printSale = (page: Page, c: SaleCase) => page.evaluate((c) => globalThis.receiptsPage!.printSale(c), c);

/** Rows from the last one with a black dot to the bottom edge. */
function blankTail(image: PrintedImage): number {
  const grey = luminance(image);
  let last = image.height - 1;
  while (last >= 0 && !grey.subarray(last * image.width, (last + 1) * image.width).includes(0)) last--;
  return image.height - 1 - last;
}

describe("a sale ticket in Chromium", () => {
  it.each([
    [80, 576, 72],
    [58, 384, 48],
  ] as const)("on %i mm paper is %i dots wide, %i bytes a row, without a blank tail, and its QR code names the sale", (paper, dots, rowBytes) =>
    withPage(async (page) => {
      const hardware = simulated(paper);
      for (const qr of [false, true])
        expect((await printSale(page, sale({ settings: { "ticket.qr_code": qr }, hardware }))).notices).toEqual([]);
      const { jobs } = await taken(page);
      for (const job of jobs) {
        expect(job.width).toBe(dots);
        expect(Buffer.from(job.bits_b64, "base64").length).toBe(rowBytes * job.height);
      }
      expect(jobs).toHaveLength(2);
      const [plain, withQr] = [jobs[0]!, jobs[1]!];
      expect(plain.height).toBeGreaterThan(600);
      // Below the thanks only the page's bottom padding and the line's own leading stay white.
      expect(blankTail(plain)).toBeLessThanOrEqual(16);
      expect(await decodeAll(plain)).toEqual([]);
      expect(await decodeAll(withQr)).toEqual([`qrcode:R1-42|${SALE_ID}`]);
    }),
  );

  it("is reprinted as its duplicate, without drawer pulse", () =>
    withPage(async (page) => {
      const printed = await printSale(page, sale());
      expect(printed.duplicate!.blocks[0]).toMatchObject({ type: "text", texts: [{ text: "DUPLICATA" }, { text: "نسخة ثانية" }] });
      await page.evaluate((h) => globalThis.receiptsPage!.reprint(h), simulated());
      const { jobs, drawer } = await taken(page);
      expect(jobs.map((j) => j.open_drawer)).toEqual([false, null]);
      expect(jobs[1]!.height).toBeGreaterThan(jobs[0]!.height);
      expect(drawer).toEqual([]);
    }));

  it("draws Arabic in the embedded Arabic font", () =>
    withPage(async (page) => {
      const [embedded, fallback] = await page.evaluate(async () => [
        await globalThis.receiptsPage!.arabicRaster(true),
        await globalThis.receiptsPage!.arabicRaster(false),
      ]);
      expect(embedded).not.toBe(fallback);
    }));
});

describe("an Arabic-only receipt read back from its dots", () => {
  async function keep(page: Page, image: PrintedImage, name: string): Promise<void> {
    await page.evaluate((i) => globalThis.receiptsPage!.show(i), image);
    await page.locator("#printed").screenshot({ path: screenshotPath(name) });
  }

  it.each([58, 80] as const)("prints the values from outside and the lines' details in reading order on %i mm paper", (paper) =>
    withPage(async (page) => {
      await printSale(page, sale({ settings: ARABIC_RECEIPTS, hardware: simulated(paper) }));
      await page.evaluate((c) => globalThis.receiptsPage!.printSlip(c), { kind: "customer_payment", hardware: simulated(paper), settings: ARABIC_RECEIPTS } as SlipCase);
      const [ticket, slip] = (await taken(page)).jobs;
      await keep(page, ticket!, `receipt-arabic-ticket-${paper}mm`);
      await keep(page, slip!, `receipt-arabic-slip-${paper}mm`);
      const picture = (markup: string) => page.evaluate(([p, m]) => globalThis.receiptsPage!.picture(p, m), [paper, markup] as const);
      const missing = { ticket: await unread(picture, ticket!, TICKET_VALUES), slip: await unread(picture, slip!, SLIP_VALUES) };
      expect(missing).toEqual({ ticket: [], slip: [] });
    }),
  );
});

describe("a slip", () => {
  it.each<[string, SlipCase, Array<boolean | null>, string[]]>([
    ["a cash movement opens the drawer with its slip", { kind: "cash_movement", hardware: simulated() }, [false], []],
    ["a customer payment by card does not", { kind: "customer_payment", hardware: simulated() }, [null], []],
    ["the Z close never does", { kind: "z_close", hardware: simulated(80, { drawerPin5: true }) }, [null], []],
    ["no printer: the notice, the duplicate kept", { kind: "cash_movement", hardware: null }, [], ["info pos.status.printer_missing"]],
    [
      "a refused print: the notice with its code",
      { kind: "x_report", hardware: simulated(80, { printer: { kind: "com", port: "COM3" } }) },
      [],
      ["error pos.sale.print_failed HARDWARE_ERROR"],
    ],
  ])("%s", (_name, c, pulses, notices) =>
    withPage(async (page) => {
      const printed = await page.evaluate((c) => globalThis.receiptsPage!.printSlip(c), c);
      const record = await taken(page);
      expect(record.jobs.map((j) => j.open_drawer)).toEqual(pulses);
      expect(record.drawer).toEqual([]);
      expect(printed.notices).toEqual(notices);
      expect(printed.duplicate?.blocks[0]).toMatchObject({ texts: [{ text: "DUPLICATA" }, {}] });
    }),
  );
});

describe("the test ticket", () => {
  it.each([58, 80] as const)("prints the three test codes so that a reader finds them on %i mm paper", (paper) =>
    withPage(async (page) => {
      await page.evaluate((h) => globalThis.receiptsPage!.printTest(h), simulated(paper));
      const { jobs, drawer } = await taken(page);
      expect(jobs.map((j) => [j.width, j.open_drawer])).toEqual([[paper === 58 ? 384 : 576, null]]);
      expect(await decodeAll(jobs[0]!)).toEqual(["code128:QLBK-TEST-2", "ean13:6130000000015", "qrcode:QLBK-TEST-3"]);
      expect(drawer).toEqual([]);
    }),
  );
});

describe("every printed code, drawn dot for dot and read back", () => {
  // Each payload is a pattern of its own, and a flaw shows only in some of them: many are printed.
  const TICKETS = 30;
  const BARCODE_PAGES = 12;
  const PAPERS = [58, 80] as const;

  /** What went wrong with one printed page, each line naming the code: misread, or drawn unlike its modules. */
  async function faults(image: PrintedImage, want: Array<[code: string, drawn: (box: Box) => string[]]>): Promise<string[]> {
    const read = await readCodes(image);
    const got = read.map((r) => r.code).sort();
    if (got.join() !== want.map(([code]) => code).sort().join()) return [`${want.map(([code]) => code).join()} read as ${got.join() || "nothing"}`];
    return want.flatMap(([code, drawn]) => drawn(read.find((r) => r.code === code)!.box).map((fault) => `${code}: ${fault}`));
  }

  it.each(PAPERS)(
    "the QR code of every ticket on %i mm paper is its own payload's",
    (paper) =>
      withPage(async (page) => {
        const wrong: string[] = [];
        for (let i = 0; i < TICKETS; i++) {
          const saleId = `0190f0c2-${(0x1000 + i * 97).toString(16)}-7000-8000-${String(i * 7919).padStart(12, "0")}`;
          const ticketNumber = 1 + i ** 4;
          await printSale(page, sale({ settings: { "ticket.qr_code": true }, hardware: simulated(paper), saleId, ticketNumber }));
          const [job] = (await taken(page)).jobs;
          const payload = `R1-${ticketNumber}|${saleId}`;
          wrong.push(...(await faults(job!, [[`qrcode:${payload}`, (box) => qrFaults(job!, box, payload)]])));
        }
        expect(wrong).toEqual([]);
      }),
    180_000,
  );

  it.each(PAPERS)(
    "every EAN-13 and Code 128 on %i mm paper is its own text's",
    (paper) =>
      withPage(async (page) => {
        const wrong: string[] = [];
        for (let i = 0; i < BARCODE_PAGES; i++) {
          const twelve = String(613_000_000_000 + i * 7_654_321_987);
          const ean = `${twelve}${ean13CheckDigit(twelve)}`;
          const code = i % 3 === 0 ? String(10 ** i + i) : `QLBK-${(i * 7919).toString(36).toUpperCase()}-${i}`;
          await page.evaluate(([h, e, c]) => globalThis.receiptsPage!.printBarcodes(h, e, c), [simulated(paper), ean, code] as const);
          const [job] = (await taken(page)).jobs;
          wrong.push(
            ...(await faults(job!, [
              [`ean13:${ean}`, (box) => barFaults(job!, box, "ean13", ean, paper === 58 ? 2 : 3)],
              [`code128:${code}`, (box) => barFaults(job!, box, "code128", code, 2)],
            ])),
          );
        }
        expect(wrong).toEqual([]);
      }),
    120_000,
  );
});

describe("the drawer rule after a sale", () => {
  const card = [{ method: "card_cib", amount: 40_500 }] as const;
  const cash = [{ method: "cash", amount: 50_000 }] as const;
  const mixed = [
    { method: "card_cib", amount: 20_000 },
    { method: "cash", amount: 30_000 },
  ] as const;
  const autoOff = { "ticket.auto_print": false };

  it.each<[string, Partial<SaleCase>, Array<boolean | null>, boolean[], string[]]>([
    ["a card sale prints without pulse", { payments: [...card] }, [null], [], []],
    ["a cash sale pulses pin 2", { payments: [...cash] }, [false], [], []],
    ["a sale partly in cash pulses pin 5 when so wired", { payments: [...mixed], hardware: simulated(80, { drawerPin5: true }) }, [true], [], []],
    ["no drawer on the printer: no pulse", { payments: [...cash], hardware: simulated(80, { drawer: "none" }) }, [null], [], []],
    ["automatic printing off: cash opens the drawer alone", { payments: [...cash], settings: autoOff, hardware: simulated(80, { drawerPin5: true }) }, [], [true], []],
    ["automatic printing off: a card sale does nothing", { payments: [...card], settings: autoOff }, [], [], []],
    ["training never pulses", { payments: [...cash], training: true }, [null], [], []],
    ["training with automatic printing off opens nothing", { payments: [...cash], settings: autoOff, training: true }, [], [], []],
    ["no printer: the notice, nothing sent", { hardware: null }, [], [], ["info pos.status.printer_missing"]],
    ["no printer and automatic printing off: silence", { hardware: { ...simulated(), printer: null }, settings: autoOff }, [], [], []],
    ["a printer that refuses: the sale stays, the notice says so", { hardware: simulated(80, { printer: { kind: "tcp", host: "127.0.0.1", port: 9 } }) }, [], [], ["error pos.sale.print_failed"]],
  ])("%s", (_name, over, pulses, drawer, notices) =>
    withPage(async (page) => {
      const printed = await printSale(page, sale(over));
      const record = await taken(page);
      expect(record.jobs.map((j) => j.open_drawer)).toEqual(pulses);
      expect(record.drawer).toEqual(drawer);
      expect(printed.notices).toEqual(notices);
      expect(printed.duplicate?.blocks[0]).toMatchObject({ texts: [{ text: over.training ? "FORMATION — SANS VALEUR" : "DUPLICATA" }, {}] });
    }),
  );
});
