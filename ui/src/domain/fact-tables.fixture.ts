/** Fact tables of the local database and their columns, in declaration order. */
export const FACT_TABLE_COLUMNS: Record<string, readonly string[]> = {
  audit_audit_events: ["tenant_id", "id", "store_id", "approver_user_id", "action", "subject_type", "subject_id", "before", "after", "reason", "method", "trace_id", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  customers_ledger_entries: ["tenant_id", "id", "customer_id", "store_id", "entry_type", "amount_cents", "due_date", "payment_method", "cheque_id", "origin_doc_type", "origin_doc_id", "reason", "approved_by", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  customers_payment_allocations: ["tenant_id", "id", "payment_entry_id", "debit_entry_id", "amount_cents", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  iam_delegations: ["tenant_id", "id", "store_id", "granted_by", "granted_to", "role_id", "starts_at", "expires_at", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  inventory_discrepancy_reports: ["tenant_id", "id", "store_id", "product_id", "note", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  inventory_inventory_counts: ["tenant_id", "id", "session_id", "product_id", "packaging_id", "counted_qty_milli", "input_mode", "raw_input", "merge_mode", "zone", "is_recount", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  inventory_stock_movements: ["tenant_id", "id", "movement_group_id", "store_id", "product_id", "packaging_id", "qty_milli", "stock_status", "movement_type", "reason", "origin_doc_type", "origin_doc_id", "approved_by", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  inventory_unknown_barcodes: ["tenant_id", "id", "store_id", "session_id", "code", "photo_key", "counted_qty_milli", "note", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_cash_session_closes: ["tenant_id", "id", "cash_session_id", "declared_cents", "declared_breakdown", "blind", "reason", "approved_by", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_cash_sessions: ["tenant_id", "id", "store_id", "cashier_user_id", "opening_float_cents", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_credit_note_lines: ["tenant_id", "id", "credit_note_id", "origin_sale_line_id", "product_id", "packaging_id", "qty_milli", "unit_price_cents", "discount_cents", "vat_rate_bp", "tax_cents", "total_ht_cents", "total_ttc_cents", "return_to_status", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_credit_notes: ["tenant_id", "id", "store_id", "cash_session_id", "origin_sale_id", "customer_id", "number", "prefix", "reason", "refund_method", "subtotal_ht_cents", "discount_cents", "tax_total_cents", "stamp_duty_cents", "total_ttc_cents", "approved_by", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_delivery_note_lines: ["tenant_id", "id", "delivery_note_id", "line_no", "product_id", "packaging_id", "qty_milli", "unit_price_cents", "discount_cents", "vat_rate_bp", "tax_cents", "total_ht_cents", "total_ttc_cents", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_delivery_notes: ["tenant_id", "id", "store_id", "number", "prefix", "customer_id", "tax_regime", "subtotal_ht_cents", "discount_cents", "tax_total_cents", "stamp_duty_cents", "total_ttc_cents", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_line_voids: ["tenant_id", "id", "store_id", "cash_session_id", "cart_id", "product_id", "qty_milli", "amount_cents", "reason", "approved_by", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_payments: ["tenant_id", "id", "sale_id", "method", "amount_cents", "tendered_cents", "change_cents", "cheque_id", "reference", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_quote_lines: ["tenant_id", "id", "quote_id", "line_no", "product_id", "packaging_id", "qty_milli", "unit_price_cents", "discount_cents", "vat_rate_bp", "tax_cents", "total_ht_cents", "total_ttc_cents", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_quote_transitions: ["tenant_id", "id", "quote_id", "transition", "sale_id", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_quotes: ["tenant_id", "id", "store_id", "number", "prefix", "customer_id", "price_list_id", "valid_until", "tax_regime", "subtotal_ht_cents", "discount_cents", "tax_total_cents", "stamp_duty_cents", "total_ttc_cents", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_sale_lines: ["tenant_id", "id", "sale_id", "line_no", "product_id", "packaging_id", "qty_milli", "unit_price_cents", "discount_cents", "vat_rate_bp", "tax_cents", "total_ht_cents", "total_ttc_cents", "price_origin", "price_list_id", "discount_bp", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_sales: ["tenant_id", "id", "store_id", "cash_session_id", "salesperson_user_id", "customer_id", "price_list_id", "quote_id", "ticket_number", "ticket_prefix", "tax_regime", "subtotal_ht_cents", "discount_cents", "tax_total_cents", "stamp_duty_cents", "total_ttc_cents", "cash_rounding_cents", "grand_total_cents", "line_count", "approved_by", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_suggestion_impressions: ["tenant_id", "id", "store_id", "cart_id", "context_product_id", "suggested_product_id", "accepted", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  sales_z_closes: ["tenant_id", "id", "store_id", "z_number", "business_date", "period_start", "period_end", "sales_count", "total_ttc_cents", "breakdown", "grand_total_cents", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  treasury_cash_movements: ["tenant_id", "id", "store_id", "cash_session_id", "direction", "kind", "amount_cents", "reason", "approved_by", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  treasury_cheque_events: ["tenant_id", "id", "cheque_id", "status", "reason", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  treasury_cheques: ["tenant_id", "id", "store_id", "direction", "customer_id", "supplier_id", "bank_name", "cheque_number", "amount_cents", "issue_date", "due_date", "event_id", "user_id", "register_id", "device_time", "event_seq"],
  treasury_drawer_openings: ["tenant_id", "id", "store_id", "cash_session_id", "reason", "event_id", "user_id", "register_id", "device_time", "event_seq"],
};

/** The tables an event may write rows into, in the journal's order. */
export const PROJECTION_TABLES = [
  "audit_audit_events", "customers_ledger_entries", "customers_payment_allocations", "iam_delegations",
  "inventory_discrepancy_reports", "inventory_inventory_counts", "inventory_stock_movements", "inventory_unknown_barcodes",
  "sales_cash_session_closes", "sales_cash_sessions", "sales_credit_note_lines", "sales_credit_notes",
  "sales_delivery_note_lines", "sales_delivery_notes", "sales_line_voids", "sales_payments", "sales_quote_lines",
  "sales_quote_transitions", "sales_quotes", "sales_sale_lines", "sales_sales", "sales_suggestion_impressions",
  "sales_z_closes", "treasury_cash_movements", "treasury_cheque_events", "treasury_cheques", "treasury_drawer_openings",
] as const;

/** Filled by the journal itself, never by a builder. */
export const CORE_FILLED_COLUMNS = ["event_id", "user_id", "register_id", "device_time", "event_seq"] as const;
