import { describe, expect, it } from "vitest";
import type { Actor } from "../domain/permissions";
import type { ZReport } from "../domain/z";
import { paper } from "./doc.fixture";
import { settingsWith } from "./settings.fixture";
import { slipDocument, type SlipContext } from "./gather";
import {
  cashMovementSlip,
  creditNoteSlip,
  customerPaymentSlip,
  sessionCloseSlip,
  xReportSlip,
  zCloseSlip,
  type Slip,
} from "./slip";

const AT = "2025-03-10T09:05:00.000Z";
const context = (over: Partial<SlipContext> = {}): SlipContext => ({
  settings: settingsWith({ "ticket.language": "fr", "company.legal_name": "Sté Bricolage" }),
  identity: { register_name: "Caisse 2", training: false },
  user: { displayName: "Amina" },
  store: { address: "Zone d’activité, Oran", phone: null },
  ...over,
});

/** The slip's lines after its heading (title, reference, date, register, cashier, customer). */
function body(slip: Slip, ctx = context()): string[] {
  const lines = paper(slipDocument(slip.request, false, ctx)!);
  return lines.slice(lines.findIndex((l) => l.startsWith("start normal: fr:Caissier")) + 1);
}

const report: ZReport = {
  zNumber: 7,
  firstTicketNumber: 11,
  lastTicketNumber: 14,
  salesCount: 3,
  totalTtc: 1_190_000,
  byPaymentMethod: [
    { method: "baridimob", amount: 190_000 },
    { method: "cash", amount: 1_000_000 },
  ],
  byVatRate: [
    { rateBp: 950, ht: 100_000, tax: 9_500 },
    { rateBp: 1900, ht: 900_000, tax: 171_000 },
  ],
  creditNotesTtc: 20_000,
  grandTotal: 9_990_000,
};

const actor = (grants: Actor["grants"], isAccountOwner = false): Actor => ({
  userId: "u1",
  isAccountOwner,
  grants,
  roleLimits: [],
  limitOverrides: {},
});
const zSlip = (a: Actor) =>
  zCloseSlip({ report, businessDate: "2025-03-09", periodStart: "2025-03-09T07:00:00.000Z", periodEnd: AT, actor: a, storeId: "S1" });

/** A signature's rule, its label and the blank line left for it. */
const signature = (who: string) => ["----", `start normal: fr:Signature du ${who}`, "start normal: fr: "];

describe("the slips of the dialogs", () => {
  it.each<[string, Slip, boolean, string[]]>([
    [
      "cash movement, approved",
      cashMovementSlip({ issuedAt: AT, direction: "out", kind: "expense", amount: 150_000, reason: "Achat <café> & sucre", approved: true }),
      true,
      [
        "----",
        "normal: fr:Sens = Sortie",
        "normal: fr:Nature = Dépense",
        "bold: fr:Montant = 1 500,00 DA",
        "----",
        "start bold: fr:Motif",
        "start normal: fr:Achat <café> & sucre",
        ...signature("caissier"),
        ...signature("gérant"),
      ],
    ],
    [
      "cash movement in, without approval",
      cashMovementSlip({ issuedAt: AT, direction: "in", kind: "other_in", amount: 1000, reason: "Appoint", approved: false }),
      true,
      [
        "----",
        "normal: fr:Sens = Entrée",
        "normal: fr:Nature = Autre entrée",
        "bold: fr:Montant = 10,00 DA",
        "----",
        "start bold: fr:Motif",
        "start normal: fr:Appoint",
        ...signature("caissier"),
      ],
    ],
    [
      "customer payment by card",
      customerPaymentSlip({ issuedAt: AT, customerName: "Karim B.", amount: 500_000, method: "card_cib", balanceAfter: -12_000 }),
      false,
      [
        "start normal: fr:Client : Karim B.",
        "----",
        "bold: fr:Montant = 5 000,00 DA",
        "normal: fr:Mode de paiement = Carte CIB",
        "normal: fr:Nouveau solde = -120,00 DA",
        ...signature("client"),
        ...signature("caissier"),
      ],
    ],
    [
      "credit note refunded in cash",
      creditNoteSlip({
        issuedAt: AT,
        reference: "R1-AV-3",
        lines: [
          { nameFr: "Câble", nameAr: "كابل", qty: 2500, amount: 21_250 },
          { nameFr: "Vis", nameAr: null, qty: 1000, amount: 500 },
        ],
        originTicket: "R1-42",
        refundTotal: 21_750,
        refundMethod: "cash",
        reason: "Défaut",
      }),
      true,
      [
        "----",
        "item: fr:Câble = 2.5 = 212,50",
        "item: fr:Vis = 1 = 5,00",
        "----",
        "normal: fr:Ticket d’origine = R1-42",
        "bold: fr:Total remboursé = 217,50 DA",
        "normal: fr:Remboursement = Espèces",
        "----",
        "start bold: fr:Motif",
        "start normal: fr:Défaut",
        ...signature("client"),
        ...signature("caissier"),
      ],
    ],
    [
      "session close, counted openly",
      sessionCloseSlip({
        issuedAt: AT,
        openingFloat: 1_000_000,
        declared: 2_015_000,
        expected: 2_000_000,
        variance: 15_000,
        blind: false,
        salesCount: 2,
        itemsCount: 7,
        reason: null,
      }),
      false,
      [
        "----",
        "normal: fr:Fond de caisse = 10 000,00 DA",
        "bold: fr:Montant compté = 20 150,00 DA",
        "normal: fr:Montant attendu = 20 000,00 DA",
        "normal: fr:Écart = 150,00 DA",
        "normal: fr:Nombre de ventes = 2",
        "normal: fr:Lignes vendues = 7",
        ...signature("caissier"),
        ...signature("gérant"),
      ],
    ],
    [
      "blind session close",
      sessionCloseSlip({
        issuedAt: AT,
        openingFloat: 0,
        declared: 500,
        expected: 900,
        variance: -400,
        blind: true,
        salesCount: 0,
        itemsCount: 0,
        reason: "Écart expliqué",
      }),
      false,
      [
        "----",
        "normal: fr:Fond de caisse = 0,00 DA",
        "bold: fr:Montant compté = 5,00 DA",
        "normal: fr:Nombre de ventes = 0",
        "normal: fr:Lignes vendues = 0",
        "----",
        "start bold: fr:Motif",
        "start normal: fr:Écart expliqué",
        ...signature("caissier"),
        ...signature("gérant"),
      ],
    ],
    [
      "X report",
      xReportSlip({ issuedAt: AT, salesCount: 2, itemsCount: 7 }),
      false,
      ["----", "normal: fr:Nombre de ventes = 2", "normal: fr:Lignes vendues = 7"],
    ],
    [
      "Z close for a cashier who may not see the totals",
      zSlip(actor([{ permissions: { sale: ["create"] }, stores: "all" }])),
      false,
      [
        "----",
        "normal: fr:Journée = 2025-03-09",
        "normal: fr:Début de période = 09/03/2025 08:00",
        "normal: fr:Fin de période = 10/03/2025 10:05",
        "normal: fr:Tickets = 11 → 14",
        "normal: fr:Nombre de ventes = 3",
        ...signature("gérant"),
      ],
    ],
    [
      "Z close for a manager who may",
      zSlip(actor([{ permissions: { cash_theoretical: ["view"] }, stores: ["S1"] }])),
      false,
      [
        "----",
        "normal: fr:Journée = 2025-03-09",
        "normal: fr:Début de période = 09/03/2025 08:00",
        "normal: fr:Fin de période = 10/03/2025 10:05",
        "normal: fr:Tickets = 11 → 14",
        "normal: fr:Nombre de ventes = 3",
        "bold: fr:Total TTC = 11 900,00 DA",
        "normal: fr:BaridiMob = 1 900,00 DA",
        "normal: fr:Espèces = 10 000,00 DA",
        "normal: fr:Base HT 9.5 % = 1 000,00 DA",
        "normal: fr:TVA 9.5 % = 95,00 DA",
        "normal: fr:Base HT 19 % = 9 000,00 DA",
        "normal: fr:TVA 19 % = 1 710,00 DA",
        "normal: fr:Avoirs = 200,00 DA",
        "bold: fr:Grand total = 99 900,00 DA",
        ...signature("gérant"),
      ],
    ],
  ])("%s", (_name, slip, openDrawer, lines) => {
    expect(slip.openDrawer).toBe(openDrawer);
    expect(body(slip)).toEqual(lines);
  });

  it("gives the Z's totals to the account owner, and not for a right limited to another store", () => {
    expect(zSlip(actor([], true)).request.rows).toHaveLength(14);
    expect(zSlip(actor([{ permissions: { cash_theoretical: ["view"] }, stores: ["S2"] }])).request.rows).toHaveLength(5);
  });

  it("opens the drawer only for payments and refunds in cash", () => {
    const payment = (method: string) => customerPaymentSlip({ issuedAt: AT, customerName: "K", amount: 1, method, balanceAfter: 0 });
    const note = (refundMethod: string) =>
      creditNoteSlip({ issuedAt: AT, reference: "A", lines: [], originTicket: "T", refundTotal: 1, refundMethod, reason: "r" });
    expect([payment("cash"), payment("baridimob"), note("cash"), note("customer_credit")].map((s) => s.openDrawer)).toEqual([
      true,
      false,
      true,
      false,
    ]);
  });
});

describe("slipDocument", () => {
  const z = zSlip(actor([], true));

  it("heads a bilingual slip with the company once and the title, reference and people in both languages", () => {
    const ctx = context({ settings: settingsWith({ "company.legal_name": "Sté Bricolage", "store.phone": "041 00 00 00" }) });
    const doc = slipDocument(z.request, false, ctx)!;
    expect(doc).toMatchObject({ languages: ["fr", "ar"], paperWidthMm: 80 });
    expect(paper(doc).slice(0, 8)).toEqual([
      "center large: fr:Sté Bricolage",
      "center normal: fr:Zone d’activité, Oran",
      "center normal: fr:041 00 00 00",
      "----",
      "center large: fr:Clôture Z | ar:إقفال Z",
      "bold: fr:Référence | ar:المرجع = Z7",
      "start normal: fr:10/03/2025 10:05",
      "start normal: fr:Caisse : Caisse 2 | ar:الصندوق: Caisse 2",
    ]);
    // A label value in both languages, joined.
    const movement = paper(slipDocument(cashMovementSlip({ issuedAt: AT, direction: "in", kind: "other_in", amount: 1, reason: "r", approved: false }).request, false, ctx)!);
    expect(movement).toContain("normal: fr:Sens | ar:الاتجاه = Entrée / إدخال");
    const byPayment = paper(slipDocument(customerPaymentSlip({ issuedAt: AT, customerName: "K", amount: 1, method: "baridimob", balanceAfter: 0 }).request, false, ctx)!);
    expect(byPayment).toContain("normal: fr:Mode de paiement | ar:طريقة الدفع = BaridiMob / بريدي موب");
  });

  it("writes the Z's period in the form of the slip's first language, as its own date", () => {
    const period = (language: string) => {
      const lines = paper(slipDocument(z.request, false, context({ settings: settingsWith({ "ticket.language": language }) }))!);
      const [dated] = lines.filter((l) => l.startsWith("start normal: ") && /\d\d:\d\d/.test(l));
      const rows = lines.filter((l) => /^normal: .*(Début|Fin) de période|^normal: ar:(بداية|نهاية) الفترة/.test(l));
      return { dated: dated?.replace(/^start normal: \w\w:/, ""), rows: rows.map((r) => r.slice(r.indexOf(" = ") + 3)) };
    };
    const arabic = period("ar");
    expect(arabic.rows).toEqual(["09\u200f/03\u200f/2025، 08:00", arabic.dated]);
    expect(period("bilingual").rows).toEqual(["09/03/2025 08:00", "10/03/2025 10:05"]);
  });

  it("marks the duplicate and training, and gives nothing without settings, register or user", () => {
    const training = paper(slipDocument(z.request, true, context({ identity: { register_name: "C", training: true } }))!);
    expect(training.slice(0, 2)).toEqual(["center large: fr:FORMATION — SANS VALEUR", "center large: fr:DUPLICATA"]);
    expect(training.slice(-2)).toEqual(["center large: fr:DUPLICATA", "center large: fr:FORMATION — SANS VALEUR"]);
    for (const missing of [{ settings: null }, { identity: null }, { user: null }])
      expect(slipDocument(z.request, false, context(missing))).toBeNull();
  });
});
