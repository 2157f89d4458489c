// A paid cart as one sale event, its payload and rows, and how the cash payments give the change back.
import type { Cart, CartTotals } from "./cart";
import { addChecked } from "./cash";
import { findEventType, type ApprovalRecord } from "./events";
import { fact, type Fact, type ProjectionRow } from "./facts";

export class SaleBuildError extends Error {
  readonly code: string;

  constructor(code: string, detail: string) {
    super(`${code}: ${detail}`);
    this.name = "SaleBuildError";
    this.code = code;
  }
}

export interface ChangeShare {
  paymentId: string;
  applied: number;
  change: number;
}

/** The change comes out of the cash payments, the last one first. */
export function allocateChange(cart: Cart, change: number): ChangeShare[] {
  let left = change;
  const shares: ChangeShare[] = [];
  for (const payment of [...cart.payments].reverse()) {
    if (payment.method !== "cash") continue;
    const given = Math.min(left, payment.amount);
    left -= given;
    shares.unshift({ paymentId: payment.id, applied: payment.amount - given, change: given });
  }
  return shares;
}

export interface SaleInput {
  saleId: string;
  cashSessionId: string;
  ticketPrefix: string;
  ticketNumber: number;
  taxRegime: "ifu" | "real";
  salespersonUserId: string | null;
  cart: Cart;
  totals: CartTotals;
  lineMeta: Record<string, { priceListId: string | null } | undefined>;
  references: Record<string, string | undefined>;
  previousGrandTotal: number;
  creditDueDate: string | null;
  approvals: ApprovalRecord[];
}

/** The payload and rows of one recorded sale: header, lines, payments, stock exits and credit debts. */
export function buildSale(input: SaleInput): Fact {
  const { cart, totals } = input;
  if (cart.lines.length === 0) throw new SaleBuildError("CART_EMPTY", input.saleId);
  if (totals.remaining > 0) throw new SaleBuildError("PAYMENT_INSUFFICIENT", String(totals.remaining));

  const lines = cart.lines.map((line, i) => {
    const t = totals.lines.find((l) => l.lineId === line.id);
    if (!t) throw new SaleBuildError("PAYLOAD_INVALID", `totaux absents pour ${line.id}`);
    return {
      id: line.id,
      line_no: i + 1,
      product_id: line.productId,
      packaging_id: line.packagingId,
      qty_milli: line.qty,
      unit_price_cents: line.unitPrice,
      discount_cents: t.discount,
      vat_rate_bp: t.rateBp,
      tax_cents: t.tax,
      total_ht_cents: t.ht,
      total_ttc_cents: t.ttc,
      price_origin: line.priceOrigin,
      price_list_id: input.lineMeta[line.id]?.priceListId ?? null,
      discount_bp: line.discount?.kind === "rate" ? line.discount.bp : null,
    };
  });

  const change = new Map(allocateChange(cart, totals.change).map((c) => [c.paymentId, c]));
  const payments = cart.payments.map((p) => {
    const cash = change.get(p.id);
    return {
      id: p.id,
      method: p.method,
      amount_cents: cash ? cash.applied : p.amount,
      tendered_cents: cash ? p.amount : null,
      change_cents: cash ? cash.change : null,
      cheque: null,
      reference: p.method === "cash" ? null : (input.references[p.id] ?? null),
    };
  });
  const paid = payments.reduce((sum, p) => sum + BigInt(p.amount_cents), 0n);
  if (paid !== BigInt(totals.amountDue))
    throw new SaleBuildError("PAYLOAD_INVALID", `paiements ${paid} ≠ dû ${totals.amountDue}`);

  const grandTotal = addChecked(input.previousGrandTotal, totals.amountDue);
  if (!grandTotal.ok) throw new SaleBuildError("PAYLOAD_INVALID", grandTotal.error.code);

  const hasCredit = cart.payments.some((p) => p.method === "customer_credit");
  const draft = {
    sale_id: input.saleId,
    cash_session_id: input.cashSessionId,
    ticket_prefix: input.ticketPrefix,
    ticket_number: input.ticketNumber,
    tax_regime: input.taxRegime,
    customer_id: cart.customerId,
    salesperson_user_id: input.salespersonUserId,
    price_list_id: lines[0]?.price_list_id ?? null,
    quote_id: null,
    totals: {
      subtotal_ht_cents: totals.subtotalHT,
      discount_cents: totals.discount,
      tax_total_cents: totals.taxTotal,
      stamp_duty_cents: totals.stampDuty,
      total_ttc_cents: totals.totalTTC,
    },
    cash_rounding_cents: totals.cashRounding,
    grand_total_cents: grandTotal.value,
    lines,
    payments,
    credit_due_date: hasCredit ? input.creditDueDate : null,
    approvals: input.approvals,
  };
  const definition = findEventType("sales.sale.recorded", 1);
  if (!definition) throw new SaleBuildError("PAYLOAD_INVALID", "contrat absent");
  const parsed = definition.payload.safeParse(draft);
  if (!parsed.success)
    throw new SaleBuildError(
      "PAYLOAD_INVALID",
      parsed.error.issues.map((i) => `${i.path.map(String).join(".")} ${i.message}`).join("; "),
    );
  const payload = parsed.data;
  const approvedBy = input.approvals[0]?.approver_user_id ?? null;

  const projections: ProjectionRow[] = [
    {
      table: "sales_sales",
      row: {
        id: input.saleId,
        cash_session_id: input.cashSessionId,
        salesperson_user_id: input.salespersonUserId,
        customer_id: cart.customerId,
        price_list_id: draft.price_list_id,
        quote_id: null,
        ticket_number: input.ticketNumber,
        ticket_prefix: input.ticketPrefix,
        tax_regime: input.taxRegime,
        ...draft.totals,
        cash_rounding_cents: totals.cashRounding,
        grand_total_cents: grandTotal.value,
        line_count: lines.length,
        approved_by: approvedBy,
      },
    },
    ...lines.map((l) => ({ table: "sales_sale_lines", row: { ...l, sale_id: input.saleId } })),
    ...payments.map((p) => ({
      table: "sales_payments",
      row: {
        id: p.id,
        sale_id: input.saleId,
        method: p.method,
        amount_cents: p.amount_cents,
        tendered_cents: p.tendered_cents,
        change_cents: p.change_cents,
        cheque_id: null,
        reference: p.reference,
      },
    })),
    // a packaging line moves packagings, as sold
    ...lines.map((l) => ({
      table: "inventory_stock_movements",
      row: {
        id: l.id,
        movement_group_id: input.saleId,
        product_id: l.product_id,
        packaging_id: l.packaging_id,
        qty_milli: -l.qty_milli,
        stock_status: "sellable",
        movement_type: "sale",
        reason: null,
        origin_doc_type: "sale",
        origin_doc_id: input.saleId,
        approved_by: null,
      },
    })),
  ];
  if (cart.customerId !== null) {
    for (const p of payments.filter((x) => x.method === "customer_credit")) {
      projections.push({
        table: "customers_ledger_entries",
        row: {
          id: p.id,
          customer_id: cart.customerId,
          entry_type: "credit_sale",
          amount_cents: p.amount_cents,
          due_date: draft.credit_due_date,
          payment_method: "customer_credit",
          cheque_id: null,
          origin_doc_type: "sale",
          origin_doc_id: input.saleId,
          reason: null,
          approved_by: approvedBy,
        },
      });
    }
  }
  return fact("sales.sale.recorded", payload, projections);
}
