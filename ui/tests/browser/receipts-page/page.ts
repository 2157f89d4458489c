// The receipts alone on a page, built from the till's sources, so that the tests print what the sale screen and the
// wizard will print: in Chromium under the till's policy through the simulated back end, and inside the real till
// through its desktop back end.
import "../../../src/no-eval";
import { getBackend } from "../../../src/backend";
import type { Backend, RasterJob } from "../../../src/backend/types";
import { checkoutTotals, type Cart } from "../../../src/domain/cart";
import { buildSale } from "../../../src/domain/sale";
import { emptyDocument, type ReceiptDocument } from "../../../src/receipts/document";
import {
  embeddedFontSheet,
  printDocument,
  printHtml,
  printSaleTicket,
  printSlip,
  printTestTicket,
  type PrintHardware,
  type ReceiptContext,
} from "../../../src/receipts/print";
import { cashMovementSlip, customerPaymentSlip, xReportSlip, zCloseSlip, type Slip } from "../../../src/receipts/slip";
import { rasterizeHtml, toBase64 } from "../../../src/receipts/raster";
import type { SettingsView } from "../../../src/domain/settings";
import { settingsWith } from "../../../src/receipts/settings.fixture";
import { PAPER_DOTS, renderReceiptHtml } from "../../../src/receipts/render";
import { testTicketBarcodes } from "../../../src/receipts/test-ticket";

/** Every raster job this page sent, for a test to set beside what the printer received. */
const sent: RasterJob[] = [];
const backendReady: Promise<Backend> = getBackend().then((b) => ({
  ...b,
  printRaster: (target, job) => {
    sent.push(job);
    return b.printRaster(target, job);
  },
}));
const SALE_ID = "0190f0c2-0000-7000-8000-000000000042";

export interface SaleCase {
  payments: Array<{ method: "cash" | "card_cib" | "baridimob"; amount: number }>;
  /** Setting key -> value, each set at the narrowest level the setting allows. */
  settings: Record<string, unknown>;
  hardware: PrintHardware | null;
  training: boolean;
  /** The sale's id and ticket number, which its QR code carries; a fixed sale when absent. */
  saleId?: string;
  ticketNumber?: number;
}

export interface Printed {
  notices: string[];
  duplicate: ReceiptDocument | null;
}

const settingsOf = (values: Record<string, unknown>) => settingsWith({ "company.tax_regime": "real", ...values });

const CART: Omit<Cart, "payments"> = {
  id: "0190f0c2-0000-7000-8000-0000000000c1",
  lines: [
    {
      id: "0190f0c2-0000-7000-8000-0000000000a1",
      productId: "0190f0c2-0000-7000-8000-0000000000b1",
      packagingId: null,
      unit: "piece",
      qtyPrecision: 0,
      qty: 3000,
      unitPrice: 4_500,
      vat: { kind: "code", code: "normal" },
      priceOrigin: "price_list",
      discount: null,
    },
    {
      id: "0190f0c2-0000-7000-8000-0000000000a2",
      productId: "0190f0c2-0000-7000-8000-0000000000b2",
      packagingId: null,
      unit: "m",
      qtyPrecision: 1,
      qty: 2500,
      unitPrice: 12_000,
      vat: { kind: "code", code: "reduced" },
      priceOrigin: "price_list",
      discount: { kind: "rate", bp: 1000 },
    },
  ],
  discount: null,
  customerId: null,
};
const META = {
  "0190f0c2-0000-7000-8000-0000000000a1": { nameFr: "Vis à bois <4×40> & co", nameAr: "برغي خشب", packNameFr: null, packNameAr: null, priceListId: null },
  "0190f0c2-0000-7000-8000-0000000000a2": { nameFr: "Gaine ICTA", nameAr: null, packNameFr: null, packNameAr: null, priceListId: null },
};

let remembered: ReceiptDocument | null = null;

function context(backend: Backend, settings: SettingsView, c: Pick<SaleCase, "hardware" | "training">, notices: string[]): ReceiptContext {
  return {
    backend,
    identity: { register_name: "Caisse démo", training: c.training },
    settings,
    user: { displayName: "Karim Haddad" },
    store: { address: "12, rue Didouche Mourad, Alger", phone: null },
    hardware: c.hardware,
    remember: (doc) => void (remembered = doc),
    notify: (tone, key, params) => void notices.push([tone, key, ...Object.values(params ?? {})].join(" ")),
  };
}

async function printSale(c: SaleCase): Promise<Printed> {
  const settings = settingsOf(c.settings);
  const cart: Cart = { ...CART, payments: c.payments.map((p, i) => ({ id: `0190f0c2-0000-7000-8000-00000000000${i}`, ...p })) };
  const cartContext = settings.cartContext(Date.now());
  const computed = checkoutTotals(cart, cartContext);
  if (!computed.ok) throw new Error(computed.error.code);
  const { payload } = buildSale({
    saleId: c.saleId ?? SALE_ID,
    cashSessionId: "0190f0c2-0000-7000-8000-0000000000d1",
    ticketPrefix: c.training ? "FORMATION" : "R1-",
    ticketNumber: c.ticketNumber ?? 42,
    taxRegime: cartContext.taxRegime,
    salespersonUserId: null,
    cart,
    totals: computed.value,
    lineMeta: META,
    references: {},
    previousGrandTotal: 0,
    creditDueDate: null,
    approvals: [],
  });
  const notices: string[] = [];
  remembered = null;
  const backend = await backendReady;
  if (c.training) await backend.trainingEnter();
  try {
    await printSaleTicket(context(backend, settings, c, notices), { meta: META }, { payload, cart, totals: computed.value });
  } finally {
    if (c.training) await backend.trainingExit();
  }
  return { notices, duplicate: remembered };
}

export interface SlipCase {
  kind: "cash_movement" | "customer_payment" | "x_report" | "z_close";
  hardware: PrintHardware | null;
  settings?: Record<string, unknown>;
}

const AT = "2025-03-10T09:05:00.000Z";
const SLIPS: Record<SlipCase["kind"], () => Slip> = {
  cash_movement: () => cashMovementSlip({ issuedAt: AT, direction: "out", kind: "expense", amount: 15_000, reason: "Café", approved: false }),
  customer_payment: () => customerPaymentSlip({ issuedAt: AT, customerName: "Karim B.", amount: 50_000, method: "card_cib", balanceAfter: 0 }),
  x_report: () => xReportSlip({ issuedAt: AT, salesCount: 2, itemsCount: 7 }),
  z_close: () =>
    zCloseSlip({
      report: { zNumber: 1, firstTicketNumber: 1, lastTicketNumber: 2, salesCount: 2, totalTtc: 1000, byPaymentMethod: [], byVatRate: [], creditNotesTtc: 0, grandTotal: 1000 },
      businessDate: "2025-03-09",
      periodStart: "2025-03-09T07:00:00.000Z",
      periodEnd: AT,
      actor: { userId: "u1", isAccountOwner: true, grants: [], roleLimits: [], limitOverrides: {} },
      storeId: "S1",
    }),
};

async function printSlipCase(c: SlipCase): Promise<Printed> {
  const notices: string[] = [];
  remembered = null;
  const slip = SLIPS[c.kind]();
  const ctx = context(await backendReady, settingsOf(c.settings ?? {}), { hardware: c.hardware, training: false }, notices);
  await printSlip(ctx, slip.request, slip.openDrawer);
  return { notices, duplicate: remembered };
}

/** The ticket last remembered, printed again as a reprint: no drawer wish. */
async function reprint(hardware: PrintHardware): Promise<void> {
  if (remembered) await printDocument(await backendReady, hardware, remembered, false);
}

/** A line of Arabic alone, rasterised with the embedded fonts or without any font sheet. */
async function arabicRaster(withFonts: boolean): Promise<string> {
  const doc: ReceiptDocument = {
    kind: "ticket",
    paperWidthMm: 80,
    dir: "rtl",
    languages: ["ar"],
    blocks: [{ type: "text", texts: [{ lang: "ar", text: "شكرًا على زيارتكم" }], align: "center", emphasis: "large" }],
  };
  const html = renderReceiptHtml(doc, withFonts ? await embeddedFontSheet() : "");
  return toBase64((await rasterizeHtml(html, PAPER_DOTS[80])).bits);
}

/** Markup drawn alone on the paper in the receipt's style and fonts, as the printer would get it. */
async function picture(paper: 58 | 80, markup: string): Promise<{ width: number; height: number; bits_b64: string }> {
  const html = renderReceiptHtml(emptyDocument({ language: "fr", paperWidthMm: paper }), await embeddedFontSheet(), markup);
  const raster = await rasterizeHtml(html, PAPER_DOTS[paper]);
  return { width: raster.width, height: raster.height, bits_b64: toBase64(raster.bits) };
}

/** A printed image on the page, dot for dot, for a screenshot of the paper. */
function show(image: { width: number; height: number; bits_b64: string }): void {
  const canvas = document.createElement("canvas");
  canvas.id = "printed";
  [canvas.width, canvas.height] = [image.width, image.height];
  const context = canvas.getContext("2d")!;
  const pixels = context.createImageData(image.width, image.height);
  const bits = Uint8Array.from(atob(image.bits_b64), (c) => c.charCodeAt(0));
  for (let i = 0; i < image.width * image.height; i++) {
    const black = bits[i >> 3]! & (0x80 >> (i & 7));
    pixels.data.fill(black ? 0 : 255, i * 4, i * 4 + 3);
    pixels.data[i * 4 + 3] = 255;
  }
  context.putImageData(pixels, 0, 0);
  document.getElementById("printed")?.remove();
  document.body.appendChild(canvas);
}

/** An EAN-13 and a Code 128 of the caller's, in the rows and at the scales of the test ticket. */
async function printBarcodes(hardware: PrintHardware, ean: string, code: string): Promise<void> {
  const paper = hardware.paperWidthMm;
  const html = renderReceiptHtml(emptyDocument({ language: "fr", paperWidthMm: paper }), await embeddedFontSheet(), testTicketBarcodes(paper, ean, code));
  await printHtml(await backendReady, hardware, html, false);
}

const api = {
  printSale,
  printSlip: printSlipCase,
  reprint,
  printTest: async (hardware: PrintHardware) => printTestTicket(await backendReady, hardware),
  printBarcodes,
  arabicRaster,
  picture,
  show,
  sent: () => sent.splice(0),
};

declare global {
  var receiptsPage: typeof api | undefined;
}
globalThis.receiptsPage = api;
