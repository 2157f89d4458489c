// A back end for an ordinary browser: demonstration data kept in local storage, the journal's rules played in
// memory, so the whole interface runs without the desktop shell.
import { version } from "../../package.json";
import { now, nowIso } from "./clock";
import { PosError } from "./errors";
import * as reads from "./reads";
import type {
  Backend,
  Identity,
  JsonValue,
  PendingCart,
  PinCheck,
  ProductHit,
  RasterJob,
  Row,
  RowFilter,
  RowGroup,
  RowOptions,
  RowSource,
  SyncStatus,
  TotalsOptions,
} from "./types";

const STORAGE_KEY = "quillabrook-sim-v1";
const ZERO_HASH = "0".repeat(64);
const LOCK_MS = 30_000;

// ---------------------------------------------------------------- demonstration data

const TENANT = "01900000-0000-7000-8000-000000000001";
const STORE = "01900000-0000-7000-8000-000000000002";
const REGISTER = "01900000-0000-7000-8000-000000000003";
const PRICE_LIST = "01900000-0000-7000-8000-000000000004";
const MANAGER_ROLE = "01900000-0000-7000-8000-000000000005";
const CASHIER_ROLE = "01900000-0000-7000-8000-000000000006";
const uid = (n: number) => `01900000-0000-7000-8000-0000000001${String(n).padStart(2, "0")}`;

const IDENTITY: Identity = {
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

const USERS = [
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

function demoTables(): Record<string, Row[]> {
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

// ---------------------------------------------------------------- state

interface Journal {
  headSeq: number;
  ackedSeq: number;
  eventIds: string[];
  tables: Record<string, Row[]>;
  carts: PendingCart[];
}

interface Stored {
  enrolled: boolean;
  real: Journal;
  ui: Record<string, JsonValue>;
}

const freshJournal = (tables: Record<string, Row[]>): Journal => ({ headSeq: 0, ackedSeq: 0, eventIds: [], tables, carts: [] });

function load(): Stored {
  const fresh = new URLSearchParams(location.search).has("sim-fresh");
  const text = fresh ? null : localStorage.getItem(STORAGE_KEY);
  if (text) {
    try {
      return JSON.parse(text) as Stored;
    } catch {
      // an unreadable entry starts the demonstration again
    }
  }
  return { enrolled: !fresh, real: freshJournal(demoTables()), ui: {} };
}

const STORE_FILLED = new Set([
  "sales_sales",
  "sales_cash_sessions",
  "sales_credit_notes",
  "sales_z_closes",
  "inventory_stock_movements",
  "customers_ledger_entries",
  "treasury_drawer_openings",
  "treasury_cash_movements",
  "treasury_cheques",
  "audit_audit_events",
]);

// ---------------------------------------------------------------- the row reader on memory

/** Values compared as SQL compares stored integers: booleans are 0 and 1. */
const sqlValue = (v: unknown) => (v === true ? 1 : v === false ? 0 : (v ?? null));

function compare(a: unknown, b: unknown): number {
  const x = sqlValue(a);
  const y = sqlValue(b);
  if (x === y) return 0;
  if (x === null) return -1;
  if (y === null) return 1;
  if (typeof x === "number" && typeof y === "number") return x - y;
  if (typeof x === "number") return -1; // SQL ranks numbers before texts
  if (typeof y === "number") return 1;
  return String(x) < String(y) ? -1 : 1;
}

function matches(row: Row, filter: RowFilter, tables: Record<string, Row[]>): boolean {
  for (const [c, v] of Object.entries(filter.eq ?? {}))
    if (v === null || v === undefined ? sqlValue(row[c]) !== null : sqlValue(row[c]) === null || compare(row[c], v) !== 0)
      return false;
  for (const [c, v] of Object.entries(filter.gt ?? {})) if (sqlValue(row[c]) === null || compare(row[c], v) <= 0) return false;
  for (const [c, v] of Object.entries(filter.isNot ?? {})) if (compare(row[c], v) === 0) return false;
  if (filter.in) {
    const [c, values] = filter.in;
    if (!values.map((v) => String(sqlValue(v))).includes(String(sqlValue(row[c])))) return false;
  }
  if (filter.notExists) {
    const { table, match } = filter.notExists;
    const hit = (tables[table] ?? []).some((other) => match.every(([theirs, ours]) => compare(other[theirs], row[ours]) === 0));
    if (hit) return false;
  }
  return true;
}

/** The value tuple of `columns` as one text, or null when one is null: SQL's IN never matches a null. */
function tuple(row: Row, columns: readonly string[]): string | null {
  const values = columns.map((c) => sqlValue(row[c]));
  return values.includes(null) ? null : JSON.stringify(values);
}

function kept(tables: Record<string, Row[]>, table: string, filter: RowFilter): Array<{ row: Row; rowid: number }> {
  const within = filter.within;
  const theirs = within?.match.map(([column]) => column) ?? [];
  const ours = within?.match.map(([, column]) => column) ?? [];
  const parents = within && new Set(kept(tables, within.table, within.filter).map(({ row }) => tuple(row, theirs)));
  return (tables[table] ?? [])
    .map((row, rowid) => ({ row, rowid }))
    .filter(({ row }) => {
      if (!matches(row, filter, tables)) return false;
      if (!parents) return true;
      const key = tuple(row, ours);
      return key !== null && parents.has(key);
    });
}

function readRows(tables: Record<string, Row[]>, table: string, filter: RowFilter = {}, options: RowOptions = {}): Row[] {
  reads.checkRowRequest(table, filter, options);
  if (filter.in && filter.in[1].length === 0) return [];
  let found = kept(tables, table, filter);
  if (options.orderBy?.length) {
    const order = options.orderBy;
    found = [...found].sort((a, b) => {
      for (const [c, dir] of order) {
        const d = c === "rowid" ? a.rowid - b.rowid : compare(a.row[c], b.row[c]);
        if (d !== 0) return dir === "desc" ? -d : d;
      }
      return 0;
    });
  }
  const start = options.offset ?? 0;
  found = found.slice(start, options.limit === undefined ? undefined : start + options.limit);
  return found.map(({ row }) => {
    const out: Row = {};
    for (const c of options.columns?.length ? options.columns : Object.keys(row)) out[c] = row[c] ?? null;
    if (options.isSet) out[options.isSet[1]] = row[options.isSet[0]] === null || row[options.isSet[0]] === undefined ? 0 : 1;
    return structuredClone(out);
  });
}

/** Sums as SQL makes them of integers: exact, nulls left out; any other value refuses its column's sum. */
function readTotals(tables: Record<string, Row[]>, table: string, filter: RowFilter, options: TotalsOptions): RowGroup[] {
  reads.checkRowRequest(table, filter, { columns: [...options.sum, ...(options.by ? [options.by] : [])] });
  const groups = new Map<string, { key: unknown; rows: number; sums: Record<string, bigint | null> }>();
  const group = (key: unknown) => {
    const id = JSON.stringify(key);
    let g = groups.get(id);
    if (!g) groups.set(id, (g = { key, rows: 0, sums: Object.fromEntries(options.sum.map((c) => [c, 0n])) }));
    return g;
  };
  if (!options.by) group(null);
  for (const { row } of kept(tables, table, filter)) {
    const g = group(options.by ? sqlValue(row[options.by]) : null);
    g.rows += 1;
    for (const c of options.sum) {
      const value = sqlValue(row[c]);
      const sum = g.sums[c];
      if (value === null || sum === null || sum === undefined) continue;
      g.sums[c] = typeof value === "number" && Number.isSafeInteger(value) ? sum + BigInt(value) : null;
    }
  }
  return [...groups.values()].map((g) => ({
    key: g.key,
    rows: g.rows,
    sums: Object.fromEntries(Object.entries(g.sums).map(([c, sum]) => [c, sum === null ? null : Number(sum)])),
  }));
}

/** The row source of in-memory tables; both readers give the rows as kept (booleans and JSON values as such). */
export function memorySource(tables: () => Record<string, Row[]>): RowSource {
  return {
    rows: async (table, filter, options) => readRows(tables(), table, filter, options),
    select: async (table, filter, options) => readRows(tables(), table, filter, options),
    totals: async (table, filter, options) => readTotals(tables(), table, filter, options),
    state: async () => null,
  };
}

// ---------------------------------------------------------------- the back end

declare global {
  /** The raster jobs as the printer gets them: the drawer pulse dropped in training, as the back end does. */
  var __qlbkSimPrints: Array<{ width: number; height: number; bits_b64: string; open_drawer: boolean | null }> | undefined;
  /** The pin of every drawer opening sent alone (true: pin 5). */
  var __qlbkSimDrawerOpens: boolean[] | undefined;
  var __qlbkSimSetOnline: ((online: boolean) => void) | undefined;
  var __qlbkSimSetRegisterStatus: ((status: string | null) => void) | undefined;
  /** The version the simulated server offers (null: none) and the versions installed. */
  var __qlbkSimUpdates: { offered: string | null; installed: string[] } | undefined;
  /** The rows of the database in use, the training copy while training is on (it is never kept in storage). */
  var __qlbkSimTables: (() => Record<string, Row[]>) | undefined;
  /** Operations that a test makes fail, by name, with the code of the command error they then give. */
  var __qlbkSimFailures: Record<string, string> | undefined;
  /** While set, every local read waits for it before it reads: a read as long as the test wants. */
  var __qlbkSimReadsHeld: Promise<unknown> | undefined;
}

/** Every operation of the back end, failing with the code a test has put under its name. */
function failingOnRequest(backend: Backend): Backend {
  const failures: Record<string, string> = {};
  globalThis.__qlbkSimFailures = failures;
  const wrapped = Object.entries(backend).map(([name, op]) => [
    name,
    typeof op !== "function"
      ? op
      : (...args: unknown[]) => (failures[name] ? Promise.reject(new PosError(failures[name])) : (op as (...a: unknown[]) => unknown)(...args)),
  ]);
  return Object.fromEntries(wrapped) as Backend;
}

export function createSimulatedBackend(): Backend {
  const stored = load();
  let training: Journal | null = null;
  let online = false;
  let registerStatus: string | null = "active";
  let lastSyncAt: string | null = null;
  const failures = new Map<string, { count: number; lockedUntil: number }>();
  const syncListeners = new Set<(s: SyncStatus) => void>();
  const displayListeners = new Set<(p: JsonValue) => void>();
  // The customer display is another window of the same origin, as the till's second window is.
  const displayChannel = new BroadcastChannel("quillabrook-sim-customer-display");
  const showOnDisplay = (payload: JsonValue) => {
    for (const l of [...displayListeners]) l(structuredClone(payload));
  };
  displayChannel.onmessage = (e: MessageEvent<JsonValue>) => showOnDisplay(e.data);
  const prints: NonNullable<typeof globalThis.__qlbkSimPrints> = [];
  const drawerOpens: boolean[] = [];

  const active = () => training ?? stored.real;
  const save = () => localStorage.setItem(STORAGE_KEY, JSON.stringify(stored));
  const identity = (): Identity | null =>
    !stored.enrolled ? null : training ? { ...IDENTITY, ticket_prefix: "FORMATION", training: true } : { ...IDENTITY };
  const requireIdentity = () => identity() ?? fail("REGISTER_NOT_ENROLLED");

  function status(): SyncStatus {
    const lastError =
      registerStatus === "revoked" ? "REGISTER_REVOKED" : registerStatus === "retired" ? "REGISTER_RETIRED" : online ? null : "NETWORK_UNAVAILABLE";
    return {
      online,
      pending_ops: stored.real.headSeq - stored.real.ackedSeq,
      last_sync_at: lastSyncAt,
      register_status: registerStatus,
      update_required: false,
      clock_rollback: false,
      server_time_offset_ms: null,
      training: training !== null,
      last_error: lastError,
    };
  }
  const notifySync = () => {
    const s = status();
    for (const l of [...syncListeners]) l(s);
  };

  const memory = memorySource(() => active().tables);
  const afterHold = async <T>(read: () => Promise<T>): Promise<T> => {
    await globalThis.__qlbkSimReadsHeld;
    return read();
  };
  const source: RowSource = {
    rows: (...args) => afterHold(() => memory.rows(...args)),
    select: (...args) => afterHold(() => memory.select(...args)),
    totals: (...args) => afterHold(() => memory.totals(...args)),
    state: memory.state,
  };

  globalThis.__qlbkSimPrints = prints;
  globalThis.__qlbkSimDrawerOpens = drawerOpens;
  const updates = { offered: null as string | null, installed: [] as string[] };
  globalThis.__qlbkSimUpdates = updates;
  const sessionOpen = async () => (await reads.openCashSession(memorySource(() => stored.real.tables), REGISTER)) !== null;
  globalThis.__qlbkSimTables = () => structuredClone(active().tables);
  globalThis.__qlbkSimSetOnline = (flag) => {
    online = flag;
    notifySync();
  };
  globalThis.__qlbkSimSetRegisterStatus = (value) => {
    registerStatus = value;
    notifySync();
  };

  return failingOnRequest({
    kind: "simulated",
    appInfo: async () => ({
      version,
      os: "navigateur (simulation)",
      encrypted_db: false,
      enrolled: stored.enrolled,
      device_key_present: stored.enrolled,
      training: training !== null,
      api_base_url: IDENTITY.api_base_url,
    }),
    identity: async () => identity(),
    async enroll(code) {
      if (stored.enrolled) fail("REGISTER_ALREADY_ENROLLED");
      if (!/^[A-Z0-9]{8}$/.test(code)) fail("ENROLLMENT_CODE_FORMAT");
      stored.enrolled = true;
      save();
      return requireIdentity();
    },
    chainHead: async () => ({ seq: active().headSeq, hash: ZERO_HASH }),

    async recordEvent(draft) {
      const id = requireIdentity();
      const journal = active();
      const known = journal.eventIds.indexOf(draft.event_id);
      if (known >= 0) return { seq: known + 1, event_id: draft.event_id, hash: ZERO_HASH, device_time: nowIso(), replayed: true };
      if (draft.expected_head_seq !== journal.headSeq)
        fail("CHAIN_HEAD_MOVED", `${draft.expected_head_seq} != ${journal.headSeq}`);
      const seq = journal.headSeq + 1;
      const deviceTime = nowIso();
      for (const { table, row } of draft.projections ?? []) {
        const filled: Row = {
          ...row,
          tenant_id: id.tenant_id,
          event_id: draft.event_id,
          user_id: draft.user_id,
          register_id: id.register_id,
          device_time: deviceTime,
          event_seq: seq,
        };
        if (STORE_FILLED.has(table) && filled.store_id === undefined) filled.store_id = id.store_id;
        (journal.tables[table] ??= []).push(structuredClone(filled));
      }
      if (draft.complete_cart_id) journal.carts = journal.carts.filter((c) => c.cart_id !== draft.complete_cart_id);
      journal.headSeq = seq;
      journal.eventIds.push(draft.event_id);
      if (!training) {
        save();
        notifySync();
      }
      return { seq, event_id: draft.event_id, hash: ZERO_HASH, device_time: deviceTime, replayed: false };
    },

    async findBarcode(code) {
      const [hit] = readRows(active().tables, "catalog_barcodes", { eq: { code, deleted_at: null } });
      return hit ? { product_id: String(hit.product_id), packaging_id: (hit.packaging_id as string | null) ?? null, matched_barcode: code } : null;
    },
    async searchProducts(text, limit) {
      const needle = reads.foldSearch(text.trim());
      if (!needle) return [];
      const products = readRows(active().tables, "catalog_products", { eq: { deleted_at: null, is_active: true } });
      return products
        .filter((p) => [p.name_fr, p.name_ar, p.sku].some((f) => typeof f === "string" && reads.foldSearch(f).includes(needle)))
        .slice(0, limit)
        .map((p): ProductHit => ({ product_id: String(p.id), packaging_id: null, matched_barcode: null }));
    },
    ...reads.localReads(source, async () => identity()),

    uiState: async (key) => (key in stored.ui ? structuredClone(stored.ui[key] ?? null) : null),
    async setUiState(key, value) {
      stored.ui[key] = structuredClone(value);
      save();
    },
    listCarts: async () => structuredClone(active().carts),
    async saveCart(cart) {
      const journal = active();
      journal.carts = [...journal.carts.filter((c) => c.cart_id !== cart.cart_id), structuredClone(cart)];
      if (!training) save();
    },
    async discardCart(cartId) {
      const journal = active();
      journal.carts = journal.carts.filter((c) => c.cart_id !== cartId);
      if (!training) save();
    },

    async checkPin(userId, pin, maxAttempts): Promise<PinCheck> {
      const user = USERS.find((u) => u.id === userId);
      if (!user) return { result: "unknown_user" };
      const state = failures.get(userId) ?? { count: 0, lockedUntil: 0 };
      if (state.lockedUntil > now()) return { result: "locked", retry_after_ms: state.lockedUntil - now() };
      if (pin === user.pin) {
        failures.delete(userId);
        return { result: "ok" };
      }
      state.count += 1;
      if (state.count >= maxAttempts) {
        failures.set(userId, { count: 0, lockedUntil: now() + LOCK_MS });
        return { result: "locked", retry_after_ms: LOCK_MS };
      }
      failures.set(userId, state);
      return { result: "wrong", remaining_attempts: maxAttempts - state.count };
    },

    syncStatus: async () => status(),
    async syncNow() {
      if (online) {
        stored.real.ackedSeq = stored.real.headSeq;
        lastSyncAt = nowIso();
        save();
      }
      notifySync();
    },
    reportPresence: async () => {},
    onSyncStatus(listener) {
      syncListeners.add(listener);
      return () => syncListeners.delete(listener);
    },

    async trainingEnter() {
      requireIdentity();
      const copy: Record<string, Row[]> = {};
      for (const [table, rows] of Object.entries(stored.real.tables))
        if (!(table.startsWith("sales_") || table.startsWith("treasury_") || table.startsWith("audit_") || table === "customers_ledger_entries" || table === "inventory_stock_movements"))
          copy[table] = structuredClone(rows);
      training = freshJournal(copy);
      notifySync();
      return requireIdentity();
    },
    async trainingExit() {
      training = null;
      notifySync();
    },

    async printRaster(target, job: RasterJob) {
      if (target.kind !== "simulated") fail("HARDWARE_ERROR", "simulé : seule la cible « simulated » existe");
      prints.push({ width: job.width, height: job.height, bits_b64: job.bits_b64, open_drawer: training ? null : job.open_drawer });
    },
    async openDrawer(target, pin5) {
      if (training) fail("TRAINING_DRAWER_DISABLED");
      if (target.kind !== "simulated") fail("HARDWARE_ERROR", "simulé : seule la cible « simulated » existe");
      drawerOpens.push(pin5);
    },
    discoverPrinters: async () => ({ windows_printers: ["Imprimante simulée"], com_ports: [], network_printers: [] }),
    monitors: async () => ["0: 1366×768"],
    customerDisplayOpen: async () => {},
    async customerDisplayUpdate(payload) {
      displayChannel.postMessage(payload);
      showOnDisplay(payload);
    },
    onCustomerDisplay(listener) {
      displayListeners.add(listener);
      return () => displayListeners.delete(listener);
    },
    // As the Linux till answers, with a machine that sleeps after logind's default delay.
    prerequisiteChecks: async () =>
      ["os", "arch", "ssd", "standard_account", "timezone", "sleep", "fast_startup", "disk_space", "smart_app_control", "update_active_hours"].map(
        (id) =>
          id === "sleep"
            ? { id, status: "warning" as const, value: "1800" }
            : { id, status: id === "fast_startup" || id === "update_active_hours" ? ("unknown" as const) : ("ok" as const), value: null },
      ),
    diagnosticsReport: async () => ({
      generated_at: nowIso(),
      app_version: version,
      os: "navigateur (simulation)",
      encrypted_db: false,
      pending_ops: stored.real.headSeq - stored.real.ackedSeq,
      chain_head_seq: stored.real.headSeq,
      acked_seq: stored.real.ackedSeq,
      register_status: registerStatus,
      last_sync_at: lastSyncAt,
      server_time_offset_ms: null,
      clock_rollback: false,
      log: [],
    }),
    exportSupportReport: async () => "simulation/rapport-support.json",
    async checkUpdate() {
      requireIdentity();
      return updates.offered === null ? null : { version: updates.offered, notes: null, can_install_now: !(await sessionOpen()) };
    },
    async installUpdate() {
      requireIdentity();
      if (await sessionOpen()) fail("UPDATE_SESSION_OPEN");
      if (updates.offered !== null) updates.installed.push(updates.offered);
    },
  });
}

function fail(code: string, detail: string | null = null): never {
  throw new PosError(code, detail);
}
