import { describe, expect, test } from "vitest";
import { CORE_FILLED_COLUMNS, FACT_TABLE_COLUMNS, PROJECTION_TABLES } from "./fact-tables.fixture";
import { EVENT_CATALOGUE, findEventType } from "./events";
import {
  buildCashMovement,
  buildCreditNote,
  buildCustomerPayment,
  buildZClose,
  FactBuildError,
  validateFact,
} from "./facts";
import { buildSale } from "./sale";
import { computeCartTotals, emptyCart, type Cart } from "./cart";
import {
  approval,
  cartLine,
  cashier,
  context,
  creditNote,
  manager,
  newId,
  NO_SALES,
  origin,
  sale,
  SAMPLES,
  session,
} from "./fact-samples.fixture";

const JOURNAL_COLUMNS: readonly string[] = CORE_FILLED_COLUMNS;
const IDENTITY_COLUMNS = ["tenant_id", "store_id"];

describe("fact rows match the local schema", () => {
  test.each(SAMPLES)("%s", (_name, build) => {
    const fact = build();
    const definition = findEventType(fact.type, 1);
    expect(definition).toBeDefined();
    expect(definition!.payload.safeParse(fact.payload).success).toBe(true);
    const projected = new Set(definition!.projects.map((t) => t.replace(".", "_")));
    expect(fact.projections.length).toBeGreaterThan(0);
    for (const { table, row } of fact.projections) {
      const columns = FACT_TABLE_COLUMNS[table];
      expect(columns, table).toBeDefined();
      expect(projected.has(table), `${fact.type} -> ${table}`).toBe(true);
      const writable = columns!.filter((c) => !JOURNAL_COLUMNS.includes(c) && !IDENTITY_COLUMNS.includes(c));
      for (const column of Object.keys(row)) expect(writable, `${table}.${column}`).toContain(column);
      // every column the journal does not fill is given, even when null
      for (const column of writable) expect(Object.keys(row), `${table}.${column}`).toContain(column);
    }
  });

  test("the migrations hold the 27 fact tables, each closed by the journal's columns", () => {
    expect(PROJECTION_TABLES).toHaveLength(27);
    expect(Object.keys(FACT_TABLE_COLUMNS)).toEqual([...PROJECTION_TABLES]);
    for (const [table, columns] of Object.entries(FACT_TABLE_COLUMNS)) expect(columns.slice(-5), table).toEqual(JOURNAL_COLUMNS);
    expect(FACT_TABLE_COLUMNS.sales_sales).toContain("cash_rounding_cents");
  });
});

describe("event catalogue", () => {
  test("41 distinct types of three parts, each the first part's module", () => {
    expect(EVENT_CATALOGUE).toHaveLength(41);
    expect(new Set(EVENT_CATALOGUE.map((e) => e.type)).size).toBe(41);
    for (const e of EVENT_CATALOGUE) {
      expect(e.type.split(".")).toHaveLength(3);
      expect(e.type.startsWith(`${e.module}.`)).toBe(true);
    }
    expect(findEventType("sales.sale.recorded", 2)).toBeUndefined();
  });

  test("value types", () => {
    const schema = findEventType("sales.cash_session.opened", 1)!.payload;
    const ok = (v: Record<string, unknown>) =>
      schema.safeParse({ cash_session_id: session, cashier_user_id: cashier, opening_float_cents: 0, ...v }).success;
    expect(ok({ cash_session_id: "00000000-0000-0000-0000-000000000000" })).toBe(true);
    expect(ok({ cash_session_id: "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF" })).toBe(true);
    expect(ok({ cash_session_id: "0190c8e2-1b2c-7d3e-8f40-123456789ABC" })).toBe(true);
    expect(ok({ cash_session_id: "0190c8e2-1b2c-9d3e-8f40-123456789abc" })).toBe(false); // version 9
    expect(ok({ cash_session_id: "0190c8e2-1b2c-7d3e-cf40-123456789abc" })).toBe(false); // variant c
    expect(ok({ opening_float_cents: 1.5 })).toBe(false);
    expect(ok({ opening_float_cents: 2 ** 53 })).toBe(false);
    expect(ok({ extra: 1 })).toBe(false);
  });

  test("validateFact names the failing paths", () => {
    const error = (() => {
      try {
        validateFact("treasury.cash_movement.recorded", { cash_movement_id: "x", direction: "up" });
      } catch (e) {
        return e;
      }
    })() as FactBuildError;
    expect(error).toBeInstanceOf(FactBuildError);
    expect(error.name).toBe("FactBuildError");
    expect(error.code).toBe("PAYLOAD_INVALID");
    expect(error.params?.type).toBe("treasury.cash_movement.recorded");
    expect(String(error.params?.detail).split(",")).toEqual(
      expect.arrayContaining(["cash_movement_id", "direction", "amount_cents", "reason"]),
    );
    expect(() => validateFact("sales.unknown.done", {})).toThrow(FactBuildError);
  });
});

function codeOf(fn: () => unknown): unknown {
  try {
    fn();
  } catch (e) {
    return e instanceof FactBuildError ? [e.code, e.params] : e;
  }
  return undefined;
}

describe("builders", () => {
  test("session close: expected cash and variance travel in the payload only", () => {
    const f = SAMPLES[1]![1]();
    expect(f.payload).toMatchObject({ declared_cents: 14_500, theoretical_cents: 15_000, variance_cents: -500, blind: true });
    expect(f.projections[0]?.row).not.toHaveProperty("theoretical_cents");
  });

  test("credit notes: ledger row only on account, negative, never for a zero total", () => {
    const cash = creditNote(origin(null), "cash");
    expect(cash.projections.map((p) => p.table)).not.toContain("customers_ledger_entries");
    const onAccount = creditNote(origin(newId()), "customer_credit", approval);
    const ledger = onAccount.projections.find((p) => p.table === "customers_ledger_entries");
    expect(ledger?.row).toMatchObject({ amount_cents: -(333 + 5000), entry_type: "credit_note", approved_by: manager });
    const free = origin(newId());
    free.lines = free.lines.map((l) => ({ ...l, ttc: 0, tax: 0 }));
    expect(creditNote(free, "customer_credit").projections.map((p) => p.table)).not.toContain("customers_ledger_entries");
  });

  test("credit note stock movements: same id as the line, positive quantity, chosen status", () => {
    const f = creditNote(origin(null), "cash");
    const lines = f.projections.filter((p) => p.table === "sales_credit_note_lines").map((p) => p.row);
    const moves = f.projections.filter((p) => p.table === "inventory_stock_movements").map((p) => p.row);
    expect(moves.map((m) => [m.id, m.qty_milli, m.stock_status, m.movement_type])).toEqual(
      lines.map((l) => [l.id, l.qty_milli, l.return_to_status, "customer_return"]),
    );
    expect(f.payload).toMatchObject({ totals: { total_ttc_cents: 5333, discount_cents: 0, stamp_duty_cents: 0 } });
  });

  test("credit note refusals", () => {
    const o = origin(null);
    const base = {
      creditNoteId: newId(),
      lineIds: [newId()],
      origin: o,
      cashSessionId: null,
      prefix: "AV",
      number: 1,
      reason: "x",
      approval: null,
    };
    expect(codeOf(() => buildCreditNote({ ...base, requests: [], refundMethod: "cash" }))).toEqual(["RETURN_EMPTY", undefined]);
    expect(
      codeOf(() => buildCreditNote({ ...base, requests: [{ lineId: o.lines[0]!.id, qty: 1000, returnToStatus: "sellable" }], refundMethod: "customer_credit" })),
    ).toEqual(["RETURN_CUSTOMER_REQUIRED", undefined]);
    const twoRequests = [
      { lineId: o.lines[0]!.id, qty: 1000, returnToStatus: "sellable" as const },
      { lineId: o.lines[1]!.id, qty: 1000, returnToStatus: "sellable" as const },
    ];
    expect(codeOf(() => buildCreditNote({ ...base, requests: twoRequests, refundMethod: "cash" }))).toEqual([
      "RETURN_LINE_NOT_FOUND",
      { line_id: o.lines[1]!.id },
    ]);
    expect(
      codeOf(() => buildCreditNote({ ...base, requests: [{ lineId: o.lines[0]!.id, qty: 4000, returnToStatus: "sellable" }], refundMethod: "cash" })),
    ).toEqual(["RETURN_QTY_EXCEEDED", { line_id: o.lines[0]!.id }]);
  });

  test("customer payment of 5 000: ledger -5 000, no allocation", () => {
    const f = buildCustomerPayment({ entryId: newId(), customerId: newId(), cashSessionId: null, method: "cash", amount: 5_000 });
    expect(f.payload.allocations).toEqual([]);
    expect(f.projections[0]?.row).toMatchObject({ amount_cents: -5_000, entry_type: "payment" });
    expect(codeOf(() => buildCustomerPayment({ entryId: newId(), customerId: newId(), cashSessionId: null, method: "cash", amount: 0 }))).toEqual([
      "CASH_AMOUNT_INVALID",
      { value: 0 },
    ]);
    expect(
      codeOf(() => buildCustomerPayment({ entryId: newId(), customerId: newId(), cashSessionId: null, method: "customer_credit", amount: 5 })),
    ).toMatchObject(["PAYLOAD_INVALID", { detail: "method" }]);
  });

  test("cash movements", () => {
    const base = { movementId: newId(), cashSessionId: session, amount: 1000, approval: null };
    expect(codeOf(() => buildCashMovement({ ...base, direction: "out", kind: "float_topup", reason: "x" }))).toEqual([
      "PAYLOAD_INVALID",
      { kind: "float_topup" },
    ]);
    expect(codeOf(() => buildCashMovement({ ...base, direction: "in", kind: "float_topup", reason: "   " }))).toMatchObject([
      "PAYLOAD_INVALID",
      { detail: "reason" },
    ]);
    expect(codeOf(() => buildCashMovement({ ...base, direction: "in", kind: "float_topup", reason: "x", amount: -1 }))).toEqual([
      "CASH_AMOUNT_INVALID",
      { value: -1 },
    ]);
    const f = SAMPLES[8]![1]();
    expect(f.payload).toMatchObject({ reason: "Café", approval });
    expect(f.projections[0]?.row).toMatchObject({ reason: "Café", approved_by: manager });
  });

  test("Z: no previous Z, no sale: number 1, tickets 0 to 0, period from the first fact or now", () => {
    const source = { previous: null, sales: NO_SALES, creditNotesTtc: 0, firstFactAt: "2025-06-10T07:00:00.000Z", openSessions: 0 };
    const f = buildZClose({ zCloseId: newId(), source, businessDate: "2025-06-10", now: "2025-06-10T20:00:00.000Z" });
    expect(f.payload).toMatchObject({ z_number: 1, first_ticket_number: 0, last_ticket_number: 0, period_start: "2025-06-10T07:00:00.000Z" });
    expect(SAMPLES[7]![1]().payload.period_start).toBe("2025-06-10T20:00:00.000Z");
    const next = buildZClose({
      zCloseId: newId(),
      source: {
        ...source,
        previous: { zNumber: 1, lastTicketNumber: 4, grandTotal: 900, periodEnd: "2025-06-10T20:00:00.000Z" },
        sales: {
          count: 1,
          firstTicketNumber: 5,
          last: { ticketNumber: 5, grandTotal: 1000 },
          totalTtc: 100,
          byPaymentMethod: [{ method: "cash", amount: 100 }],
          byVatRate: [{ rateBp: 1900, ht: 84, tax: 16 }],
        },
      },
      businessDate: "2025-06-11",
      now: "2025-06-11T20:00:00.000Z",
    });
    expect(next.projections[0]?.row).toMatchObject({
      z_number: 2,
      period_start: "2025-06-10T20:00:00.000Z",
      grand_total_cents: 1000,
      breakdown: { first_ticket_number: 5, last_ticket_number: 5, by_payment_method: [{ method: "cash", amount_cents: 100 }] },
    });
    expect(codeOf(() => buildZClose({ zCloseId: newId(), source: { ...source, openSessions: 2 }, businessDate: "2025-06-10", now: "2025-06-10T20:00:00.000Z" }))).toEqual([
      "Z_OPEN_SESSIONS",
      { count: 2 },
    ]);
  });

  test("a line void records the gross amount, before discount", () => {
    const f = SAMPLES[4]![1]();
    expect(f.payload).toMatchObject({ amount_cents: 3000, qty_milli: 2000, reason: null, approval: null });
  });
});

describe("sale", () => {
  test("card 5 000 and cash 10 000 with change 2 500", () => {
    const cart: Cart = {
      ...emptyCart(newId()),
      lines: [cartLine({ qty: 1000, unitPrice: 12_345, discount: null })],
      payments: [
        { id: newId(), method: "card_cib", amount: 5_000 },
        { id: newId(), method: "cash", amount: 10_000 },
      ],
    };
    const totals = computeCartTotals(cart, context);
    if (!totals.ok) throw new Error(totals.error.code);
    const { payload } = buildSale({
      saleId: newId(),
      cashSessionId: session,
      ticketPrefix: "A1",
      ticketNumber: 1,
      taxRegime: "real",
      salespersonUserId: cashier,
      cart,
      totals: totals.value,
      lineMeta: {},
      references: { [cart.payments[0]!.id]: "AUTH-42", [cart.payments[1]!.id]: "ignored" },
      previousGrandTotal: 0,
      creditDueDate: null,
      approvals: [],
    });
    expect(payload.payments).toEqual([
      expect.objectContaining({ amount_cents: 5_000, tendered_cents: null, change_cents: null, reference: "AUTH-42" }),
      expect.objectContaining({ amount_cents: 7_500, tendered_cents: 10_000, change_cents: 2_500, reference: null }),
    ]);
    expect(payload.grand_total_cents).toBe(12_500);
  });

  test("stock movements are negative and sellable; a credit payment becomes a debt", () => {
    const { fact } = sale(newId(), [
      { id: newId(), method: "card_cib", amount: 1_000 },
      { id: newId(), method: "customer_credit", amount: 5_450 },
    ]);
    const moves = fact.projections.filter((p) => p.table === "inventory_stock_movements").map((p) => p.row);
    expect(moves.map((m) => [m.qty_milli, m.stock_status])).toEqual([
      [-2000, "sellable"],
      [-2500, "sellable"],
    ]);
    const ledger = fact.projections.filter((p) => p.table === "customers_ledger_entries").map((p) => p.row);
    expect(ledger).toEqual([expect.objectContaining({ amount_cents: 5_450, entry_type: "credit_sale", due_date: "2025-07-01" })]);
    expect(fact.payload.credit_due_date).toBe("2025-07-01");
  });
});
