CREATE VIRTUAL TABLE IF NOT EXISTS "catalog_products_fts" USING fts5(
	product_id UNINDEXED,
	name_fr,
	name_ar,
	sku,
	dimensions,
	barcodes,
	extra_terms,
	tokenize = 'unicode61 remove_diacritics 2'
);
--> statement-breakpoint
-- Facts and the journal are append-only: every change or removal is refused.
CREATE TRIGGER IF NOT EXISTS "local_outbox_no_update" BEFORE UPDATE ON "local_outbox" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "local_outbox_no_delete" BEFORE DELETE ON "local_outbox" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "audit_audit_events_no_update" BEFORE UPDATE ON "audit_audit_events" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "audit_audit_events_no_delete" BEFORE DELETE ON "audit_audit_events" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "customers_ledger_entries_no_update" BEFORE UPDATE ON "customers_ledger_entries" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "customers_ledger_entries_no_delete" BEFORE DELETE ON "customers_ledger_entries" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "customers_payment_allocations_no_update" BEFORE UPDATE ON "customers_payment_allocations" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "customers_payment_allocations_no_delete" BEFORE DELETE ON "customers_payment_allocations" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "iam_delegations_no_update" BEFORE UPDATE ON "iam_delegations" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "iam_delegations_no_delete" BEFORE DELETE ON "iam_delegations" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "inventory_discrepancy_reports_no_update" BEFORE UPDATE ON "inventory_discrepancy_reports" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "inventory_discrepancy_reports_no_delete" BEFORE DELETE ON "inventory_discrepancy_reports" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "inventory_inventory_counts_no_update" BEFORE UPDATE ON "inventory_inventory_counts" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "inventory_inventory_counts_no_delete" BEFORE DELETE ON "inventory_inventory_counts" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "inventory_stock_movements_no_update" BEFORE UPDATE ON "inventory_stock_movements" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "inventory_stock_movements_no_delete" BEFORE DELETE ON "inventory_stock_movements" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "inventory_unknown_barcodes_no_update" BEFORE UPDATE ON "inventory_unknown_barcodes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "inventory_unknown_barcodes_no_delete" BEFORE DELETE ON "inventory_unknown_barcodes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_cash_session_closes_no_update" BEFORE UPDATE ON "sales_cash_session_closes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_cash_session_closes_no_delete" BEFORE DELETE ON "sales_cash_session_closes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_cash_sessions_no_update" BEFORE UPDATE ON "sales_cash_sessions" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_cash_sessions_no_delete" BEFORE DELETE ON "sales_cash_sessions" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_credit_note_lines_no_update" BEFORE UPDATE ON "sales_credit_note_lines" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_credit_note_lines_no_delete" BEFORE DELETE ON "sales_credit_note_lines" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_credit_notes_no_update" BEFORE UPDATE ON "sales_credit_notes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_credit_notes_no_delete" BEFORE DELETE ON "sales_credit_notes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_delivery_note_lines_no_update" BEFORE UPDATE ON "sales_delivery_note_lines" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_delivery_note_lines_no_delete" BEFORE DELETE ON "sales_delivery_note_lines" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_delivery_notes_no_update" BEFORE UPDATE ON "sales_delivery_notes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_delivery_notes_no_delete" BEFORE DELETE ON "sales_delivery_notes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_line_voids_no_update" BEFORE UPDATE ON "sales_line_voids" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_line_voids_no_delete" BEFORE DELETE ON "sales_line_voids" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_payments_no_update" BEFORE UPDATE ON "sales_payments" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_payments_no_delete" BEFORE DELETE ON "sales_payments" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_quote_lines_no_update" BEFORE UPDATE ON "sales_quote_lines" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_quote_lines_no_delete" BEFORE DELETE ON "sales_quote_lines" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_quote_transitions_no_update" BEFORE UPDATE ON "sales_quote_transitions" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_quote_transitions_no_delete" BEFORE DELETE ON "sales_quote_transitions" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_quotes_no_update" BEFORE UPDATE ON "sales_quotes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_quotes_no_delete" BEFORE DELETE ON "sales_quotes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_sale_lines_no_update" BEFORE UPDATE ON "sales_sale_lines" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_sale_lines_no_delete" BEFORE DELETE ON "sales_sale_lines" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_sales_no_update" BEFORE UPDATE ON "sales_sales" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_sales_no_delete" BEFORE DELETE ON "sales_sales" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_suggestion_impressions_no_update" BEFORE UPDATE ON "sales_suggestion_impressions" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_suggestion_impressions_no_delete" BEFORE DELETE ON "sales_suggestion_impressions" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_z_closes_no_update" BEFORE UPDATE ON "sales_z_closes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "sales_z_closes_no_delete" BEFORE DELETE ON "sales_z_closes" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "treasury_cash_movements_no_update" BEFORE UPDATE ON "treasury_cash_movements" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "treasury_cash_movements_no_delete" BEFORE DELETE ON "treasury_cash_movements" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "treasury_cheque_events_no_update" BEFORE UPDATE ON "treasury_cheque_events" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "treasury_cheque_events_no_delete" BEFORE DELETE ON "treasury_cheque_events" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "treasury_cheques_no_update" BEFORE UPDATE ON "treasury_cheques" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "treasury_cheques_no_delete" BEFORE DELETE ON "treasury_cheques" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "treasury_drawer_openings_no_update" BEFORE UPDATE ON "treasury_drawer_openings" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
--> statement-breakpoint
CREATE TRIGGER IF NOT EXISTS "treasury_drawer_openings_no_delete" BEFORE DELETE ON "treasury_drawer_openings" BEGIN SELECT RAISE(ABORT, 'FACT_IMMUTABLE'); END;
