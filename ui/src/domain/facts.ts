// The facts the till records: the catalogue's check of a payload, and a builder per fact with the rows it projects.
import type { z } from "zod";
import { expectedCash, cashVariance, type CashFact } from "./cash";
import type { Cart, PaymentMethod } from "./cart";
import { findEventType, MOVEMENT_KINDS, type ApprovalRecord } from "./events";
import { lineAmount } from "./money";
import type { Outcome } from "./outcome";
import { prorateReturn } from "./returns";
import { computeZFromSums, type ZSource } from "./z";

export class FactBuildError extends Error {
  readonly code: string;
  readonly params: Record<string, unknown> | undefined;

  constructor(code: string, params?: Record<string, unknown>) {
    super(code);
    this.name = "FactBuildError";
    this.code = code;
    this.params = params;
  }
}

export type Row = Record<string, unknown>;
export interface ProjectionRow {
  table: string;
  row: Row;
}

/** What a builder gives: the event's payload and the rows the journal inserts with it. */
export interface Fact {
  type: string;
  schemaVersion: 1;
  payload: Row;
  projections: ProjectionRow[];
}

/** The draft the journal records; `expected_head_seq` is added by the append loop. */
export interface EventDraft {
  event_id: string;
  type: string;
  schema_version: number;
  user_id: string | null;
  payload: Row;
  projections: ProjectionRow[];
  complete_cart_id?: string;
}

export interface Recorded {
  seq: number;
  event_id: string;
  hash: string;
  device_time: string;
  replayed: boolean;
}

export function issuePaths(error: z.ZodError): string[] {
  return error.issues.map((issue) => issue.path.map(String).join("."));
}

/** The payload as the catalogue's schema reads it, or "PAYLOAD_INVALID". */
export function validateFact(type: string, payload: unknown): Row {
  const definition = findEventType(type, 1);
  if (!definition) throw new FactBuildError("PAYLOAD_INVALID", { type });
  const parsed = definition.payload.safeParse(payload);
  if (!parsed.success) throw new FactBuildError("PAYLOAD_INVALID", { type, detail: issuePaths(parsed.error).join(",") });
  return parsed.data;
}

/** Inline recorders check their payload and let the schema's own error raise. */
function checkedInline(type: string, payload: unknown): Row {
  const definition = findEventType(type, 1);
  if (!definition) throw new FactBuildError("PAYLOAD_INVALID", { type });
  return definition.payload.parse(payload);
}

export function unwrapOutcome<T>(outcome: Outcome<T>): T {
  if (outcome.ok) return outcome.value;
  throw new FactBuildError(outcome.error.code, outcome.error.params);
}

export function fact(type: string, payload: Row, projections: ProjectionRow[]): Fact {
  return { type, schemaVersion: 1, payload, projections };
}

const approverOf = (approval: ApprovalRecord | null) => approval?.approver_user_id ?? null;

// Rows never carry tenant_id, store_id nor the journal's own columns: the journal fills them from the
// register's identity, so a builder cannot write a row for another store.

// ---------------------------------------------------------------- cash session

export function buildSessionOpening(input: { cashSessionId: string; cashierUserId: string; openingFloat: number }): Fact {
  const payload = checkedInline("sales.cash_session.opened", {
    cash_session_id: input.cashSessionId,
    cashier_user_id: input.cashierUserId,
    opening_float_cents: input.openingFloat,
  });
  return fact("sales.cash_session.opened", payload, [
    {
      table: "sales_cash_sessions",
      row: { id: input.cashSessionId, cashier_user_id: input.cashierUserId, opening_float_cents: input.openingFloat },
    },
  ]);
}

export interface SessionSnapshot {
  cashSessionId: string;
  openingFloat: number;
  facts: CashFact[];
}

export function buildSessionClose(input: {
  closeId: string;
  snapshot: SessionSnapshot;
  declared: number;
  breakdown: Record<string, number> | null;
  blind: boolean;
  reason: string | null;
  approval: ApprovalRecord | null;
}): Fact {
  const summary = unwrapOutcome(expectedCash(input.snapshot.openingFloat, input.snapshot.facts));
  const variance = unwrapOutcome(cashVariance(input.declared, summary.expected));
  const breakdown = input.breakdown === null ? null : { ...input.breakdown };
  const payload = validateFact("sales.cash_session.closed", {
    close_id: input.closeId,
    cash_session_id: input.snapshot.cashSessionId,
    declared_cents: input.declared,
    declared_breakdown: breakdown,
    theoretical_cents: summary.expected,
    variance_cents: variance,
    blind: input.blind,
    reason: input.reason,
    approval: input.approval,
  });
  return fact("sales.cash_session.closed", payload, [
    {
      table: "sales_cash_session_closes",
      row: {
        id: input.closeId,
        cash_session_id: input.snapshot.cashSessionId,
        declared_cents: input.declared,
        declared_breakdown: breakdown,
        blind: input.blind,
        reason: input.reason,
        approved_by: approverOf(input.approval),
      },
    },
  ]);
}

// ---------------------------------------------------------------- Z close

export function buildZClose(input: { zCloseId: string; source: ZSource; businessDate: string; now: string }): Fact {
  const { source } = input;
  if (source.openSessions > 0) throw new FactBuildError("Z_OPEN_SESSIONS", { count: source.openSessions });
  const report = unwrapOutcome(computeZFromSums(source.previous, source.sales, source.creditNotesTtc));
  const periodStart = source.previous?.periodEnd ?? source.firstFactAt ?? input.now;
  const byPaymentMethod = report.byPaymentMethod.map((m) => ({ method: m.method, amount_cents: m.amount }));
  const byVatRate = report.byVatRate.map((r) => ({ vat_rate_bp: r.rateBp, ht_cents: r.ht, tax_cents: r.tax }));
  const payload = validateFact("sales.z_close.recorded", {
    z_close_id: input.zCloseId,
    z_number: report.zNumber,
    business_date: input.businessDate,
    period_start: periodStart,
    period_end: input.now,
    first_ticket_number: report.firstTicketNumber,
    last_ticket_number: report.lastTicketNumber,
    sales_count: report.salesCount,
    total_ttc_cents: report.totalTtc,
    by_payment_method: byPaymentMethod,
    by_vat_rate: byVatRate,
    credit_notes_ttc_cents: report.creditNotesTtc,
    grand_total_cents: report.grandTotal,
  });
  return fact("sales.z_close.recorded", payload, [
    {
      table: "sales_z_closes",
      row: {
        id: input.zCloseId,
        z_number: report.zNumber,
        business_date: input.businessDate,
        period_start: periodStart,
        period_end: input.now,
        sales_count: report.salesCount,
        total_ttc_cents: report.totalTtc,
        grand_total_cents: report.grandTotal,
        // the next Z reads its first ticket from here
        breakdown: {
          first_ticket_number: report.firstTicketNumber,
          last_ticket_number: report.lastTicketNumber,
          by_payment_method: byPaymentMethod,
          by_vat_rate: byVatRate,
          credit_notes_ttc_cents: report.creditNotesTtc,
        },
      },
    },
  ]);
}

// ---------------------------------------------------------------- credit note

export interface OriginSaleLine {
  id: string;
  productId: string;
  packagingId: string | null;
  qty: number;
  unitPrice: number;
  rateBp: number;
  ttc: number;
  tax: number;
  returnedQty: number;
}

export interface OriginSale {
  id: string;
  customerId: string | null;
  lines: OriginSaleLine[];
}

export interface ReturnLineRequest {
  lineId: string;
  qty: number;
  returnToStatus: "sellable" | "defective";
}

export function buildCreditNote(input: {
  creditNoteId: string;
  lineIds: string[];
  origin: OriginSale;
  requests: ReturnLineRequest[];
  cashSessionId: string | null;
  prefix: string;
  number: number;
  reason: string;
  refundMethod: PaymentMethod;
  approval: ApprovalRecord | null;
}): Fact {
  const { origin } = input;
  if (input.requests.length === 0) throw new FactBuildError("RETURN_EMPTY");
  if (input.refundMethod === "customer_credit" && origin.customerId === null) throw new FactBuildError("RETURN_CUSTOMER_REQUIRED");
  const amounts = unwrapOutcome(
    prorateReturn(
      origin.lines.map((l) => ({ lineId: l.id, qty: l.qty, rateBp: l.rateBp, ttc: l.ttc, tax: l.tax, returnedQty: l.returnedQty })),
      input.requests.map((r) => ({ lineId: r.lineId, qty: r.qty })),
    ),
  );
  const lines = input.requests.map((request, i) => {
    const originLine = origin.lines.find((l) => l.id === request.lineId);
    const prorated = amounts.lines.find((l) => l.originLineId === request.lineId);
    const lineId = input.lineIds[i];
    if (!originLine || !prorated || lineId === undefined) throw new FactBuildError("RETURN_LINE_NOT_FOUND", { line_id: request.lineId });
    return {
      id: lineId,
      line_no: i + 1,
      product_id: originLine.productId,
      packaging_id: originLine.packagingId,
      qty_milli: request.qty,
      unit_price_cents: originLine.unitPrice,
      discount_cents: 0,
      vat_rate_bp: prorated.rateBp,
      tax_cents: prorated.tax,
      total_ht_cents: prorated.ht,
      total_ttc_cents: prorated.ttc,
      origin_sale_line_id: originLine.id,
      return_to_status: request.returnToStatus,
    };
  });
  const approvedBy = approverOf(input.approval);
  const payload = validateFact("sales.credit_note.issued", {
    credit_note_id: input.creditNoteId,
    origin_sale_id: origin.id,
    cash_session_id: input.cashSessionId,
    customer_id: origin.customerId,
    prefix: input.prefix,
    number: input.number,
    reason: input.reason,
    refund_method: input.refundMethod,
    totals: {
      subtotal_ht_cents: amounts.subtotalHT,
      discount_cents: 0,
      tax_total_cents: amounts.taxTotal,
      stamp_duty_cents: 0,
      total_ttc_cents: amounts.totalTTC,
    },
    lines,
    approval: input.approval,
  });
  const projections: ProjectionRow[] = [
    {
      table: "sales_credit_notes",
      row: {
        id: input.creditNoteId,
        cash_session_id: input.cashSessionId,
        origin_sale_id: origin.id,
        customer_id: origin.customerId,
        number: input.number,
        prefix: input.prefix,
        reason: input.reason,
        refund_method: input.refundMethod,
        subtotal_ht_cents: amounts.subtotalHT,
        discount_cents: 0,
        tax_total_cents: amounts.taxTotal,
        stamp_duty_cents: 0,
        total_ttc_cents: amounts.totalTTC,
        approved_by: approvedBy,
      },
    },
    ...lines.map((l) => ({
      table: "sales_credit_note_lines",
      row: {
        id: l.id,
        credit_note_id: input.creditNoteId,
        origin_sale_line_id: l.origin_sale_line_id,
        product_id: l.product_id,
        packaging_id: l.packaging_id,
        qty_milli: l.qty_milli,
        unit_price_cents: l.unit_price_cents,
        discount_cents: l.discount_cents,
        vat_rate_bp: l.vat_rate_bp,
        tax_cents: l.tax_cents,
        total_ht_cents: l.total_ht_cents,
        total_ttc_cents: l.total_ttc_cents,
        return_to_status: l.return_to_status,
      },
    })),
    ...lines.map((l) => ({
      table: "inventory_stock_movements",
      row: {
        id: l.id,
        movement_group_id: input.creditNoteId,
        product_id: l.product_id,
        packaging_id: l.packaging_id,
        qty_milli: l.qty_milli,
        stock_status: l.return_to_status,
        movement_type: "customer_return",
        reason: input.reason,
        origin_doc_type: "credit_note",
        origin_doc_id: input.creditNoteId,
        approved_by: approvedBy,
      },
    })),
  ];
  if (input.refundMethod === "customer_credit" && origin.customerId !== null && amounts.totalTTC !== 0) {
    projections.push({
      table: "customers_ledger_entries",
      row: {
        id: input.creditNoteId,
        customer_id: origin.customerId,
        entry_type: "credit_note",
        amount_cents: -amounts.totalTTC,
        due_date: null,
        payment_method: "customer_credit",
        cheque_id: null,
        origin_doc_type: "credit_note",
        origin_doc_id: input.creditNoteId,
        reason: null,
        approved_by: approvedBy,
      },
    });
  }
  return fact("sales.credit_note.issued", payload, projections);
}

// ---------------------------------------------------------------- customer payment and cash movement

export function buildCustomerPayment(input: {
  entryId: string;
  customerId: string;
  cashSessionId: string | null;
  method: PaymentMethod;
  amount: number;
}): Fact {
  if (!Number.isSafeInteger(input.amount) || input.amount <= 0) throw new FactBuildError("CASH_AMOUNT_INVALID", { value: input.amount });
  const payload = validateFact("customers.payment.recorded", {
    entry_id: input.entryId,
    customer_id: input.customerId,
    cash_session_id: input.cashSessionId,
    method: input.method,
    amount_cents: input.amount,
    cheque: null,
    allocations: [],
  });
  return fact("customers.payment.recorded", payload, [
    {
      table: "customers_ledger_entries",
      row: {
        id: input.entryId,
        customer_id: input.customerId,
        entry_type: "payment",
        amount_cents: -input.amount, // a payment lowers the balance
        due_date: null,
        payment_method: input.method,
        cheque_id: null,
        origin_doc_type: null,
        origin_doc_id: null,
        reason: null,
        approved_by: null,
      },
    },
  ]);
}

export function buildCashMovement(input: {
  movementId: string;
  cashSessionId: string | null;
  direction: "in" | "out";
  kind: string;
  amount: number;
  reason: string;
  approval: ApprovalRecord | null;
}): Fact {
  if (!Number.isSafeInteger(input.amount) || input.amount <= 0) throw new FactBuildError("CASH_AMOUNT_INVALID", { value: input.amount });
  const kinds: readonly string[] = MOVEMENT_KINDS[input.direction] ?? [];
  if (!kinds.includes(input.kind)) throw new FactBuildError("PAYLOAD_INVALID", { kind: input.kind });
  const reason = input.reason.trim();
  const payload = validateFact("treasury.cash_movement.recorded", {
    cash_movement_id: input.movementId,
    cash_session_id: input.cashSessionId,
    direction: input.direction,
    kind: input.kind,
    amount_cents: input.amount,
    reason,
    approval: input.approval,
  });
  return fact("treasury.cash_movement.recorded", payload, [
    {
      table: "treasury_cash_movements",
      row: {
        id: input.movementId,
        cash_session_id: input.cashSessionId,
        direction: input.direction,
        kind: input.kind,
        amount_cents: input.amount,
        reason,
        approved_by: approverOf(input.approval),
      },
    },
  ]);
}

// ---------------------------------------------------------------- line void, drawer, training audit

/** The void of a cart line records its gross amount, before any discount. */
export function buildLineVoid(input: { voidId: string; cart: Cart; lineId: string; cashSessionId: string | null }): Fact {
  const line = input.cart.lines.find((l) => l.id === input.lineId);
  if (!line) throw new FactBuildError("CART_LINE_NOT_FOUND", { line_id: input.lineId });
  const amount = lineAmount(line.unitPrice, line.qty, "half_up");
  const payload = checkedInline("sales.line.voided", {
    void_id: input.voidId,
    cart_id: input.cart.id,
    cash_session_id: input.cashSessionId,
    product_id: line.productId,
    qty_milli: line.qty,
    amount_cents: amount,
    reason: null,
    approval: null,
  });
  return fact("sales.line.voided", payload, [
    {
      table: "sales_line_voids",
      row: {
        id: input.voidId,
        cash_session_id: input.cashSessionId,
        cart_id: input.cart.id,
        product_id: line.productId,
        qty_milli: line.qty,
        amount_cents: amount,
        reason: null,
        approved_by: null,
      },
    },
  ]);
}

export function buildDrawerOpening(input: { openingId: string; cashSessionId: string | null }): Fact {
  const payload = checkedInline("treasury.drawer.opened", {
    opening_id: input.openingId,
    cash_session_id: input.cashSessionId,
    reason: null,
  });
  return fact("treasury.drawer.opened", payload, [
    { table: "treasury_drawer_openings", row: { id: input.openingId, cash_session_id: input.cashSessionId, reason: null } },
  ]);
}

export function buildTrainingAudit(input: {
  auditId: string;
  action: "training.entered" | "training.exited";
  registerId: string;
  approverUserId: string;
}): Fact {
  const payload = checkedInline("audit.event.recorded", {
    audit_id: input.auditId,
    action: input.action,
    subject_type: "register",
    subject_id: input.registerId,
    before: null,
    after: null,
    reason: null,
    method: "pin",
    approver_user_id: input.approverUserId,
  });
  return fact("audit.event.recorded", payload, [
    {
      table: "audit_audit_events",
      row: {
        id: input.auditId,
        approver_user_id: input.approverUserId,
        action: input.action,
        subject_type: "register",
        subject_id: input.registerId,
        before: null,
        after: null,
        reason: null,
        method: "pin",
        trace_id: null,
      },
    },
  ]);
}
