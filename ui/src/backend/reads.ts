// The local reads that both back ends share, on top of a row source. The reads whose tables grow with the journal
// let the database pick the rows (ordering, limits, existence tests) so they cost the same on the first day as
// after years of sales.
import type { CashFact } from "../domain/cash";
import type { Actor, Grant } from "../domain/permissions";
import type { PriceRow } from "../domain/price";
import type { SettingRow } from "../domain/settings";
import { PosError } from "./errors";
import type {
  Backend,
  CustomerHit,
  FoundSale,
  Identity,
  JsonValue,
  OpenSession,
  ProductCard,
  ProductHit,
  Row,
  RowFilter,
  RowGroup,
  RowOptions,
  RowSource,
  SessionSnapshot,
  StoreTexts,
  TillUser,
  TotalsOptions,
  ZSource,
} from "./types";

const IDENTIFIER = /^[a-z_]+$/;

/** Table and column names reach SQL only when they are plain lower snake case. */
export function checkIdentifier(name: string): string {
  if (!IDENTIFIER.test(name)) throw new PosError("PAYLOAD_INVALID", `identifiant SQL refusé : ${name}`);
  return name;
}

export function checkRowRequest(table: string, filter: RowFilter = {}, options: RowOptions = {}): void {
  checkIdentifier(table);
  for (const column of [
    ...(options.isSet ?? []),
    ...Object.keys(filter.eq ?? {}),
    ...Object.keys(filter.gt ?? {}),
    ...Object.keys(filter.isNot ?? {}),
    ...(filter.in ? [filter.in[0]] : []),
    ...(options.columns ?? []),
    ...(options.orderBy ?? []).map(([c]) => c),
  ])
    checkIdentifier(column);
  for (const other of [filter.notExists, filter.within]) {
    if (!other) continue;
    checkIdentifier(other.table);
    for (const [theirs, ours] of other.match) checkIdentifier(theirs), checkIdentifier(ours);
  }
  if (filter.within) checkRowRequest(filter.within.table, filter.within.filter);
}

/** As `checkRowRequest`, for sums: the summed columns and the grouping one are names too. */
export function checkTotalsRequest(table: string, filter: RowFilter, options: TotalsOptions): void {
  checkRowRequest(table, filter, { columns: [...options.sum, ...(options.by ? [options.by] : [])] });
}

// ---------------------------------------------------------------- lenient values

function num(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    return Number.isNaN(n) ? 0 : n;
  }
  return 0;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);
const numOrNull = (value: unknown): number | null => (value === null || value === undefined ? null : num(value));

function object(value: unknown): Record<string, unknown> {
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return {};
    }
  }
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

const SQL_VARIABLES_PER_STATEMENT = 500;

/** Rows whose `column` is among `values`, a bounded number of parameters per statement. */
async function rowsIn(source: RowSource, table: string, column: string, values: readonly unknown[], eq: Row = {}) {
  const out: Row[] = [];
  for (let i = 0; i < values.length; i += SQL_VARIABLES_PER_STATEMENT)
    out.push(...(await source.rows(table, { eq, in: [column, values.slice(i, i + SQL_VARIABLES_PER_STATEMENT)] })));
  return out;
}

// ---------------------------------------------------------------- the reads

const LIVE = { deleted_at: null } as const;
/** A session is open while no close carries its id. */
const OPEN_SESSION: RowFilter = {
  notExists: { table: "sales_cash_session_closes", match: [["tenant_id", "tenant_id"], ["cash_session_id", "id"]] },
};
const HIGHEST_TICKET: RowOptions = { orderBy: [["ticket_number", "desc"], ["rowid", "asc"]], limit: 1 };

export async function lastGrandTotal(source: RowSource, ticketPrefix: string): Promise<number> {
  const [last] = await source.rows("sales_sales", { eq: { ticket_prefix: ticketPrefix } }, {
    ...HIGHEST_TICKET,
    columns: ["grand_total_cents"],
  });
  return last ? num(last.grand_total_cents) : 0;
}

export async function nextCreditNoteNumber(source: RowSource, prefix: string): Promise<number> {
  const notes = await source.rows("sales_credit_notes", { eq: { prefix } });
  return 1 + notes.reduce((max, n) => Math.max(max, num(n.number)), 0);
}

export async function sessionSnapshot(source: RowSource, cashSessionId: string): Promise<SessionSnapshot | null> {
  const [session] = await source.rows("sales_cash_sessions", { eq: { id: cashSessionId } });
  if (!session) return null;
  const sales = await source.rows("sales_sales", { eq: { cash_session_id: cashSessionId } });
  const payments = await rowsIn(source, "sales_payments", "sale_id", sales.map((s) => s.id));
  const notes = await source.rows("sales_credit_notes", { eq: { cash_session_id: cashSessionId } });
  const movements = await source.rows("treasury_cash_movements", { eq: { cash_session_id: cashSessionId } });
  const ledger = await source.rows("customers_ledger_entries", {
    eq: { entry_type: "payment" },
    gt: { event_seq: session.event_seq },
  });
  const facts: CashFact[] = [
    ...payments.map((p): CashFact => ({ kind: "sale_payment", method: text(p.method), amount: num(p.amount_cents) })),
    ...notes.map((n): CashFact => ({ kind: "refund", method: text(n.refund_method), amount: num(n.total_ttc_cents) })),
    ...movements.map(
      (m): CashFact => ({ kind: "movement", direction: m.direction === "in" ? "in" : "out", amount: num(m.amount_cents) }),
    ),
    ...ledger.map(
      (l): CashFact => ({ kind: "customer_payment", method: text(l.payment_method), amount: -num(l.amount_cents) }),
    ),
  ];
  return {
    cashSessionId,
    cashierUserId: text(session.cashier_user_id),
    openedAt: text(session.device_time),
    openingFloat: num(session.opening_float_cents),
    facts,
    salesCount: sales.length,
    itemsCount: sales.reduce((sum, s) => sum + num(s.line_count), 0),
  };
}

/** The period's sales: the prefix's tickets after the previous Z's last one. */
const periodSales = (ticketPrefix: string, afterTicket: number): RowFilter => ({
  eq: { ticket_prefix: ticketPrefix },
  gt: { ticket_number: afterTicket },
});
/** The payments or lines of those sales: their sale's id, in the same tenant. */
const ofSales = (sales: RowFilter): RowFilter => ({
  within: { table: "sales_sales", match: [["tenant_id", "tenant_id"], ["id", "sale_id"]], filter: sales },
});

/** Groups whose stored keys read as the same value (a null method reads ""), their sums added. */
function mergeGroups<K>(groups: readonly RowGroup[], key: (stored: unknown) => K, columns: readonly string[]) {
  const out = new Map<K, Record<string, number | null>>();
  for (const g of groups) {
    const k = key(g.key);
    const sums = out.get(k);
    if (!sums) out.set(k, { ...g.sums });
    else
      for (const c of columns) {
        const [a, b] = [sumOf(sums, c), sumOf(g.sums, c)];
        sums[c] = a === null || b === null ? null : a + b;
      }
  }
  return out;
}

/** A group's sum of `column`: 0 without the group, null when it was refused. */
function sumOf(sums: Record<string, number | null> | undefined, column: string): number | null {
  const sum = sums?.[column];
  return sum === undefined ? 0 : sum;
}

/** The smallest time text, empty ones left out, of the rows a filter keeps. */
async function earliestTime(source: RowSource, table: string, filter: RowFilter): Promise<string | null> {
  const [row] = await source.rows(table, { ...filter, gt: { ...filter.gt, device_time: "" } }, {
    columns: ["device_time"],
    orderBy: [["device_time", "asc"]],
    limit: 1,
  });
  return row ? text(row.device_time) : null;
}

/**
 * The Z's sums are made where the rows are kept, so that neither the answer nor the work here grows with the
 * period; they are those that `computeZ` makes of the same rows read one by one.
 */
export async function zSource(source: RowSource, ticketPrefix: string): Promise<ZSource> {
  const [z] = await source.rows("sales_z_closes", {}, { orderBy: [["event_seq", "desc"], ["rowid", "asc"]], limit: 1 });
  const previous = z
    ? {
        zNumber: num(z.z_number),
        lastTicketNumber: num(object(z.breakdown).last_ticket_number),
        grandTotal: num(z.grand_total_cents),
        periodEnd: text(z.period_end),
        eventSeq: num(z.event_seq),
      }
    : null;
  const sinceSeq = previous?.eventSeq ?? 0;
  const sales = periodSales(ticketPrefix, previous?.lastTicketNumber ?? 0);
  const [counted] = await source.totals("sales_sales", sales, { sum: ["total_ttc_cents"] });
  const [first] = await source.rows("sales_sales", sales, {
    columns: ["ticket_number"],
    orderBy: [["ticket_number", "asc"]],
    limit: 1,
  });
  // among equal tickets, the one read last, as a stable sort in ticket order leaves it
  const [last] = await source.rows("sales_sales", sales, {
    columns: ["ticket_number", "grand_total_cents"],
    orderBy: [["ticket_number", "desc"], ["rowid", "desc"]],
    limit: 1,
  });
  const payments = await source.totals("sales_payments", ofSales(sales), { by: "method", sum: ["amount_cents"] });
  const lines = await source.totals("sales_sale_lines", ofSales(sales), {
    by: "vat_rate_bp",
    sum: ["total_ht_cents", "tax_cents"],
  });
  const [notes] = await source.totals("sales_credit_notes", { gt: { event_seq: sinceSeq } }, { sum: ["total_ttc_cents"] });
  const times = [
    await earliestTime(source, "sales_cash_sessions", { gt: { event_seq: sinceSeq } }),
    await earliestTime(source, "sales_sales", sales),
  ].filter((t): t is string => t !== null);
  const open = await source.rows("sales_cash_sessions", OPEN_SESSION, { columns: ["id"] });

  return {
    previous,
    sales: {
      count: counted?.rows ?? 0,
      firstTicketNumber: first ? num(first.ticket_number) : null,
      last: last ? { ticketNumber: num(last.ticket_number), grandTotal: num(last.grand_total_cents) } : null,
      totalTtc: sumOf(counted?.sums, "total_ttc_cents"),
      byPaymentMethod: [...mergeGroups(payments, text, ["amount_cents"])].map(([method, s]) => ({
        method,
        amount: sumOf(s, "amount_cents"),
      })),
      byVatRate: [...mergeGroups(lines, num, ["total_ht_cents", "tax_cents"])].map(([rateBp, s]) => ({
        rateBp,
        ht: sumOf(s, "total_ht_cents"),
        tax: sumOf(s, "tax_cents"),
      })),
    },
    creditNotesTtc: sumOf(notes?.sums, "total_ttc_cents"),
    firstFactAt: times.length === 0 ? null : times.reduce((a, b) => (b < a ? b : a)),
    openSessions: open.length,
  };
}

export async function findSale(source: RowSource, ticketPrefix: string, ticketNumber: number): Promise<FoundSale | null> {
  const [sale] = await source.rows("sales_sales", { eq: { ticket_prefix: ticketPrefix, ticket_number: ticketNumber } });
  if (!sale) return null;
  const lines = (await source.rows("sales_sale_lines", { eq: { sale_id: sale.id } })).sort(
    (a, b) => num(a.line_no) - num(b.line_no),
  );
  const payments = await source.rows("sales_payments", { eq: { sale_id: sale.id } });
  const products = await rowsIn(source, "catalog_products", "id", [...new Set(lines.map((l) => l.product_id))]);
  const returned = await rowsIn(source, "sales_credit_note_lines", "origin_sale_line_id", lines.map((l) => l.id));
  const productById = new Map(products.map((p) => [p.id, p]));
  return {
    saleId: text(sale.id),
    ticket: `${ticketPrefix}${ticketNumber}`,
    customerId: textOrNull(sale.customer_id),
    soldAt: text(sale.device_time),
    paymentMethods: [...new Set(payments.map((p) => text(p.method)))],
    lines: lines.map((l) => {
      const product = productById.get(l.product_id);
      return {
        lineId: text(l.id),
        productId: text(l.product_id),
        packagingId: textOrNull(l.packaging_id),
        nameFr: product ? text(product.name_fr) : text(l.product_id),
        nameAr: product ? textOrNull(product.name_ar) : null,
        qty: num(l.qty_milli),
        unitPrice: num(l.unit_price_cents),
        discount: num(l.discount_cents),
        rateBp: num(l.vat_rate_bp),
        ht: num(l.total_ht_cents),
        tax: num(l.tax_cents),
        ttc: num(l.total_ttc_cents),
        returnedQty: returned.filter((r) => r.origin_sale_line_id === l.id).reduce((s, r) => s + num(r.qty_milli), 0),
      };
    }),
  };
}

/** Lower case, canonical decomposition, Latin combining accents removed. */
export function foldSearch(value: string): string {
  return value.toLowerCase().normalize("NFD").replace(/[\u0300-\u036f]/g, "");
}

const CUSTOMER_PAGE = 200;
const LIVE_CUSTOMER: RowFilter = { eq: LIVE, isNot: { is_active: 0 } };
const CUSTOMER_COLUMNS = ["id", "name_fr", "name_ar", "phone", "search_text", "credit_limit_cents", "default_due_days"];

function customerHit(c: Row): CustomerHit {
  return {
    id: text(c.id),
    nameFr: text(c.name_fr),
    nameAr: textOrNull(c.name_ar),
    phone: textOrNull(c.phone),
    creditLimitCents: numOrNull(c.credit_limit_cents),
    defaultDueDays: numOrNull(c.default_due_days),
  };
}

/**
 * The first `limit` live customers in table order whose folded name, phone or search text holds the folded query.
 * The database keeps out deleted and inactive rows and hands them over a page at a time; the folding, which SQL
 * cannot do alike, is ours.
 */
export async function searchCustomers(source: RowSource, query: string, limit: number): Promise<CustomerHit[]> {
  const needle = foldSearch(query.trim());
  const page = needle === "" ? limit : CUSTOMER_PAGE;
  const found: CustomerHit[] = [];
  for (let offset = 0; found.length < limit; offset += page) {
    const rows = await source.rows("customers_customers", LIVE_CUSTOMER, {
      columns: CUSTOMER_COLUMNS,
      orderBy: [["rowid", "asc"]],
      limit: page,
      offset,
    });
    for (const c of rows) {
      const fields = [c.name_fr, c.name_ar, c.phone, c.search_text];
      if (needle === "" || fields.some((f) => typeof f === "string" && foldSearch(f).includes(needle)))
        found.push(customerHit(c));
    }
    if (rows.length < page) break;
  }
  return found.slice(0, Math.max(0, limit));
}

export async function customerBalance(source: RowSource, customerId: string): Promise<number> {
  const [snapshot] = await source.rows("customers_customer_balances_snapshot", { eq: { customer_id: customerId } });
  const watermark = num(await source.state("snapshot_watermark"));
  const entries = await source.rows("customers_ledger_entries", {
    eq: { customer_id: customerId },
    gt: { event_seq: watermark },
  });
  return entries.reduce((sum, e) => sum + num(e.amount_cents), snapshot ? num(snapshot.balance_cents) : 0);
}

// ---------------------------------------------------------------- reads of the query builder (values decoded)

export async function productCards(source: RowSource, hits: readonly ProductHit[]): Promise<ProductCard[]> {
  if (hits.length === 0) return [];
  const productIds = [...new Set(hits.map((h) => h.product_id))];
  const packagingIds = [...new Set(hits.map((h) => h.packaging_id).filter((id): id is string => id !== null))];
  const products = await source.select("catalog_products", { eq: { ...LIVE, is_active: true }, in: ["id", productIds] });
  const packagings = packagingIds.length
    ? await source.select("catalog_packagings", { eq: LIVE, in: ["id", packagingIds] })
    : [];
  return hits.flatMap((hit) => {
    const p = products.find((x) => x.id === hit.product_id);
    if (!p) return [];
    const pack = packagings.find((x) => x.id === hit.packaging_id);
    return [
      {
        productId: text(p.id),
        packagingId: pack ? text(pack.id) : null,
        sku: text(p.sku),
        nameFr: text(p.name_fr),
        nameAr: textOrNull(p.name_ar),
        dimensions: textOrNull(p.dimensions),
        unit: text(p.sale_unit),
        qtyPrecision: num(p.qty_precision),
        vatCode: text(p.vat_rate_code),
        packQty: pack ? num(pack.qty_milli) : null,
        packNameFr: pack ? text(pack.name_fr) : null,
        packNameAr: pack ? textOrNull(pack.name_ar) : null,
      },
    ];
  });
}

export async function salePrices(source: RowSource, productId: string): Promise<PriceRow[]> {
  const rows = await source.select("pricing_sale_prices", { eq: { product_id: productId } });
  return rows.map((r) => ({
    id: text(r.id),
    productId: text(r.product_id),
    packagingId: textOrNull(r.packaging_id),
    priceListId: text(r.price_list_id),
    customerId: textOrNull(r.customer_id),
    storeId: textOrNull(r.store_id),
    priceCents: num(r.price_cents),
    effectiveFrom: text(r.effective_from),
  }));
}

export async function defaultPriceListId(source: RowSource): Promise<string | null> {
  const [row] = await source.select("pricing_price_lists", { eq: { is_default: true, ...LIVE } }, { columns: ["id"], limit: 1 });
  return row ? text(row.id) : null;
}

export async function settingRows(source: RowSource): Promise<SettingRow[]> {
  const rows = await source.select("settings_setting_values");
  return rows.map((r) => ({
    key: text(r.key),
    level: text(r.level) as SettingRow["level"],
    scopeId: textOrNull(r.scope_id),
    value: r.value,
    isReset: r.is_reset === true,
    effectiveFrom: textOrNull(r.effective_from),
    order: num(r.row_version),
  }));
}

/** The till's active users; whether a PIN is set is answered by the database, the hash never leaves it. */
export async function users(source: RowSource): Promise<TillUser[]> {
  const rows = await source.select(
    "iam_users",
    { eq: { status: "active", ...LIVE } },
    { columns: ["id", "display_name", "is_owner", "locale"], isSet: ["pin_hash", "has_pin"] },
  );
  return rows
    .map(
      (r): TillUser => ({
        id: text(r.id),
        displayName: text(r.display_name),
        isOwner: r.is_owner === true,
        locale: r.locale === "ar" || r.locale === "fr" ? r.locale : null,
        hasPin: r.has_pin === 1 || r.has_pin === true,
      }),
    )
    .sort((a, b) => a.displayName.localeCompare(b.displayName));
}

export async function actor(source: RowSource, userId: string): Promise<Actor> {
  const [user] = await source.select("iam_users", { eq: { id: userId } }, { columns: ["is_owner"] });
  const assignments = await source.select("iam_assignments", { eq: { user_id: userId, ...LIVE } });
  const roleIds = [...new Set(assignments.map((a) => text(a.role_id)))];
  const permissions = await source.select("iam_role_permissions", { eq: LIVE, in: ["role_id", roleIds] });
  const limits = await source.select("iam_role_limits", { eq: LIVE, in: ["role_id", roleIds] });
  const overrides = await source.select("iam_user_limit_overrides", { eq: { user_id: userId, ...LIVE } });

  const grants = assignments.map((a): Grant => {
    const byRole: Record<string, string[]> = {};
    for (const p of permissions.filter((x) => x.role_id === a.role_id)) (byRole[text(p.subject)] ??= []).push(text(p.action));
    return { permissions: byRole, stores: a.store_id === null || a.store_id === undefined ? "all" : [text(a.store_id)] };
  });
  const roleLimits = roleIds.map((roleId) => {
    const out: Record<string, number | null> = {};
    for (const l of limits.filter((x) => x.role_id === roleId)) out[text(l.limit_key)] = numOrNull(l.value);
    return out;
  });
  const limitOverrides: Record<string, number | null> = {};
  for (const o of overrides) limitOverrides[text(o.limit_key)] = numOrNull(o.value);
  return { userId, isAccountOwner: user?.is_owner === true, grants, roleLimits, limitOverrides };
}

export async function store(source: RowSource, identity: Identity | null): Promise<StoreTexts | null> {
  if (!identity) return null;
  const [row] = await source.select("tenancy_stores", { eq: { id: identity.store_id } }, { columns: ["name_fr", "name_ar"] });
  return row ? { nameFr: text(row.name_fr), nameAr: textOrNull(row.name_ar), address: null, phone: null } : null;
}

/** The register's newest session that no close names. */
export async function openCashSession(source: RowSource, registerId: string): Promise<OpenSession | null> {
  const [row] = await source.select(
    "sales_cash_sessions",
    { eq: { register_id: registerId }, ...OPEN_SESSION },
    { columns: ["id", "cashier_user_id", "device_time"], orderBy: [["event_seq", "desc"], ["rowid", "asc"]], limit: 1 },
  );
  return row ? { id: text(row.id), cashierUserId: text(row.cashier_user_id), openedAt: text(row.device_time) } : null;
}

export async function nextTicketNumber(source: RowSource, ticketPrefix: string): Promise<number> {
  const [row] = await source.select("sales_sales", { eq: { ticket_prefix: ticketPrefix } }, {
    ...HIGHEST_TICKET,
    columns: ["ticket_number"],
  });
  return row ? num(row.ticket_number) + 1 : 1;
}

export async function uiState(source: RowSource, key: string): Promise<JsonValue | null> {
  const [row] = await source.select("local_sync_state", { eq: { key } }, { columns: ["value"] });
  return row ? ((row.value ?? null) as JsonValue) : null;
}

// ---------------------------------------------------------------- the reads as every back end answers them

/** The `Backend` operations that are local reads: the same table for every back end, over its own row source. */
export type LocalReads = Pick<
  Backend,
  | "productCards"
  | "salePrices"
  | "defaultPriceListId"
  | "settingRows"
  | "users"
  | "actor"
  | "store"
  | "openCashSession"
  | "nextTicketNumber"
  | "lastGrandTotal"
  | "nextCreditNoteNumber"
  | "sessionSnapshot"
  | "zSource"
  | "findSale"
  | "searchCustomers"
  | "customerBalance"
>;

/** The local reads on `source`; the store's texts are those of the register's identity, which `identity` answers. */
export function localReads(source: RowSource, identity: () => Promise<Identity | null>): LocalReads {
  return {
    productCards: (hits) => productCards(source, hits),
    salePrices: (productId) => salePrices(source, productId),
    defaultPriceListId: () => defaultPriceListId(source),
    settingRows: () => settingRows(source),
    users: () => users(source),
    actor: (userId) => actor(source, userId),
    store: async () => store(source, await identity()),
    openCashSession: (registerId) => openCashSession(source, registerId),
    nextTicketNumber: (prefix) => nextTicketNumber(source, prefix),
    lastGrandTotal: (prefix) => lastGrandTotal(source, prefix),
    nextCreditNoteNumber: (prefix) => nextCreditNoteNumber(source, prefix),
    sessionSnapshot: (id) => sessionSnapshot(source, id),
    zSource: (prefix) => zSource(source, prefix),
    findSale: (prefix, number) => findSale(source, prefix, number),
    searchCustomers: (query, limit) => searchCustomers(source, query, limit),
    customerBalance: (id) => customerBalance(source, id),
  };
}
