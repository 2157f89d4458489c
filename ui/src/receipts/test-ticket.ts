// The hardware wizard's test ticket: a bilingual sale ticket from fixed sample data, with the three test codes
// that the wizard's scanner step reads back.
import { computeCartTotals, type Cart, type CartContext } from "../domain/cart";
import { NEUTRAL_STAMP_DUTY } from "../domain/money";
import { barcodeSvg, ean13CheckDigit } from "./barcode";
import { DocumentWriter, type PaperWidthMm, type ReceiptDocument } from "./document";
import { buildSaleTicket, LEGAL_MENTIONS, type SaleTicketInput } from "./ticket";

const FIRST_CODE_DIGITS = `613${String(1).padStart(9, "0")}`;

export const TEST_CODES = [`${FIRST_CODE_DIGITS}${ean13CheckDigit(FIRST_CODE_DIGITS)}`, "QLBK-TEST-2", "QLBK-TEST-3"] as const;

const CONTEXT: CartContext = {
  taxRegime: "real",
  priceMode: "ttc",
  vatComputation: "per_line",
  vatRates: { normal: 1900, reduced: 900, exempt: 0 },
  stampDuty: NEUTRAL_STAMP_DUTY,
  documentKind: "ticket",
  cashRounding: "5",
};

const SAMPLE_LINES = [
  { nameFr: "Ampoule LED 9 W", nameAr: "مصباح LED 9 واط", unit: "piece", precision: 0, qty: 2000, price: 35_000, vat: "normal", bp: 0 },
  { nameFr: "Câble électrique 2,5 mm²", nameAr: "كابل كهربائي 2,5 مم²", unit: "m", precision: 1, qty: 12_500, price: 8_500, vat: "normal", bp: 500 },
  { nameFr: "Ruban adhésif isolant", nameAr: null, unit: "piece", precision: 0, qty: 1000, price: 12_000, vat: "reduced", bp: 0 },
  { nameFr: "Tuyau d’arrosage 20 mm", nameAr: "خرطوم سقي 20 مم", unit: "m", precision: 2, qty: 3_750, price: 14_000, vat: "exempt", bp: 0 },
] as const;

const CASH_TENDERED = 300_000;

function sampleCart(): Cart {
  return {
    id: "00000000-0000-7000-8000-000000000000",
    lines: SAMPLE_LINES.map((l, i) => ({
      id: `00000000-0000-7000-8000-00000000000${i + 1}`,
      productId: `sample-${i + 1}`,
      packagingId: null,
      unit: l.unit,
      qtyPrecision: l.precision,
      qty: l.qty,
      unitPrice: l.price,
      vat: { kind: "code", code: l.vat },
      priceOrigin: "price_list",
      discount: l.bp > 0 ? { kind: "rate", bp: l.bp } : null,
    })),
    discount: null,
    customerId: null,
    payments: [{ id: "00000000-0000-7000-8000-0000000000ff", method: "cash", amount: CASH_TENDERED }],
  };
}

export function testTicketInput(): SaleTicketInput {
  const cart = sampleCart();
  const computed = computeCartTotals(cart, CONTEXT);
  if (!computed.ok) throw new Error(computed.error.code);
  const totals = computed.value;
  return {
    company: {
      legalName: "Quincaillerie El Baraka",
      legalForm: "SARL",
      capitalCents: 100_000_000,
      address: "12, rue Didouche Mourad, Alger",
      phone: "023 45 67 89",
      fiscalIds: { rc: "16/00-1234567 B 21", nif: "001216123456789", nis: "0012161234567", ai: "16012345678", rib: "00799999000123456789" },
    },
    legalMentions: LEGAL_MENTIONS,
    headerLines: [],
    footerLines: ["Échange sous 7 jours avec ce ticket"],
    ticket: {
      prefix: "TEST-",
      number: 1,
      issuedAt: "2025-01-15T10:30:00.000Z",
      timeZone: "Africa/Algiers",
      registerName: "Caisse 1",
      cashierName: "Caissier test",
      customerName: null,
      taxRegime: "real",
      duplicate: false,
    },
    lines: cart.lines.map((line, i) => ({
      nameFr: SAMPLE_LINES[i]!.nameFr,
      nameAr: SAMPLE_LINES[i]!.nameAr,
      qty: line.qty,
      qtyPrecision: line.qtyPrecision,
      unit: line.unit,
      unitPrice: line.unitPrice,
      totals: totals.lines[i]!,
    })),
    totals,
    payments: [{ method: "cash", amount: CASH_TENDERED }],
    qrPayload: null,
  };
}

export function testTicketDocument(paperWidthMm: PaperWidthMm): ReceiptDocument {
  const w = new DocumentWriter(buildSaleTicket(testTicketInput(), { language: "bilingual", paperWidthMm }));
  w.rule();
  w.qr(TEST_CODES[2]);
  return w.doc;
}

const barcodeRow = (svg: string) => `<div style="text-align:center;padding:8px 0">${svg}</div>`;

/** The two barcodes under the ticket, in rows of their own. */
export function testTicketBarcodes(paperWidthMm: PaperWidthMm, ean: string = TEST_CODES[0], code: string = TEST_CODES[1]): string {
  return barcodeRow(barcodeSvg("ean13", ean, paperWidthMm === 58 ? 2 : 3)) + barcodeRow(barcodeSvg("code128", code, 2));
}
