import { describe, expect, it } from "vitest";
import { computeCartTotals, type Cart } from "../domain/cart";
import { cartContext } from "../domain/cart-context.fixture";
import { DomainException } from "../domain/outcome";
import type { SettingsView } from "../domain/settings";
import { paper } from "./doc.fixture";
import { settingsWith } from "./settings.fixture";
import { withTrainingWatermark } from "./document";
import { saleTicketDocument, saleTicketInput, type RecordedSale } from "./gather";
import { testTicketInput } from "./test-ticket";
import { buildSaleTicket, type SaleTicketInput } from "./ticket";

const FR = { language: "fr", paperWidthMm: 80 } as const;
const BILINGUAL = { language: "bilingual", paperWidthMm: 80 } as const;

function variant(change: (input: SaleTicketInput) => void): SaleTicketInput {
  const input = testTicketInput();
  change(input);
  return input;
}

describe("buildSaleTicket", () => {
  it("lays a French ticket out in its order, from the company to the thanks", () => {
    expect(paper(buildSaleTicket(testTicketInput(), FR))).toEqual([
      "center large: fr:Quincaillerie El Baraka SARL",
      "center normal: fr:Capital social : 1 000 000,00 DA",
      "center normal: fr:12, rue Didouche Mourad, Alger",
      "center normal: fr:023 45 67 89",
      "normal: fr:RC = 16/00-1234567 B 21",
      "normal: fr:NIF = 001216123456789",
      "normal: fr:NIS = 0012161234567",
      "normal: fr:AI = 16012345678",
      "normal: fr:RIB = 00799999000123456789",
      "----",
      "bold: fr:Ticket n° = TEST-1",
      "start normal: fr:15/01/2025 11:30",
      "start normal: fr:Caisse : Caisse 1",
      "start normal: fr:Caissier : Caissier test",
      "----",
      "item: fr:Ampoule LED 9 W = 2 pce × 350,00 = 700,00",
      "item: fr:Câble électrique 2,5 mm² = 12,5 m × 85,00 = 1 062,50",
      "normal: fr:Remise = -53,13",
      "item: fr:Ruban adhésif isolant = 1 pce × 120,00 = 120,00",
      "item: fr:Tuyau d’arrosage 20 mm = 3,75 m × 140,00 = 525,00",
      "----",
      "normal: fr:Total HT = 2 071,54 DA",
      "normal: fr:TVA 19 % = 272,92 DA",
      "normal: fr:TVA 9 % = 9,91 DA",
      "normal: fr:TVA 0 % = 0,00 DA",
      "bold: fr:Total TTC = 2 354,37 DA",
      "normal: fr:Arrondi espèces = 0,63 DA",
      "large: fr:Net à payer = 2 355,00 DA",
      "normal: fr:Espèces = 3 000,00 DA",
      "bold: fr:Rendu = 645,00 DA",
      "start normal: fr:Arrêté le présent ticket à la somme de : deux mille trois cent cinquante-cinq dinars",
      "----",
      "center normal: fr:Échange sous 7 jours avec ce ticket",
      "center normal: fr:Merci de votre visite",
    ]);
  });

  it("writes catalogue texts in both languages but company, header and footer once", () => {
    const input = variant((i) => (i.headerLines = ["Ouvert 7j/7"]));
    const lines = paper(buildSaleTicket(input, BILINGUAL));
    expect(lines).toContain("center large: fr:Quincaillerie El Baraka SARL");
    expect(lines).toContain("center normal: fr:12, rue Didouche Mourad, Alger");
    expect(lines).toContain("center normal: fr:Ouvert 7j/7");
    expect(lines).toContain("center normal: fr:Échange sous 7 jours avec ce ticket");
    expect(lines).toContain("start normal: fr:15/01/2025 11:30");
    expect(lines).toContain("center normal: fr:Merci de votre visite | ar:شكرًا على زيارتكم");
    expect(lines).toContain("bold: fr:Ticket n° | ar:التذكرة رقم = TEST-1");
    expect(lines).toContain("item: fr:Ampoule LED 9 W | ar:مصباح LED 9 واط = 2 pce × 350,00 = 700,00");
    // No Arabic name: the French one, once.
    expect(lines).toContain("item: fr:Ruban adhésif isolant = 1 pce × 120,00 = 120,00");
    expect(lines).toContain(
      "start normal: fr:Arrêté le présent ticket à la somme de : deux mille trois cent cinquante-cinq dinars | " +
        "ar:أوقفت هذه التذكرة على مبلغ: ألفان وثلاثمائة وخمسة وخمسون ديناراً",
    );
  });

  it("gives an Arabic ticket right to left, the French name standing in for a missing Arabic one", () => {
    const doc = buildSaleTicket(testTicketInput(), { language: "ar", paperWidthMm: 58 });
    expect(doc).toMatchObject({ kind: "ticket", dir: "rtl", languages: ["ar"], paperWidthMm: 58 });
    expect(paper(doc)).toContain("item: ar:Ruban adhésif isolant = 1 قطعة × 120,00 = 120,00");
    expect(buildSaleTicket(testTicketInput(), BILINGUAL)).toMatchObject({ dir: "ltr", languages: ["fr", "ar"] });
  });

  it("isolates each value from outside in its own direction inside Arabic, and each number of a line detail", () => {
    const input = variant((i) => {
      i.headerLines = ["SAV 0550 12 34 56"];
      i.ticket.cashierName = "Karim B.";
    });
    const texts = buildSaleTicket(input, { language: "ar", paperWidthMm: 80 }).blocks.flatMap((b) =>
      b.type === "text" ? b.texts.map((t) => t.text) : b.type === "item" ? [...b.names.map((n) => n.text), b.detail] : [],
    );
    const FSI = "\u2068";
    const PDI = "\u2069";
    const LRI = "\u2066";
    for (const value of ["Quincaillerie El Baraka SARL", "12, rue Didouche Mourad, Alger", "023 45 67 89", "SAV 0550 12 34 56", "Ruban adhésif isolant", "مصباح LED 9 واط"])
      expect(texts).toContain(`${FSI}${value}${PDI}`);
    expect(texts).toContain(`أمين الصندوق: ${FSI}Karim B.${PDI}`);
    expect(texts).toContain(`الصندوق: ${FSI}Caisse 1${PDI}`);
    expect(texts).toContain(`${LRI}12,5${PDI}\u00a0م × ${LRI}85,00${PDI}`);
    // the capital's amount keeps its own left-to-right isolate inside the Arabic sentence
    expect(texts).toContain(`رأس المال الاجتماعي: ${LRI}1\u202f000\u202f000,00\u00a0د.ج${PDI}`);
  });

  it.each([
    ["payment_method", (l: string[]) => l.some((x) => x.includes("Espèces ="))],
    ["amount_in_words", (l: string[]) => l.some((x) => x.includes("Arrêté"))],
    ["capital", (l: string[]) => l.some((x) => x.includes("Capital"))],
    ["address", (l: string[]) => l.some((x) => x.includes("Didouche"))],
    ["nif", (l: string[]) => l.some((x) => x.includes("NIF"))],
    ["legal_form", (l: string[]) => l.includes("center large: fr:Quincaillerie El Baraka SARL")],
    ["legal_name", (l: string[]) => l.some((x) => x.includes("Quincaillerie"))],
  ])("drops what the mention %s governs when it is switched off", (mention, shows) => {
    const all = paper(buildSaleTicket(testTicketInput(), FR));
    const without = paper(buildSaleTicket(variant((i) => (i.legalMentions = i.legalMentions.filter((m) => m !== mention))), FR));
    expect(shows(all)).toBe(true);
    expect(shows(without)).toBe(false);
    // The phone is not a mention.
    expect(without).toContain("center normal: fr:023 45 67 89");
  });

  it("shows one total and the IFU mention under the flat-rate regime, the VAT by rate under the real one", () => {
    const real = paper(buildSaleTicket(testTicketInput(), FR));
    const ifu = paper(buildSaleTicket(variant((i) => (i.ticket.taxRegime = "ifu")), FR));
    expect(ifu).toContain("center normal: fr:Régime de l’IFU : TVA non applicable");
    expect(ifu).toContain("bold: fr:Total = 2 354,37 DA");
    const taxPairs = (lines: string[]) => lines.filter((l) => /^\w+: fr:(Total|TVA)/.test(l));
    expect(taxPairs(ifu)).toEqual(["bold: fr:Total = 2 354,37 DA"]);
    expect(real.filter((l) => /IFU/.test(l))).toEqual([]);
    expect(taxPairs(real)).toEqual([
      "normal: fr:Total HT = 2 071,54 DA",
      "normal: fr:TVA 19 % = 272,92 DA",
      "normal: fr:TVA 9 % = 9,91 DA",
      "normal: fr:TVA 0 % = 0,00 DA",
      "bold: fr:Total TTC = 2 354,37 DA",
    ]);
  });

  it("puts the duplicate marks and the training watermark first and last", () => {
    const duplicate = buildSaleTicket(variant((i) => (i.ticket.duplicate = true)), BILINGUAL);
    const lines = paper(withTrainingWatermark(duplicate));
    const mark = "center large: fr:FORMATION — SANS VALEUR | ar:تدريب — بدون قيمة";
    const dup = "center large: fr:DUPLICATA | ar:نسخة ثانية";
    expect(lines.slice(0, 2)).toEqual([mark, dup]);
    expect(lines.slice(-2)).toEqual([dup, mark]);
    expect(lines.filter((l) => l === dup)).toHaveLength(2);
  });

  it("ends with the QR code when there is one, and refuses an amount beyond words", () => {
    expect(paper(buildSaleTicket(variant((i) => (i.qrPayload = "A1-7|sale")), FR)).slice(-1)).toEqual(["[qr A1-7|sale]"]);
    const huge = variant((i) => (i.totals = { ...i.totals, amountDue: 100_000_000_000_100 }));
    expect(() => buildSaleTicket(huge, FR)).toThrow(DomainException);
    expect(() => buildSaleTicket(huge, FR)).toThrow("AMOUNT_IN_WORDS_OUT_OF_RANGE");
  });
});

// ---------------------------------------------------------------- gathering from a recorded sale

const line = (id: string, over: Partial<Cart["lines"][number]> = {}): Cart["lines"][number] => ({
  id,
  productId: `p-${id}`,
  packagingId: null,
  unit: "piece",
  qtyPrecision: 0,
  qty: 1000,
  unitPrice: 10_000,
  vat: { kind: "code", code: "normal" },
  priceOrigin: "price_list",
  discount: null,
  ...over,
});

const cart: Cart = {
  id: "c1",
  lines: [line("l1"), line("l2", { packagingId: "pk", unitPrice: 60_000 }), line("l3"), line("l4")],
  discount: null,
  customerId: null,
  payments: [
    { id: "pay1", method: "card_cib", amount: 50_000 },
    { id: "pay2", method: "cash", amount: 100_000 },
  ],
};
const totals = (() => {
  const t = computeCartTotals(cart, cartContext());
  if (!t.ok) throw new Error(t.error.code);
  return t.value;
})();
const sale: RecordedSale = {
  sale_id: "0190f0c2-0000-7000-8000-000000000001",
  ticket_prefix: "R1-",
  ticket_number: 42,
  tax_regime: "real",
  payments: [
    { method: "card_cib", amount_cents: 50_000, tendered_cents: null },
    { method: "cash", amount_cents: 40_000, tendered_cents: 100_000 },
  ],
};
const meta = {
  l1: { nameFr: "Vis", nameAr: "برغي", packNameFr: null, packNameAr: null },
  l2: { nameFr: "Vis", nameAr: "برغي", packNameFr: "boîte de 100", packNameAr: "علبة 100" },
  l3: { nameFr: "Clou", nameAr: "مسمار", packNameFr: "sachet", packNameAr: null },
  // l4 without display data
};
const at = Date.parse("2025-03-10T09:05:00Z");
const context = (settings: SettingsView) => ({
  settings,
  at,
  registerName: "Caisse 2",
  cashierName: "Amina",
  store: { address: "Zone d’activité, Oran", phone: "041 00 00 00" },
  duplicate: false,
});

describe("saleTicketInput", () => {
  it("takes the company, mentions and lines from the settings and the cart, the store as fallback", () => {
    const settings = settingsWith({
      "company.legal_name": "Sté Bricolage",
      "company.capital_cents": 5_000_000,
      "store.phone": "0550 12 34 56",
      "ticket.footer_lines": ["Bonne journée"],
    });
    const input = saleTicketInput(sale, cart, totals, meta, context(settings));
    expect(input.company).toEqual({
      legalName: "Sté Bricolage",
      legalForm: null,
      capitalCents: 5_000_000,
      address: "Zone d’activité, Oran",
      phone: "0550 12 34 56",
      fiscalIds: { rc: null, nif: null, nis: null, ai: null, rib: null },
    });
    expect(input.legalMentions).toHaveLength(11);
    expect(input.footerLines).toEqual(["Bonne journée"]);
    expect(input.ticket).toEqual({
      prefix: "R1-",
      number: 42,
      issuedAt: "2025-03-10T09:05:00.000Z",
      timeZone: "Africa/Algiers",
      registerName: "Caisse 2",
      cashierName: "Amina",
      customerName: null,
      taxRegime: "real",
      duplicate: false,
    });
    expect(input.lines.map((l) => [l.nameFr, l.nameAr])).toEqual([
      ["Vis", "برغي"],
      ["Vis — boîte de 100", "برغي — علبة 100"],
      ["Clou — sachet", "مسمار — sachet"],
      ["p-l4", null],
    ]);
    expect(input.lines[1]!.totals).toBe(totals.lines[1]);
    // The cash payment shows what was handed over; the change has its own line.
    expect(input.payments).toEqual([
      { method: "card_cib", amount: 50_000 },
      { method: "cash", amount: 100_000 },
    ]);
    expect(input.qrPayload).toBeNull();
  });

  it("adds the QR text the returns dialog scans when the setting asks for it", () => {
    const input = saleTicketInput(sale, cart, totals, meta, context(settingsWith({ "ticket.qr_code": true })));
    expect(input.qrPayload).toBe("R1-42|0190f0c2-0000-7000-8000-000000000001");
  });

  it("refuses a line without totals", () => {
    const short = { ...totals, lines: totals.lines.slice(1) };
    expect(() => saleTicketInput(sale, cart, short, meta, context(settingsWith({})))).toThrow("ligne sans totaux : l1");
  });

  it("applies the ticket language, the paper width and the watermark of training", () => {
    const settings = settingsWith({ "ticket.language": "ar", "ticket.paper_width_mm": 58 });
    const input = saleTicketInput(sale, cart, totals, meta, context(settings));
    const live = saleTicketDocument(input, settings, at, false);
    const training = saleTicketDocument(input, settings, at, true);
    expect(live).toMatchObject({ languages: ["ar"], dir: "rtl", paperWidthMm: 58 });
    expect(paper(live)).toContain("large: ar:الصافي للدفع = 900,00 د.ج");
    expect(paper(live)).toContain("start normal: ar:أوقفت هذه التذكرة على مبلغ: تسعمائة دينار");
    expect(paper(training)[0]).toBe("center large: ar:تدريب — بدون قيمة");
    expect(paper(training).slice(1, -1)).toEqual(paper(live));
    // Default settings: bilingual on 80 mm.
    expect(saleTicketDocument(input, settingsWith({}), at, false)).toMatchObject({ languages: ["fr", "ar"], paperWidthMm: 80 });
  });
});
