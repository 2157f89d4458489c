// The demonstration shop the simulated back end starts with: its register, three users, six products sold by the
// piece, metre, kilogram, litre and square metre, and the reference rows they need.
import type { Identity, Row } from "./types";

/** The hash the simulation gives every event, its register's genesis included. */
export const ZERO_HASH = "0".repeat(64);

const TENANT = "01900000-0000-7000-8000-000000000001";
const STORE = "01900000-0000-7000-8000-000000000002";
export const REGISTER = "01900000-0000-7000-8000-000000000003";
const PRICE_LIST = "01900000-0000-7000-8000-000000000004";
const MANAGER_ROLE = "01900000-0000-7000-8000-000000000005";
const CASHIER_ROLE = "01900000-0000-7000-8000-000000000006";
const uid = (n: number) => `01900000-0000-7000-8000-0000000001${String(n).padStart(2, "0")}`;

export const IDENTITY: Identity = {
  tenant_id: TENANT,
  store_id: STORE,
  register_id: REGISTER,
  register_name: "Caisse démo",
  ticket_prefix: "DEMO",
  public_key_b64: "",
  genesis_hash: ZERO_HASH,
  server_keys: [],
  api_base_url: "https://serveur.simulation.invalid",
  enrolled_at: "2026-01-05T08:00:00.000Z",
};

export const USERS = [
  { id: uid(1), display_name: "Amina Belkacem", pin: "1234", role: MANAGER_ROLE, locale: "fr" },
  { id: uid(2), display_name: "Karim Haddad", pin: "0000", role: CASHIER_ROLE, locale: "fr" },
  { id: uid(3), display_name: "Yasmine Saadi", pin: "1111", role: CASHIER_ROLE, locale: "ar" },
];

const PRODUCTS = [
  { n: 11, sku: "VIS-4x40", fr: "Vis à bois 4×40", ar: "برغي خشب 4×40", unit: "piece", precision: 0, code: "6130000000015", price: 1500 },
  { n: 12, sku: "CAB-2.5", fr: "Câble électrique 2,5 mm²", ar: "كابل كهربائي 2,5 مم²", unit: "m", precision: 2, code: "6130000000022", price: 9500 },
  { n: 13, sku: "CIM-42", fr: "Ciment gris", ar: "إسمنت رمادي", unit: "kg", precision: 3, code: "6130000000039", price: 2800 },
  { n: 14, sku: "PEI-BL", fr: "Peinture blanche", ar: "طلاء أبيض", unit: "l", precision: 1, code: "6130000000046", price: 65000 },
  { n: 15, sku: "CAR-30", fr: "Carrelage 30×30", ar: "بلاط 30×30", unit: "m2", precision: 2, code: "6130000000053", price: 120000 },
  { n: 16, sku: "AMP-LED", fr: "Ampoule LED 9 W", ar: "مصباح LED 9 واط", unit: "piece", precision: 0, code: "6130000000060", price: 35000 },
];
const BOX = { id: uid(40), product: uid(11), code: "6130000000169", qty: 100_000, price: 120_000 };

const stamp = { row_version: 1, created_at: "2026-01-05T08:00:00.000Z", updated_at: "2026-01-05T08:00:00.000Z", deleted_at: null };

export function demoTables(): Record<string, Row[]> {
  const t = (rows: Row[]) => rows.map((r) => ({ tenant_id: TENANT, ...r }));
  const permissions = (role: string, pairs: Array<[string, string]>) =>
    pairs.map(([subject, action]) => ({ role_id: role, subject, action, ...stamp }));
  const limits = (role: string, values: Record<string, number | null>) =>
    Object.entries(values).map(([limit_key, value]) => ({ role_id: role, limit_key, value, ...stamp }));
  return {
    tenancy_stores: t([{ id: STORE, code: "S1", store_type: "shop", name_fr: "Quincaillerie du Centre", name_ar: "خردوات الوسط", parent_store_id: null, timezone: "Africa/Algiers", is_active: true, ...stamp }]),
    iam_users: t(USERS.map((u) => ({ id: u.id, display_name: u.display_name, pin_hash: `sim:${u.pin}`, pin_updated_at: null, is_owner: false, locale: u.locale, status: "active", allowed_hours: null, avatar_color: null, ...stamp }))),
    iam_roles: t([
      { id: MANAGER_ROLE, code: "manager", name_fr: "Gérant", name_ar: "مسيّر", is_system: true, ...stamp },
      { id: CASHIER_ROLE, code: "cashier", name_fr: "Caissier", name_ar: "أمين الصندوق", is_system: true, ...stamp },
    ]),
    iam_assignments: t(USERS.map((u, i) => ({ id: uid(20 + i), user_id: u.id, role_id: u.role, store_id: null, ...stamp }))),
    iam_role_permissions: t([
      ...permissions(MANAGER_ROLE, [["all", "manage"]]),
      ...permissions(CASHIER_ROLE, [["sale", "create"], ["discount", "create"], ["credit_note", "create"], ["cash_session", "create"], ["cash_movement", "create"], ["customer_credit", "create"]]),
    ]),
    iam_role_limits: t([
      ...limits(MANAGER_ROLE, { discount_max_bp: null, price_override_max_bp: null, refund_max_cents: null, credit_grant_max_cents: null, cash_out_max_cents: null, cash_variance_tolerance_cents: null, stock_exit_value_max_cents: null }),
      ...limits(CASHIER_ROLE, { discount_max_bp: 1000, price_override_max_bp: 0, refund_max_cents: 500_000, credit_grant_max_cents: 1_000_000, cash_out_max_cents: 200_000, cash_variance_tolerance_cents: 10_000, stock_exit_value_max_cents: 0 }),
    ]),
    iam_user_limit_overrides: [],
    catalog_products: t(PRODUCTS.map((p) => ({ id: uid(p.n), sku: p.sku, name_fr: p.fr, name_ar: p.ar, dimensions: null, search_text: `${p.fr} ${p.ar} ${p.sku}`, category_id: null, brand_id: null, sale_unit: p.unit, qty_precision: p.precision, vat_rate_code: "normal", unit_weight_mg: null, image_key: null, min_qty_milli: null, max_qty_milli: null, is_active: true, ...stamp }))),
    catalog_packagings: t([{ id: BOX.id, product_id: BOX.product, name_fr: "Boîte de 100", name_ar: "علبة من 100", qty_milli: BOX.qty, is_default_sale: false, is_default_purchase: true, weight_mg: null, ...stamp }]),
    catalog_barcodes: t([
      ...PRODUCTS.map((p) => ({ id: uid(p.n + 30), product_id: uid(p.n), packaging_id: null, code: p.code, symbology: "ean13", is_internal: false, ...stamp })),
      { id: uid(50), product_id: BOX.product, packaging_id: BOX.id, code: BOX.code, symbology: "ean13", is_internal: false, ...stamp },
    ]),
    pricing_price_lists: t([{ id: PRICE_LIST, code: "PUBLIC", name_fr: "Prix public", name_ar: "السعر العام", is_default: true, sort_order: 1, ...stamp }]),
    pricing_sale_prices: t([
      ...PRODUCTS.map((p) => ({ id: uid(p.n + 50), product_id: uid(p.n), packaging_id: null, price_list_id: PRICE_LIST, customer_id: null, store_id: null, price_cents: p.price, effective_from: "2026-01-01T00:00:00.000Z", origin: "manual", bulk_operation_id: null, created_by: null, row_version: 1, created_at: stamp.created_at })),
      { id: uid(70), product_id: BOX.product, packaging_id: BOX.id, price_list_id: PRICE_LIST, customer_id: null, store_id: null, price_cents: BOX.price, effective_from: "2026-01-01T00:00:00.000Z", origin: "manual", bulk_operation_id: null, created_by: null, row_version: 1, created_at: stamp.created_at },
    ]),
    customers_customers: t([
      { id: uid(80), kind: "person", name_fr: "Entreprise Benali", name_ar: "مؤسسة بن علي", search_text: "entreprise benali", phone: "0550123456", whatsapp_opt_in: false, reminders_opt_in: false, consent_at: null, price_list_id: null, credit_limit_cents: 5_000_000, default_due_days: 30, is_active: true, ...stamp },
      { id: uid(81), kind: "person", name_fr: "Mourad Ziani", name_ar: "مراد زياني", search_text: "mourad ziani", phone: "0661987654", whatsapp_opt_in: false, reminders_opt_in: false, consent_at: null, price_list_id: null, credit_limit_cents: 1_000_000, default_due_days: 15, is_active: true, ...stamp },
    ]),
    customers_customer_balances_snapshot: t([
      { customer_id: uid(80), balance_cents: 1_250_000, overdue_cents: 0, oldest_open_due_date: null, last_entry_at: null, last_payment_at: null, updated_at: stamp.updated_at },
      { customer_id: uid(81), balance_cents: 0, overdue_cents: 0, oldest_open_due_date: null, last_entry_at: null, last_payment_at: null, updated_at: stamp.updated_at },
    ]),
    settings_setting_values: t([
      { id: uid(90), key: "company.legal_name", level: "tenant", scope_id: null, value: "SARL Quincaillerie du Centre", is_reset: false, effective_from: null, reason: null, actor_kind: "user", created_by: null, row_version: 1, created_at: stamp.created_at },
    ]),
  };
}
