CREATE TABLE "audit_audit_events" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text,
	"approver_user_id" text,
	"action" text NOT NULL,
	"subject_type" text NOT NULL,
	"subject_id" text,
	"before" text,
	"after" text,
	"reason" text,
	"method" text,
	"trace_id" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "audit_audit_events_subject_idx" ON "audit_audit_events" ("tenant_id", "subject_type", "subject_id");
--> statement-breakpoint
CREATE INDEX "audit_audit_events_actor_idx" ON "audit_audit_events" ("tenant_id", "user_id", "device_time");
--> statement-breakpoint
CREATE INDEX "audit_audit_events_action_idx" ON "audit_audit_events" ("tenant_id", "action", "device_time");
--> statement-breakpoint
CREATE INDEX "audit_audit_events_event_seq_idx" ON "audit_audit_events" ("event_seq");
--> statement-breakpoint
CREATE TABLE "catalog_barcodes" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"product_id" text NOT NULL,
	"packaging_id" text,
	"code" text NOT NULL,
	"symbology" text NOT NULL,
	"is_internal" integer NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE UNIQUE INDEX "catalog_barcodes_code_uq" ON "catalog_barcodes" ("tenant_id", "code");
--> statement-breakpoint
CREATE INDEX "catalog_barcodes_product_idx" ON "catalog_barcodes" ("tenant_id", "product_id");
--> statement-breakpoint
CREATE TABLE "catalog_brands" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"name" text NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE TABLE "catalog_categories" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"parent_id" text,
	"code" text,
	"name_fr" text NOT NULL,
	"name_ar" text,
	"sort_order" integer NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE TABLE "catalog_packagings" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"product_id" text NOT NULL,
	"name_fr" text NOT NULL,
	"name_ar" text,
	"qty_milli" integer NOT NULL,
	"is_default_sale" integer NOT NULL,
	"is_default_purchase" integer NOT NULL,
	"weight_mg" integer,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "catalog_packagings_product_idx" ON "catalog_packagings" ("tenant_id", "product_id");
--> statement-breakpoint
CREATE TABLE "catalog_pos_favorites" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"register_id" text,
	"product_id" text NOT NULL,
	"packaging_id" text,
	"position" integer NOT NULL,
	"color" text,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "catalog_pos_favorites_store_idx" ON "catalog_pos_favorites" ("tenant_id", "store_id");
--> statement-breakpoint
CREATE TABLE "catalog_products" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"sku" text NOT NULL,
	"name_fr" text NOT NULL,
	"name_ar" text,
	"dimensions" text,
	"search_text" text NOT NULL,
	"category_id" text,
	"brand_id" text,
	"sale_unit" text NOT NULL,
	"qty_precision" integer NOT NULL,
	"vat_rate_code" text NOT NULL,
	"unit_weight_mg" integer,
	"image_key" text,
	"min_qty_milli" integer,
	"max_qty_milli" integer,
	"is_active" integer NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE UNIQUE INDEX "catalog_products_sku_uq" ON "catalog_products" ("tenant_id", "sku");
--> statement-breakpoint
CREATE INDEX "catalog_products_category_idx" ON "catalog_products" ("tenant_id", "category_id");
--> statement-breakpoint
CREATE TABLE "customers_customer_balances_snapshot" (
	"tenant_id" text NOT NULL,
	"customer_id" text NOT NULL,
	"balance_cents" integer NOT NULL,
	"overdue_cents" integer NOT NULL,
	"oldest_open_due_date" text,
	"last_entry_at" text,
	"last_payment_at" text,
	"updated_at" text NOT NULL,
	PRIMARY KEY("tenant_id", "customer_id")
);
--> statement-breakpoint
CREATE TABLE "customers_customers" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"kind" text NOT NULL,
	"name_fr" text NOT NULL,
	"name_ar" text,
	"search_text" text NOT NULL,
	"phone" text,
	"whatsapp_opt_in" integer NOT NULL,
	"reminders_opt_in" integer NOT NULL,
	"consent_at" text,
	"price_list_id" text,
	"credit_limit_cents" integer,
	"default_due_days" integer,
	"is_active" integer NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "customers_customers_phone_idx" ON "customers_customers" ("tenant_id", "phone");
--> statement-breakpoint
CREATE TABLE "customers_ledger_entries" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"customer_id" text NOT NULL,
	"store_id" text NOT NULL,
	"entry_type" text NOT NULL,
	"amount_cents" integer NOT NULL,
	"due_date" text,
	"payment_method" text,
	"cheque_id" text,
	"origin_doc_type" text,
	"origin_doc_id" text,
	"reason" text,
	"approved_by" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "customers_ledger_entries_customer_idx" ON "customers_ledger_entries" ("tenant_id", "customer_id", "device_time");
--> statement-breakpoint
CREATE INDEX "customers_ledger_entries_event_seq_idx" ON "customers_ledger_entries" ("event_seq");
--> statement-breakpoint
CREATE TABLE "customers_payment_allocations" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"payment_entry_id" text NOT NULL,
	"debit_entry_id" text NOT NULL,
	"amount_cents" integer NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "customers_payment_allocations_event_seq_idx" ON "customers_payment_allocations" ("event_seq");
--> statement-breakpoint
CREATE TABLE "devices_registers" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"name" text NOT NULL,
	"status" text NOT NULL,
	"status_reason" text,
	"public_key" text,
	"enrolled_at" text,
	"enrolled_by" text,
	"ticket_prefix" text NOT NULL,
	"update_channel" text NOT NULL,
	"replaces_register_id" text,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "devices_registers_store_idx" ON "devices_registers" ("tenant_id", "store_id");
--> statement-breakpoint
CREATE UNIQUE INDEX "devices_registers_ticket_prefix_uq" ON "devices_registers" ("tenant_id", "ticket_prefix");
--> statement-breakpoint
CREATE TABLE "iam_assignments" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"user_id" text NOT NULL,
	"role_id" text NOT NULL,
	"store_id" text,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "iam_assignments_user_idx" ON "iam_assignments" ("tenant_id", "user_id");
--> statement-breakpoint
CREATE TABLE "iam_delegations" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"granted_by" text NOT NULL,
	"granted_to" text NOT NULL,
	"role_id" text NOT NULL,
	"starts_at" text NOT NULL,
	"expires_at" text NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "iam_delegations_grantee_idx" ON "iam_delegations" ("tenant_id", "granted_to", "expires_at");
--> statement-breakpoint
CREATE INDEX "iam_delegations_event_seq_idx" ON "iam_delegations" ("event_seq");
--> statement-breakpoint
CREATE TABLE "iam_role_limits" (
	"tenant_id" text NOT NULL,
	"role_id" text NOT NULL,
	"limit_key" text NOT NULL,
	"value" integer NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "role_id", "limit_key")
);
--> statement-breakpoint
CREATE TABLE "iam_role_permissions" (
	"tenant_id" text NOT NULL,
	"role_id" text NOT NULL,
	"subject" text NOT NULL,
	"action" text NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "role_id", "subject", "action")
);
--> statement-breakpoint
CREATE TABLE "iam_roles" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"template_code" text,
	"name_fr" text NOT NULL,
	"name_ar" text,
	"is_system" integer NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE TABLE "iam_user_limit_overrides" (
	"tenant_id" text NOT NULL,
	"user_id" text NOT NULL,
	"limit_key" text NOT NULL,
	"value" integer NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "user_id", "limit_key")
);
--> statement-breakpoint
CREATE TABLE "iam_users" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"display_name" text NOT NULL,
	"pin_hash" text,
	"pin_updated_at" text,
	"is_owner" integer NOT NULL,
	"locale" text NOT NULL,
	"status" text NOT NULL,
	"allowed_hours" text,
	"avatar_color" text,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE TABLE "inventory_discrepancy_reports" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"product_id" text NOT NULL,
	"note" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "inventory_discrepancy_reports_store_idx" ON "inventory_discrepancy_reports" ("tenant_id", "store_id", "device_time");
--> statement-breakpoint
CREATE INDEX "inventory_discrepancy_reports_event_seq_idx" ON "inventory_discrepancy_reports" ("event_seq");
--> statement-breakpoint
CREATE TABLE "inventory_inventory_counts" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"session_id" text NOT NULL,
	"product_id" text NOT NULL,
	"packaging_id" text,
	"counted_qty_milli" integer NOT NULL,
	"input_mode" text NOT NULL,
	"raw_input" text,
	"merge_mode" text NOT NULL,
	"zone" text,
	"is_recount" integer NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "inventory_inventory_counts_session_idx" ON "inventory_inventory_counts" ("tenant_id", "session_id", "product_id");
--> statement-breakpoint
CREATE INDEX "inventory_inventory_counts_event_seq_idx" ON "inventory_inventory_counts" ("event_seq");
--> statement-breakpoint
CREATE TABLE "inventory_inventory_session_items" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"session_id" text NOT NULL,
	"product_id" text NOT NULL,
	"priority_reason" text NOT NULL,
	"detail" text,
	"zone" text,
	"recount_requested" integer NOT NULL,
	"recount_assigned_to" text,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "inventory_inventory_session_items_session_idx" ON "inventory_inventory_session_items" ("tenant_id", "session_id");
--> statement-breakpoint
CREATE TABLE "inventory_inventory_sessions" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"session_type" text NOT NULL,
	"scope" text,
	"status" text NOT NULL,
	"blind" integer NOT NULL,
	"created_by" text NOT NULL,
	"validated_by" text,
	"validated_at" text,
	"cancelled_at" text,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "inventory_inventory_sessions_store_idx" ON "inventory_inventory_sessions" ("tenant_id", "store_id", "status");
--> statement-breakpoint
CREATE TABLE "inventory_locations" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"code" text NOT NULL,
	"label" text,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE UNIQUE INDEX "inventory_locations_code_uq" ON "inventory_locations" ("tenant_id", "store_id", "code");
--> statement-breakpoint
CREATE TABLE "inventory_stock_levels_snapshot" (
	"tenant_id" text NOT NULL,
	"store_id" text NOT NULL,
	"product_id" text NOT NULL,
	"stock_status" text NOT NULL,
	"qty_milli" integer NOT NULL,
	"last_movement_at" text,
	"updated_at" text NOT NULL,
	PRIMARY KEY("tenant_id", "store_id", "product_id", "stock_status")
);
--> statement-breakpoint
CREATE TABLE "inventory_stock_movements" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"movement_group_id" text NOT NULL,
	"store_id" text NOT NULL,
	"product_id" text NOT NULL,
	"packaging_id" text,
	"qty_milli" integer NOT NULL,
	"stock_status" text NOT NULL,
	"movement_type" text NOT NULL,
	"reason" text,
	"origin_doc_type" text NOT NULL,
	"origin_doc_id" text NOT NULL,
	"approved_by" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "inventory_stock_movements_product_idx" ON "inventory_stock_movements" ("tenant_id", "store_id", "product_id", "device_time");
--> statement-breakpoint
CREATE INDEX "inventory_stock_movements_origin_idx" ON "inventory_stock_movements" ("tenant_id", "origin_doc_type", "origin_doc_id");
--> statement-breakpoint
CREATE INDEX "inventory_stock_movements_type_idx" ON "inventory_stock_movements" ("tenant_id", "store_id", "movement_type", "device_time");
--> statement-breakpoint
CREATE INDEX "inventory_stock_movements_event_seq_idx" ON "inventory_stock_movements" ("event_seq");
--> statement-breakpoint
CREATE TABLE "inventory_store_product_settings" (
	"tenant_id" text NOT NULL,
	"store_id" text NOT NULL,
	"product_id" text NOT NULL,
	"min_qty_milli" integer,
	"max_qty_milli" integer,
	"location_id" text,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "store_id", "product_id")
);
--> statement-breakpoint
CREATE TABLE "inventory_unknown_barcodes" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"session_id" text,
	"code" text NOT NULL,
	"photo_key" text,
	"counted_qty_milli" integer,
	"note" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "inventory_unknown_barcodes_code_idx" ON "inventory_unknown_barcodes" ("tenant_id", "code");
--> statement-breakpoint
CREATE INDEX "inventory_unknown_barcodes_event_seq_idx" ON "inventory_unknown_barcodes" ("event_seq");
--> statement-breakpoint
CREATE TABLE "pricing_price_lists" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"code" text NOT NULL,
	"name_fr" text NOT NULL,
	"name_ar" text,
	"is_default" integer NOT NULL,
	"sort_order" integer NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE TABLE "pricing_sale_prices" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"product_id" text NOT NULL,
	"packaging_id" text,
	"price_list_id" text NOT NULL,
	"customer_id" text,
	"store_id" text,
	"price_cents" integer NOT NULL,
	"effective_from" text NOT NULL,
	"origin" text NOT NULL,
	"bulk_operation_id" text,
	"created_by" text,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "pricing_sale_prices_lookup_idx" ON "pricing_sale_prices" ("tenant_id", "product_id", "price_list_id", "effective_from");
--> statement-breakpoint
CREATE TABLE "sales_cash_session_closes" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"cash_session_id" text NOT NULL,
	"declared_cents" integer NOT NULL,
	"declared_breakdown" text,
	"blind" integer NOT NULL,
	"reason" text,
	"approved_by" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE UNIQUE INDEX "sales_cash_session_closes_session_uq" ON "sales_cash_session_closes" ("tenant_id", "cash_session_id");
--> statement-breakpoint
CREATE INDEX "sales_cash_session_closes_event_seq_idx" ON "sales_cash_session_closes" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_cash_sessions" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"cashier_user_id" text NOT NULL,
	"opening_float_cents" integer NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "sales_cash_sessions_register_idx" ON "sales_cash_sessions" ("tenant_id", "register_id", "device_time");
--> statement-breakpoint
CREATE INDEX "sales_cash_sessions_event_seq_idx" ON "sales_cash_sessions" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_credit_note_lines" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"credit_note_id" text NOT NULL,
	"origin_sale_line_id" text,
	"product_id" text NOT NULL,
	"packaging_id" text,
	"qty_milli" integer NOT NULL,
	"unit_price_cents" integer NOT NULL,
	"discount_cents" integer NOT NULL,
	"vat_rate_bp" integer NOT NULL,
	"tax_cents" integer NOT NULL,
	"total_ht_cents" integer NOT NULL,
	"total_ttc_cents" integer NOT NULL,
	"return_to_status" text NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "sales_credit_note_lines_note_idx" ON "sales_credit_note_lines" ("tenant_id", "credit_note_id");
--> statement-breakpoint
CREATE INDEX "sales_credit_note_lines_event_seq_idx" ON "sales_credit_note_lines" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_credit_notes" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"cash_session_id" text,
	"origin_sale_id" text,
	"customer_id" text,
	"number" integer NOT NULL,
	"prefix" text NOT NULL,
	"reason" text NOT NULL,
	"refund_method" text NOT NULL,
	"subtotal_ht_cents" integer NOT NULL,
	"discount_cents" integer NOT NULL,
	"tax_total_cents" integer NOT NULL,
	"stamp_duty_cents" integer NOT NULL,
	"total_ttc_cents" integer NOT NULL,
	"approved_by" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE UNIQUE INDEX "sales_credit_notes_number_uq" ON "sales_credit_notes" ("tenant_id", "register_id", "prefix", "number");
--> statement-breakpoint
CREATE INDEX "sales_credit_notes_origin_idx" ON "sales_credit_notes" ("tenant_id", "origin_sale_id");
--> statement-breakpoint
CREATE INDEX "sales_credit_notes_event_seq_idx" ON "sales_credit_notes" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_delivery_note_lines" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"delivery_note_id" text NOT NULL,
	"line_no" integer NOT NULL,
	"product_id" text NOT NULL,
	"packaging_id" text,
	"qty_milli" integer NOT NULL,
	"unit_price_cents" integer NOT NULL,
	"discount_cents" integer NOT NULL,
	"vat_rate_bp" integer NOT NULL,
	"tax_cents" integer NOT NULL,
	"total_ht_cents" integer NOT NULL,
	"total_ttc_cents" integer NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "sales_delivery_note_lines_event_seq_idx" ON "sales_delivery_note_lines" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_delivery_notes" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"number" integer NOT NULL,
	"prefix" text NOT NULL,
	"customer_id" text NOT NULL,
	"tax_regime" text NOT NULL,
	"subtotal_ht_cents" integer NOT NULL,
	"discount_cents" integer NOT NULL,
	"tax_total_cents" integer NOT NULL,
	"stamp_duty_cents" integer NOT NULL,
	"total_ttc_cents" integer NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE UNIQUE INDEX "sales_delivery_notes_number_uq" ON "sales_delivery_notes" ("tenant_id", "store_id", "prefix", "number");
--> statement-breakpoint
CREATE INDEX "sales_delivery_notes_customer_idx" ON "sales_delivery_notes" ("tenant_id", "customer_id", "device_time");
--> statement-breakpoint
CREATE INDEX "sales_delivery_notes_event_seq_idx" ON "sales_delivery_notes" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_line_voids" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"cash_session_id" text,
	"cart_id" text NOT NULL,
	"product_id" text NOT NULL,
	"qty_milli" integer NOT NULL,
	"amount_cents" integer NOT NULL,
	"reason" text,
	"approved_by" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "sales_line_voids_user_idx" ON "sales_line_voids" ("tenant_id", "user_id", "device_time");
--> statement-breakpoint
CREATE INDEX "sales_line_voids_event_seq_idx" ON "sales_line_voids" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_payments" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"sale_id" text NOT NULL,
	"method" text NOT NULL,
	"amount_cents" integer NOT NULL,
	"tendered_cents" integer,
	"change_cents" integer,
	"cheque_id" text,
	"reference" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "sales_payments_sale_idx" ON "sales_payments" ("tenant_id", "sale_id");
--> statement-breakpoint
CREATE INDEX "sales_payments_event_seq_idx" ON "sales_payments" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_quote_lines" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"quote_id" text NOT NULL,
	"line_no" integer NOT NULL,
	"product_id" text NOT NULL,
	"packaging_id" text,
	"qty_milli" integer NOT NULL,
	"unit_price_cents" integer NOT NULL,
	"discount_cents" integer NOT NULL,
	"vat_rate_bp" integer NOT NULL,
	"tax_cents" integer NOT NULL,
	"total_ht_cents" integer NOT NULL,
	"total_ttc_cents" integer NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "sales_quote_lines_event_seq_idx" ON "sales_quote_lines" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_quote_transitions" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"quote_id" text NOT NULL,
	"transition" text NOT NULL,
	"sale_id" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "sales_quote_transitions_quote_idx" ON "sales_quote_transitions" ("tenant_id", "quote_id");
--> statement-breakpoint
CREATE INDEX "sales_quote_transitions_event_seq_idx" ON "sales_quote_transitions" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_quotes" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"number" integer NOT NULL,
	"prefix" text NOT NULL,
	"customer_id" text,
	"price_list_id" text,
	"valid_until" text,
	"tax_regime" text NOT NULL,
	"subtotal_ht_cents" integer NOT NULL,
	"discount_cents" integer NOT NULL,
	"tax_total_cents" integer NOT NULL,
	"stamp_duty_cents" integer NOT NULL,
	"total_ttc_cents" integer NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE UNIQUE INDEX "sales_quotes_number_uq" ON "sales_quotes" ("tenant_id", "store_id", "prefix", "number");
--> statement-breakpoint
CREATE INDEX "sales_quotes_event_seq_idx" ON "sales_quotes" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_sale_lines" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"sale_id" text NOT NULL,
	"line_no" integer NOT NULL,
	"product_id" text NOT NULL,
	"packaging_id" text,
	"qty_milli" integer NOT NULL,
	"unit_price_cents" integer NOT NULL,
	"discount_cents" integer NOT NULL,
	"vat_rate_bp" integer NOT NULL,
	"tax_cents" integer NOT NULL,
	"total_ht_cents" integer NOT NULL,
	"total_ttc_cents" integer NOT NULL,
	"price_origin" text NOT NULL,
	"price_list_id" text,
	"discount_bp" integer,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "sales_sale_lines_sale_idx" ON "sales_sale_lines" ("tenant_id", "sale_id");
--> statement-breakpoint
CREATE INDEX "sales_sale_lines_product_idx" ON "sales_sale_lines" ("tenant_id", "product_id", "device_time");
--> statement-breakpoint
CREATE INDEX "sales_sale_lines_event_seq_idx" ON "sales_sale_lines" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_sales" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"cash_session_id" text NOT NULL,
	"salesperson_user_id" text,
	"customer_id" text,
	"price_list_id" text,
	"quote_id" text,
	"ticket_number" integer NOT NULL,
	"ticket_prefix" text NOT NULL,
	"tax_regime" text NOT NULL,
	"subtotal_ht_cents" integer NOT NULL,
	"discount_cents" integer NOT NULL,
	"tax_total_cents" integer NOT NULL,
	"stamp_duty_cents" integer NOT NULL,
	"total_ttc_cents" integer NOT NULL,
	"cash_rounding_cents" integer NOT NULL,
	"grand_total_cents" integer NOT NULL,
	"line_count" integer NOT NULL,
	"approved_by" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE UNIQUE INDEX "sales_sales_ticket_uq" ON "sales_sales" ("tenant_id", "register_id", "ticket_number");
--> statement-breakpoint
CREATE INDEX "sales_sales_store_time_idx" ON "sales_sales" ("tenant_id", "store_id", "device_time");
--> statement-breakpoint
CREATE INDEX "sales_sales_customer_idx" ON "sales_sales" ("tenant_id", "customer_id");
--> statement-breakpoint
CREATE INDEX "sales_sales_session_idx" ON "sales_sales" ("tenant_id", "cash_session_id");
--> statement-breakpoint
CREATE INDEX "sales_sales_event_seq_idx" ON "sales_sales" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_suggestion_impressions" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"cart_id" text NOT NULL,
	"context_product_id" text,
	"suggested_product_id" text NOT NULL,
	"accepted" integer NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "sales_suggestion_impressions_store_idx" ON "sales_suggestion_impressions" ("tenant_id", "store_id", "device_time");
--> statement-breakpoint
CREATE INDEX "sales_suggestion_impressions_event_seq_idx" ON "sales_suggestion_impressions" ("event_seq");
--> statement-breakpoint
CREATE TABLE "sales_z_closes" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"z_number" integer NOT NULL,
	"business_date" text NOT NULL,
	"period_start" text NOT NULL,
	"period_end" text NOT NULL,
	"sales_count" integer NOT NULL,
	"total_ttc_cents" integer NOT NULL,
	"breakdown" text NOT NULL,
	"grand_total_cents" integer NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE UNIQUE INDEX "sales_z_closes_number_uq" ON "sales_z_closes" ("tenant_id", "register_id", "z_number");
--> statement-breakpoint
CREATE INDEX "sales_z_closes_date_idx" ON "sales_z_closes" ("tenant_id", "store_id", "business_date");
--> statement-breakpoint
CREATE INDEX "sales_z_closes_event_seq_idx" ON "sales_z_closes" ("event_seq");
--> statement-breakpoint
CREATE TABLE "settings_setting_values" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"key" text NOT NULL,
	"level" text NOT NULL,
	"scope_id" text,
	"value" text,
	"is_reset" integer NOT NULL,
	"effective_from" text,
	"reason" text,
	"actor_kind" text NOT NULL,
	"created_by" text,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "settings_setting_values_lookup_idx" ON "settings_setting_values" ("tenant_id", "key", "level", "scope_id", "effective_from");
--> statement-breakpoint
CREATE TABLE "tenancy_stores" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"code" text NOT NULL,
	"store_type" text NOT NULL,
	"name_fr" text NOT NULL,
	"name_ar" text,
	"parent_store_id" text,
	"timezone" text NOT NULL,
	"is_active" integer NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE UNIQUE INDEX "tenancy_stores_code_uq" ON "tenancy_stores" ("tenant_id", "code");
--> statement-breakpoint
CREATE TABLE "tenancy_tenants" (
	"tenant_id" text NOT NULL,
	"slug" text NOT NULL,
	"display_name" text NOT NULL,
	"status" text NOT NULL,
	"default_locale" text NOT NULL,
	"row_version" integer NOT NULL,
	"created_at" text NOT NULL,
	"updated_at" text NOT NULL,
	"deleted_at" text,
	PRIMARY KEY("tenant_id")
);
--> statement-breakpoint
CREATE UNIQUE INDEX "tenancy_tenants_slug_uq" ON "tenancy_tenants" ("slug");
--> statement-breakpoint
CREATE TABLE "treasury_cash_movements" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"cash_session_id" text,
	"direction" text NOT NULL,
	"kind" text NOT NULL,
	"amount_cents" integer NOT NULL,
	"reason" text NOT NULL,
	"approved_by" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "treasury_cash_movements_session_idx" ON "treasury_cash_movements" ("tenant_id", "cash_session_id");
--> statement-breakpoint
CREATE INDEX "treasury_cash_movements_event_seq_idx" ON "treasury_cash_movements" ("event_seq");
--> statement-breakpoint
CREATE TABLE "treasury_cheque_events" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"cheque_id" text NOT NULL,
	"status" text NOT NULL,
	"reason" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "treasury_cheque_events_cheque_idx" ON "treasury_cheque_events" ("tenant_id", "cheque_id");
--> statement-breakpoint
CREATE INDEX "treasury_cheque_events_event_seq_idx" ON "treasury_cheque_events" ("event_seq");
--> statement-breakpoint
CREATE TABLE "treasury_cheques" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"direction" text NOT NULL,
	"customer_id" text,
	"supplier_id" text,
	"bank_name" text NOT NULL,
	"cheque_number" text NOT NULL,
	"amount_cents" integer NOT NULL,
	"issue_date" text,
	"due_date" text NOT NULL,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "treasury_cheques_due_idx" ON "treasury_cheques" ("tenant_id", "direction", "due_date");
--> statement-breakpoint
CREATE INDEX "treasury_cheques_event_seq_idx" ON "treasury_cheques" ("event_seq");
--> statement-breakpoint
CREATE TABLE "treasury_drawer_openings" (
	"tenant_id" text NOT NULL,
	"id" text NOT NULL,
	"store_id" text NOT NULL,
	"cash_session_id" text,
	"reason" text,
	"event_id" text NOT NULL,
	"user_id" text,
	"register_id" text,
	"device_time" text NOT NULL,
	"event_seq" integer NOT NULL,
	PRIMARY KEY("tenant_id", "id")
);
--> statement-breakpoint
CREATE INDEX "treasury_drawer_openings_user_idx" ON "treasury_drawer_openings" ("tenant_id", "user_id", "device_time");
--> statement-breakpoint
CREATE INDEX "treasury_drawer_openings_event_seq_idx" ON "treasury_drawer_openings" ("event_seq");
--> statement-breakpoint
CREATE TABLE "local_outbox" (
	"seq" integer PRIMARY KEY NOT NULL,
	"event_id" text NOT NULL,
	"type" text NOT NULL,
	"schema_version" integer NOT NULL,
	"user_id" text,
	"device_time" text NOT NULL,
	"envelope" text NOT NULL,
	"prev_hash" text NOT NULL,
	"hash" text NOT NULL,
	"signature" text NOT NULL,
	CONSTRAINT "local_outbox_seq_ck" CHECK ("seq" >= 1)
);
--> statement-breakpoint
CREATE UNIQUE INDEX "local_outbox_event_id_unique" ON "local_outbox" ("event_id");
--> statement-breakpoint
CREATE INDEX "local_outbox_type_idx" ON "local_outbox" ("type");
--> statement-breakpoint
CREATE TABLE "local_pending_carts" (
	"cart_id" text PRIMARY KEY NOT NULL,
	"slot" text NOT NULL,
	"cashier_user_id" text,
	"data" text NOT NULL,
	"updated_at" text NOT NULL
);
--> statement-breakpoint
CREATE TABLE "local_sync_state" (
	"key" text PRIMARY KEY NOT NULL,
	"value" text NOT NULL,
	"updated_at" text NOT NULL
);
