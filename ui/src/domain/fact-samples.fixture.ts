/** Facts of every type the till writes, built by the fact builders, for the tests of the builders and of their
 * recording through the till's journal. */
import { type ApprovalRecord } from "./events";
import {
  buildCashMovement,
  buildCreditNote,
  buildCustomerPayment,
  buildDrawerOpening,
  buildLineVoid,
  buildSessionClose,
  buildSessionOpening,
  buildTrainingAudit,
  buildZClose,
  type Fact,
  type OriginSale,
} from "./facts";
import { buildSale } from "./sale";
import { computeCartTotals, emptyCart, type Cart, type CartLine } from "./cart";
import { cartContext } from "./cart-context.fixture";
import { UuidV7Generator } from "./ids";
import type { ZSalesSums } from "./z";

let lastNumber = 0;
const nextNumber = () => ++lastNumber;

const clock = 1_750_000_000_000;
export const ids = new UuidV7Generator(() => clock, (n) => crypto.getRandomValues(new Uint8Array(n)));
export const newId = () => ids.next();

/** The sums of a period without a sale. */
export const NO_SALES: ZSalesSums = {
  count: 0,
  firstTicketNumber: null,
  last: null,
  totalTtc: 0,
  byPaymentMethod: [],
  byVatRate: [],
};

export const cashier = newId();
export const manager = newId();
export const session = newId();
export const approval: ApprovalRecord = {
  approver_user_id: manager,
  method: "pin",
  limit_key: "cash_out_max_cents",
  limit_value: 50_000,
  requested_value: 60_000,
};

export const context = cartContext();

export const cartLine = (over: Partial<CartLine> = {}): CartLine => ({
  id: newId(),
  productId: newId(),
  packagingId: null,
  unit: "piece",
  qtyPrecision: 0,
  qty: 2000,
  unitPrice: 1500,
  vat: { kind: "code", code: "normal" },
  priceOrigin: "price_list",
  discount: { kind: "rate", bp: 1000 },
  ...over,
});

export function origin(customerId: string | null): OriginSale {
  return {
    id: newId(),
    customerId,
    lines: [
      { id: newId(), productId: newId(), packagingId: null, qty: 3000, unitPrice: 334, rateBp: 1900, ttc: 1000, tax: 160, returnedQty: 0 },
      { id: newId(), productId: newId(), packagingId: newId(), qty: 1000, unitPrice: 5000, rateBp: 900, ttc: 5000, tax: 413, returnedQty: 0 },
    ],
  };
}

export function sale(customerId: string | null, payments: Cart["payments"]): { cart: Cart; fact: Fact } {
  const cart: Cart = { ...emptyCart(newId()), lines: [cartLine(), cartLine({ qty: 2500, qtyPrecision: 1, unit: "kg", discount: null })], customerId, payments };
  const totals = computeCartTotals(cart, context);
  if (!totals.ok) throw new Error(totals.error.code);
  const fact = buildSale({
    saleId: newId(),
    cashSessionId: session,
    ticketPrefix: "A1",
    ticketNumber: nextNumber(),
    taxRegime: "real",
    salespersonUserId: cashier,
    cart,
    totals: totals.value,
    lineMeta: {},
    references: {},
    previousGrandTotal: 100_000,
    creditDueDate: "2025-07-01",
    approvals: [],
  });
  return { cart, fact };
}

export const voidCart: Cart = { ...emptyCart(newId()), lines: [cartLine()] };

/** One fact of every type the till writes, with the variants that add rows; each sale and credit note has a number
 * of its own, so that all of them can be recorded in one journal. */
export const SAMPLES: Array<[string, () => Fact]> = [
  ["session opening", () => buildSessionOpening({ cashSessionId: session, cashierUserId: cashier, openingFloat: 10_000 })],
  [
    "session close",
    () =>
      buildSessionClose({
        closeId: newId(),
        snapshot: { cashSessionId: session, openingFloat: 10_000, facts: [{ kind: "sale_payment", method: "cash", amount: 5_000 }] },
        declared: 14_500,
        breakdown: { b1000: 0, c50: 2, c20: 2 },
        blind: true,
        reason: null,
        approval: null,
      }),
  ],
  ["sale paid in cash", () => sale(null, [{ id: newId(), method: "cash", amount: 10_000 }]).fact],
  [
    "sale on account",
    () => {
      const customer = newId();
      return sale(customer, [
        { id: newId(), method: "card_cib", amount: 1_000 },
        { id: newId(), method: "customer_credit", amount: 5_450 },
      ]).fact;
    },
  ],
  ["line void", () => buildLineVoid({ voidId: newId(), cart: voidCart, lineId: voidCart.lines[0]!.id, cashSessionId: session })],
  ["credit note in cash", () => creditNote(origin(null), "cash")],
  ["credit note on account", () => creditNote(origin(newId()), "customer_credit")],
  [
    "Z close",
    () =>
      buildZClose({
        zCloseId: newId(),
        source: { previous: null, sales: NO_SALES, creditNotesTtc: 0, firstFactAt: null, openSessions: 0 },
        businessDate: "2025-06-10",
        now: "2025-06-10T20:00:00.000Z",
      }),
  ],
  [
    "cash movement",
    () =>
      buildCashMovement({ movementId: newId(), cashSessionId: session, direction: "out", kind: "expense", amount: 60_000, reason: " Café ", approval }),
  ],
  ["drawer opening", () => buildDrawerOpening({ openingId: newId(), cashSessionId: null })],
  [
    "customer payment",
    () => buildCustomerPayment({ entryId: newId(), customerId: newId(), cashSessionId: session, method: "cash", amount: 5_000 }),
  ],
  ["training audit", () => buildTrainingAudit({ auditId: newId(), action: "training.entered", registerId: newId(), approverUserId: manager })],
];

export function creditNote(o: OriginSale, refundMethod: "cash" | "customer_credit", approvalRecord: ApprovalRecord | null = null): Fact {
  return buildCreditNote({
    creditNoteId: newId(),
    lineIds: [newId(), newId()],
    origin: o,
    requests: [
      { lineId: o.lines[0]!.id, qty: 1000, returnToStatus: "sellable" },
      { lineId: o.lines[1]!.id, qty: 1000, returnToStatus: "defective" },
    ],
    cashSessionId: session,
    prefix: "AV",
    number: nextNumber(),
    reason: "Article abîmé",
    refundMethod,
    approval: approvalRecord,
  });
}
