import { z } from "zod";
import { PAYMENT_METHODS } from "./cart";

// ---------------------------------------------------------------- value types of the payloads

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const NIL_UUID = "00000000-0000-0000-0000-000000000000";
const MAX_UUID = "ffffffff-ffff-ffff-ffff-ffffffffffff";

export const id = z
  .string()
  .refine((v) => UUID.test(v) || v === NIL_UUID || v.toLowerCase() === MAX_UUID, { message: "identifiant invalide" });
const safeInt = z.number().int().min(-Number.MAX_SAFE_INTEGER).max(Number.MAX_SAFE_INTEGER);
export const cents = safeInt;
export const qty = safeInt;
export const e4 = safeInt;
export const bp = z.number().int().min(0).max(1_000_000);
export const date = z.iso.date();
export const datetime = z.iso.datetime();
export const text = z.string();
export const textPlus = z.string().min(1);
export const intMin = (n: number) => safeInt.min(n);
const list = z.array;
const obj = z.strictObject;
const jsonObject = z.record(z.string(), z.unknown());

// ---------------------------------------------------------------- vocabularies

export const paymentMethod = z.enum(PAYMENT_METHODS);
const paymentMethodNoCredit = z.enum(PAYMENT_METHODS.filter((m) => m !== "customer_credit") as [string, ...string[]]);
export const taxRegime = z.enum(["ifu", "real"]);
export const STOCK_STATUSES = ["sellable", "defective", "in_transit", "reserved"] as const;
export const MOVEMENT_TYPES = [
  "opening_stock",
  "purchase_receipt",
  "customer_return",
  "transfer_in",
  "inventory_adjustment",
  "sale",
  "delivery",
  "supplier_return",
  "transfer_out",
  "breakage",
  "loss",
  "damage",
  "internal_use",
  "donation",
  "sample",
  "status_change",
  "reservation",
  "reservation_release",
] as const;
export const EXIT_REASONS = ["breakage", "presumed_theft", "entry_error", "receipt_error", "damage", "internal_use", "unknown"] as const;
/** Cash movement kinds by direction; the first of each list is the dialog's default. */
export const MOVEMENT_KINDS = {
  in: ["float_topup", "other_in"],
  out: ["expense", "owner_withdrawal", "bank_deposit", "supplier_payment", "other_out"],
} as const;
const movementKind = z.enum([...MOVEMENT_KINDS.in, ...MOVEMENT_KINDS.out]);
const stockStatus = z.enum(STOCK_STATUSES);

// ---------------------------------------------------------------- shared shapes

export const documentTotals = obj({
  subtotal_ht_cents: cents,
  discount_cents: cents,
  tax_total_cents: cents,
  stamp_duty_cents: cents,
  total_ttc_cents: cents,
});

const documentLineShape = {
  id,
  line_no: intMin(1),
  product_id: id,
  packaging_id: id.nullable(),
  qty_milli: qty,
  unit_price_cents: cents,
  discount_cents: cents,
  vat_rate_bp: bp,
  tax_cents: cents,
  total_ht_cents: cents,
  total_ttc_cents: cents,
};
export const documentLine = obj(documentLineShape);

export const saleLine = obj({
  ...documentLineShape,
  price_origin: z.enum(["price_list", "customer_price", "manual", "quote"]),
  price_list_id: id.nullable(),
  discount_bp: bp.nullable(),
});

export const chequeDetails = obj({
  id,
  bank_name: text,
  cheque_number: text,
  due_date: date,
  issue_date: date.nullable(),
});

export const salePayment = obj({
  id,
  method: paymentMethod,
  amount_cents: cents,
  tendered_cents: cents.nullable(),
  change_cents: cents.nullable(),
  cheque: chequeDetails.nullable(),
  reference: text.nullable(),
});

export const approvalRecord = obj({
  approver_user_id: id,
  method: z.enum(["pin", "remote", "delegation"]),
  limit_key: text,
  limit_value: safeInt,
  requested_value: safeInt,
});
export type ApprovalRecord = z.infer<typeof approvalRecord>;
const approval = approvalRecord.nullable();

// ---------------------------------------------------------------- the catalogue

export type EventOrigin = "register" | "server" | "both";

export interface EventTypeDefinition {
  type: string;
  schemaVersion: 1;
  module: string;
  origin: EventOrigin;
  projects: readonly string[];
  description: string;
  payload: z.ZodType<Record<string, unknown>>;
}

function entry(
  type: string,
  origin: EventOrigin,
  projects: string[],
  description: string,
  payload: z.ZodType<Record<string, unknown>>,
): EventTypeDefinition {
  return { type, schemaVersion: 1, module: type.split(".")[0] ?? "", origin, projects, description, payload };
}

const saleRecordedPayload = obj({
  sale_id: id,
  cash_session_id: id,
  ticket_prefix: text,
  ticket_number: intMin(1),
  tax_regime: taxRegime,
  customer_id: id.nullable(),
  salesperson_user_id: id.nullable(),
  price_list_id: id.nullable(),
  quote_id: id.nullable(),
  totals: documentTotals,
  cash_rounding_cents: cents,
  grand_total_cents: cents,
  lines: list(saleLine).min(1),
  payments: list(salePayment).min(1),
  credit_due_date: date.nullable(),
  approvals: list(approvalRecord),
});

export const EVENT_CATALOGUE: readonly EventTypeDefinition[] = [
  entry("sales.cash_session.opened", "register", ["sales.cash_sessions", "sales.cash_session_totals"],
    "Ouverture d’une session de caisse avec son fond de caisse",
    obj({ cash_session_id: id, cashier_user_id: id, opening_float_cents: cents })),
  entry("sales.cash_session.closed", "register", ["sales.cash_session_closes", "reporting.agg_cashier_daily"],
    "Clôture d’une session de caisse, à l’aveugle par défaut",
    obj({
      close_id: id,
      cash_session_id: id,
      declared_cents: cents,
      declared_breakdown: z.record(z.string(), intMin(0)).nullable(),
      theoretical_cents: cents,
      variance_cents: cents,
      blind: z.boolean(),
      reason: text.nullable(),
      approval,
    })),
  entry("sales.sale.recorded", "register",
    ["sales.sales", "sales.sale_lines", "sales.payments", "inventory.stock_movements", "inventory.stock_levels",
      "customers.ledger_entries", "customers.customer_balances", "treasury.cheques", "sales.cash_session_totals"],
    "Vente validée et immuable : en-tête, lignes et paiements", saleRecordedPayload),
  entry("sales.line.voided", "register", ["sales.line_voids", "reporting.agg_cashier_daily"],
    "Ligne retirée du panier avant validation de la vente",
    obj({
      void_id: id,
      cart_id: id,
      cash_session_id: id.nullable(),
      product_id: id,
      qty_milli: qty,
      amount_cents: cents,
      reason: text.nullable(),
      approval,
    })),
  entry("sales.credit_note.issued", "both",
    ["sales.credit_notes", "sales.credit_note_lines", "inventory.stock_movements", "customers.ledger_entries", "sales.cash_session_totals"],
    "Avoir sur le ticket d’origine, avec retour en stock vendable ou défectueux",
    obj({
      credit_note_id: id,
      origin_sale_id: id.nullable(),
      cash_session_id: id.nullable(),
      customer_id: id.nullable(),
      prefix: text,
      number: intMin(1),
      reason: textPlus,
      refund_method: paymentMethod,
      totals: documentTotals,
      lines: list(obj({ ...documentLineShape, origin_sale_line_id: id.nullable(), return_to_status: z.enum(["sellable", "defective"]) })),
      approval,
    })),
  entry("sales.quote.created", "both", ["sales.quotes", "sales.quote_lines", "reporting.agg_sales_daily"],
    "Devis ou facture pro forma, sans effet sur le stock ni le chiffre d’affaires",
    obj({
      quote_id: id,
      prefix: text,
      number: intMin(1),
      customer_id: id.nullable(),
      price_list_id: id.nullable(),
      valid_until: date.nullable(),
      tax_regime: taxRegime,
      totals: documentTotals,
      lines: list(documentLine),
    })),
  entry("sales.quote.transitioned", "both", ["sales.quote_transitions", "inventory.stock_movements", "reporting.agg_sales_daily"],
    "Devis accepté, converti en vente, expiré ou annulé",
    obj({
      transition_id: id,
      quote_id: id,
      transition: z.enum(["accepted", "converted", "expired", "cancelled"]),
      sale_id: id.nullable(),
    })),
  entry("sales.delivery_note.issued", "both",
    ["sales.delivery_notes", "sales.delivery_note_lines", "inventory.stock_movements", "customers.ledger_entries"],
    "Bon de livraison : sortie de stock et dette du client, facturée plus tard",
    obj({
      delivery_note_id: id,
      prefix: text,
      number: intMin(1),
      customer_id: id,
      tax_regime: taxRegime,
      totals: documentTotals,
      lines: list(documentLine),
      due_date: date.nullable(),
    })),
  entry("sales.z_close.recorded", "register", ["sales.z_closes"],
    "Clôture Z numérotée de la caisse, chaînée et immuable",
    obj({
      z_close_id: id,
      z_number: intMin(1),
      business_date: date,
      period_start: datetime,
      period_end: datetime,
      first_ticket_number: intMin(0),
      last_ticket_number: intMin(0),
      sales_count: intMin(0),
      total_ttc_cents: cents,
      by_payment_method: list(obj({ method: paymentMethod, amount_cents: cents })),
      by_vat_rate: list(obj({ vat_rate_bp: bp, ht_cents: cents, tax_cents: cents })),
      credit_notes_ttc_cents: cents,
      grand_total_cents: cents,
    })),
  entry("sales.suggestion.shown", "register", ["sales.suggestion_impressions", "reporting.agg_sales_daily"],
    "Suggestion de vente additionnelle affichée, acceptée ou non",
    obj({ impression_id: id, cart_id: id, context_product_id: id.nullable(), suggested_product_id: id, accepted: z.boolean() })),
  entry("treasury.cash_movement.recorded", "both", ["treasury.cash_movements", "sales.cash_session_totals"],
    "Entrée ou sortie d’espèces avec motif obligatoire, plafonnée par rôle",
    obj({
      cash_movement_id: id,
      cash_session_id: id.nullable(),
      direction: z.enum(["in", "out"]),
      kind: movementKind,
      amount_cents: cents,
      reason: textPlus,
      approval,
    })),
  entry("treasury.drawer.opened", "register", ["treasury.drawer_openings", "reporting.agg_cashier_daily"],
    "Tiroir-caisse ouvert sans vente",
    obj({ opening_id: id, cash_session_id: id.nullable(), reason: text.nullable() })),
  entry("treasury.bank_deposit.recorded", "server", ["treasury.bank_deposits"],
    "Versement d’espèces en banque, lié à sa sortie de caisse",
    obj({
      bank_deposit_id: id,
      bank_account_label: text,
      amount_cents: cents,
      deposited_on: date,
      slip_reference: text.nullable(),
      cash_movement_id: id.nullable(),
    })),
  entry("treasury.cheque.status_changed", "server", ["treasury.cheque_events", "treasury.cheque_status"],
    "Changement de statut d’un chèque du portefeuille",
    obj({
      cheque_event_id: id,
      cheque_id: id,
      status: z.enum(["in_portfolio", "deposited", "cleared", "bounced", "returned", "cancelled", "issued", "debited"]),
      reason: text.nullable(),
    })),
  entry("customers.payment.recorded", "both",
    ["customers.ledger_entries", "customers.payment_allocations", "customers.customer_balances", "treasury.cheques", "sales.cash_session_totals"],
    "Règlement d’un client sur son compte, partiel possible",
    obj({
      entry_id: id,
      customer_id: id,
      cash_session_id: id.nullable(),
      method: paymentMethodNoCredit,
      amount_cents: cents,
      cheque: chequeDetails.nullable(),
      allocations: list(obj({ id, debit_entry_id: id, amount_cents: cents })),
    })),
  entry("customers.ledger.adjusted", "server", ["customers.ledger_entries", "customers.customer_balances"],
    "Solde d’ouverture, ajustement ou passage en perte, avec motif",
    obj({
      entry_id: id,
      customer_id: id,
      entry_type: z.enum(["opening_balance", "adjustment", "write_off"]),
      amount_cents: cents,
      reason: textPlus,
      approval,
    })),
  entry("inventory.opening_stock.recorded", "server",
    ["inventory.stock_movements", "inventory.opening_stock_locks", "inventory.stock_levels", "inventory.product_valuation"],
    "Stock d’ouverture d’un article dans un magasin, une seule fois",
    obj({
      movement_id: id,
      product_id: id,
      qty_milli: qty,
      unit_cost_e4: e4.nullable(),
      source: z.enum(["import", "inventory_session"]),
      source_id: id,
    })),
  entry("inventory.stock_exit.declared", "both", ["inventory.stock_movements", "inventory.stock_levels"],
    "Sortie de stock exceptionnelle avec motif obligatoire",
    obj({
      declaration_id: id,
      movement_type: z.enum(["breakage", "loss", "damage", "internal_use", "donation", "sample"]),
      lines: list(obj({ movement_id: id, product_id: id, packaging_id: id.nullable(), qty_milli: qty })).min(1),
      reason: textPlus,
      photo_attachment_id: id.nullable(),
      approval,
    })),
  entry("inventory.stock_status.changed", "both", ["inventory.stock_movements", "inventory.stock_levels"],
    "Passage de stock d’un statut à un autre",
    obj({ group_id: id, product_id: id, qty_milli: qty, from_status: stockStatus, to_status: stockStatus, reason: textPlus })),
  entry("inventory.count.recorded", "register", ["inventory.inventory_counts"],
    "Ligne de comptage d’inventaire, saisie hors ligne",
    obj({
      count_id: id,
      session_id: id,
      product_id: id,
      packaging_id: id.nullable(),
      counted_qty_milli: qty,
      input_mode: z.enum(["unit", "packaging", "roll", "weight"]),
      raw_input: z.record(z.string(), safeInt).nullable(),
      merge_mode: z.enum(["add", "replace"]),
      zone: text.nullable(),
      is_recount: z.boolean(),
    })),
  entry("inventory.unknown_barcode.recorded", "register", ["inventory.unknown_barcodes"],
    "Code-barres inconnu scanné pendant un comptage",
    obj({
      unknown_barcode_id: id,
      session_id: id.nullable(),
      code: textPlus,
      photo_attachment_id: id.nullable(),
      counted_qty_milli: qty.nullable(),
      note: text.nullable(),
    })),
  entry("inventory.discrepancy.reported", "register", ["inventory.discrepancy_reports"],
    "Écart de stock signalé depuis la caisse",
    obj({ report_id: id, product_id: id, note: text.nullable() })),
  entry("inventory.session.validated", "server",
    ["inventory.inventory_results", "inventory.stock_movements", "inventory.stock_levels", "inventory.product_count_status"],
    "Validation d’une session de comptage par un responsable",
    obj({
      session_id: id,
      results: list(
        obj({
          result_id: id,
          product_id: id,
          counted_qty_milli: qty,
          counted_at: datetime,
          theoretical_at_count_milli: qty,
          variance_milli: qty,
          variance_value_cents: cents,
          recount_qty_milli: qty.nullable(),
          reason: z.enum(EXIT_REASONS).nullable(),
          adjustment_movement_id: id.nullable(),
        }),
      ),
    })),
  entry("inventory.transfer.shipped", "both",
    ["inventory.transfers", "inventory.transfer_lines", "inventory.stock_movements", "inventory.stock_levels"],
    "Transfert expédié, en transit jusqu’à sa réception",
    obj({
      transfer_id: id,
      number: text,
      from_store_id: id,
      to_store_id: id,
      note: text.nullable(),
      lines: list(obj({ id, product_id: id, packaging_id: id.nullable(), qty_shipped_milli: qty })).min(1),
    })),
  entry("inventory.transfer.received", "both",
    ["inventory.transfer_receipts", "inventory.transfer_receipt_lines", "inventory.stock_movements", "inventory.stock_levels"],
    "Réception d’un transfert, écarts justifiés",
    obj({
      receipt_id: id,
      transfer_id: id,
      lines: list(obj({ id, transfer_line_id: id, qty_received_milli: qty, variance_reason: text.nullable() })),
    })),
  entry("purchasing.invoice.validated", "server",
    ["purchasing.supplier_invoices", "purchasing.supplier_invoice_lines", "purchasing.supplier_invoice_charges",
      "inventory.stock_movements", "inventory.stock_levels", "inventory.product_valuation",
      "purchasing.supplier_ledger_entries", "purchasing.supplier_balances", "pricing.price_proposals"],
    "Facture fournisseur validée avec réception, coût moyen et dette",
    obj({
      invoice_id: id,
      supplier_id: id,
      supplier_invoice_number: textPlus,
      revision: intMin(1),
      replaces_invoice_id: id.nullable(),
      invoice_date: date,
      due_date: date.nullable(),
      payment_method: paymentMethod.nullable(),
      tax_regime: taxRegime,
      control_total_ttc_cents: cents,
      totals: obj({
        total_ht_cents: cents,
        total_tax_cents: cents,
        global_discount_cents: cents,
        charges_cents: cents,
        stamp_duty_cents: cents,
        total_ttc_cents: cents,
      }),
      goods_receipt_id: id.nullable(),
      attachment_id: id.nullable(),
      entered_by: id,
      lines: list(
        obj({
          id,
          line_no: intMin(1),
          product_id: id,
          packaging_id: id.nullable(),
          supplier_ref: text.nullable(),
          purchase_qty_milli: qty,
          sale_unit_qty_milli: qty,
          unit_price_ht_e4: e4,
          discount_bp: bp,
          vat_rate_bp: bp,
          line_ht_cents: cents,
          line_tax_cents: cents,
          allocated_charges_cents: cents,
          allocated_discount_cents: cents,
          landed_unit_cost_e4: e4,
        }),
      ).min(1),
      charges: list(
        obj({
          id,
          charge_kind: z.enum(["transport", "handling", "other"]),
          amount_cents: cents,
          allocation_basis: z.enum(["value", "weight"]),
        }),
      ),
    })),
  entry("purchasing.invoice.cancelled", "server",
    ["purchasing.supplier_invoice_cancellations", "purchasing.supplier_ledger_entries", "inventory.stock_movements"],
    "Annulation tracée d’une facture fournisseur avant sa révision",
    obj({ cancellation_id: id, invoice_id: id, reason: textPlus, approval })),
  entry("purchasing.goods.received", "both",
    ["purchasing.goods_receipts", "purchasing.goods_receipt_lines", "inventory.stock_movements", "inventory.stock_levels"],
    "Réception de marchandises, éventuellement à l’aveugle",
    obj({
      receipt_id: id,
      supplier_id: id,
      order_id: id.nullable(),
      supplier_delivery_ref: text.nullable(),
      blind: z.boolean(),
      lines: list(
        obj({ id, order_line_id: id.nullable(), product_id: id, packaging_id: id.nullable(), qty_received_milli: qty }),
      ).min(1),
    })),
  entry("purchasing.payment.recorded", "server",
    ["purchasing.supplier_payments", "purchasing.supplier_ledger_entries", "purchasing.supplier_balances", "treasury.cheques"],
    "Règlement d’un fournisseur",
    obj({
      payment_id: id,
      supplier_id: id,
      method: paymentMethodNoCredit,
      amount_cents: cents,
      paid_on: date,
      cheque: chequeDetails.nullable(),
      reference: text.nullable(),
    })),
  entry("purchasing.return.recorded", "server",
    ["purchasing.supplier_returns", "purchasing.supplier_return_lines", "inventory.stock_movements"],
    "Retour de marchandises à un fournisseur",
    obj({
      return_id: id,
      supplier_id: id,
      invoice_id: id.nullable(),
      reason: textPlus,
      lines: list(obj({ id, product_id: id, qty_milli: qty })).min(1),
    })),
  entry("purchasing.credit_note.recorded", "server",
    ["purchasing.supplier_credit_notes", "purchasing.supplier_ledger_entries", "purchasing.supplier_balances"],
    "Avoir fournisseur reçu",
    obj({
      credit_note_id: id,
      supplier_id: id,
      supplier_credit_number: textPlus,
      invoice_id: id.nullable(),
      return_id: id.nullable(),
      total_ht_cents: cents,
      total_tax_cents: cents,
      total_ttc_cents: cents,
    })),
  entry("identity.delegation.granted", "both", ["iam.delegations", "audit.audit_events"],
    "Délégation temporaire de droits",
    obj({ delegation_id: id, granted_by: id, granted_to: id, role_id: id, starts_at: datetime, expires_at: datetime })),
  entry("audit.event.recorded", "both", ["audit.audit_events"],
    "Entrée d’audit générique",
    obj({
      audit_id: id,
      action: z.string().regex(/^[a-z_]+\.[a-z_]+$/),
      subject_type: text,
      subject_id: id.nullable(),
      before: jsonObject.nullable(),
      after: jsonObject.nullable(),
      reason: text.nullable(),
      method: z.enum(["pin", "remote", "delegation", "password", "totp", "system"]).nullable(),
      approver_user_id: id.nullable(),
    })),
  entry("tenancy.tenant.provisioned", "server", [], "Locataire prêt à vendre",
    obj({ tenant_id: id, store_id: id, owner_user_id: id, profile: text })),
  entry("tenancy.tenant.suspended", "server", [], "Locataire suspendu", obj({ tenant_id: id, reason: text })),
  entry("tenancy.tenant.reactivated", "server", [], "Suspension levée", obj({ tenant_id: id, reason: text })),
  entry("tenancy.onboarding.step_completed", "server", ["tenancy.onboarding_steps"], "Étape de mise en route terminée",
    obj({ step_id: id, step: text, store_id: id.nullable() })),
  entry("devices.register.enrolled", "server", [], "Caisse enrôlée",
    obj({ register_id: id, store_id: id, replaces_register_id: id.nullable() })),
  entry("devices.register.incident_detected", "server", ["devices.register_incidents"],
    "Incident détecté sur une caisse, alerte au propriétaire",
    obj({
      incident_id: id,
      subject_register_id: id,
      incident_type: z.enum([
        "clone_suspected",
        "chain_fork",
        "bad_signature",
        "clock_skew",
        "hardware_changed",
        "version_obsolete",
        "revoked_contact",
        "clock_rollback",
      ]),
      details: jsonObject,
    })),
  entry("customers.credit_limit.exceeded_offline", "server", ["audit.anomaly_alerts"],
    "Plafond de crédit dépassé par des ventes hors ligne : alerte, jamais annulation",
    obj({ customer_id: id, balance_cents: cents, limit_cents: cents, sale_ids: list(id) })),
  entry("catalog.reference.changed", "server", [],
    "Données de référence modifiées : les caisses les tirent à nouveau",
    obj({ table: text, ids: list(id), row_version: z.string().regex(/^\d+$/) })),
];

export function findEventType(type: string, version: number): EventTypeDefinition | undefined {
  return EVENT_CATALOGUE.find((e) => e.type === type && e.schemaVersion === version);
}
