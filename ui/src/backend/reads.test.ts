import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { computeZ, computeZFromSums, type ZSale } from "../domain/z";
import { PosError } from "./errors";
import * as reads from "./reads";
import { memorySource } from "./memory-rows";
import type { Row } from "./types";

type Tables = Record<string, Row[]>;
const source = (tables: Tables) => memorySource(() => tables);

// The reads as first written: whole tables read, everything decided here. The reads that now let the database
// choose must answer exactly as these do.
const literal = {
  async lastGrandTotal(tables: Tables, prefix: string) {
    let best: Row | null = null;
    for (const s of tables.sales_sales ?? [])
      if (s.ticket_prefix === prefix && (best === null || Number(s.ticket_number) > Number(best.ticket_number))) best = s;
    return best ? Number(best.grand_total_cents) : 0;
  },
  async nextTicketNumber(tables: Tables, prefix: string) {
    const numbers = (tables.sales_sales ?? []).filter((s) => s.ticket_prefix === prefix).map((s) => Number(s.ticket_number));
    return numbers.length ? Math.max(...numbers) + 1 : 1;
  },
  async openCashSession(tables: Tables, registerId: string) {
    const closed = new Set((tables.sales_cash_session_closes ?? []).map((c) => c.cash_session_id));
    let best: Row | null = null;
    for (const s of tables.sales_cash_sessions ?? [])
      if (s.register_id === registerId && !closed.has(s.id) && (best === null || Number(s.event_seq) > Number(best.event_seq)))
        best = s;
    return best ? { id: best.id, cashierUserId: best.cashier_user_id, openedAt: best.device_time } : null;
  },
  async openSessions(tables: Tables) {
    const closed = new Set((tables.sales_cash_session_closes ?? []).map((c) => c.cash_session_id));
    return (tables.sales_cash_sessions ?? []).filter((s) => !closed.has(s.id)).length;
  },
  /** The Z's source as first read: every sale of the period with its payments and lines, found here one by one. */
  async zSource(tables: Tables, prefix: string) {
    const n = (v: unknown) => (typeof v === "number" ? v : 0);
    const t = (v: unknown) => (typeof v === "string" ? v : "");
    let z: Row | null = null;
    for (const r of tables.sales_z_closes ?? []) if (z === null || n(r.event_seq) > n(z.event_seq)) z = r;
    const previous = z
      ? {
          zNumber: n(z.z_number),
          lastTicketNumber: n((z.breakdown as Row).last_ticket_number),
          grandTotal: n(z.grand_total_cents),
          periodEnd: t(z.period_end),
          eventSeq: n(z.event_seq),
        }
      : null;
    const since = previous?.eventSeq ?? 0;
    const saleRows = (tables.sales_sales ?? []).filter(
      (s) => s.ticket_prefix === prefix && n(s.ticket_number) > (previous?.lastTicketNumber ?? 0),
    );
    const of = (table: string, s: Row) => (tables[table] ?? []).filter((c) => c.tenant_id === s.tenant_id && c.sale_id === s.id);
    const sales = saleRows.map(
      (s): ZSale => ({
        ticketNumber: n(s.ticket_number),
        totalTtc: n(s.total_ttc_cents),
        grandTotal: n(s.grand_total_cents),
        payments: of("sales_payments", s).map((p) => ({ method: t(p.method), amount: n(p.amount_cents) })),
        lines: of("sales_sale_lines", s).map((l) => ({ rateBp: n(l.vat_rate_bp), ht: n(l.total_ht_cents), tax: n(l.tax_cents) })),
      }),
    );
    const times = [...(tables.sales_cash_sessions ?? []).filter((c) => n(c.event_seq) > since), ...saleRows]
      .map((r) => t(r.device_time))
      .filter((time) => time !== "");
    return {
      previous,
      sales,
      creditNotesTtc: (tables.sales_credit_notes ?? []).filter((c) => n(c.event_seq) > since).map((c) => n(c.total_ttc_cents)),
      firstFactAt: times.length === 0 ? null : times.reduce((a, b) => (b < a ? b : a)),
      openSessions: await literal.openSessions(tables),
    };
  },
  async searchCustomers(tables: Tables, query: string, limit: number) {
    const needle = reads.foldSearch(query.trim());
    return (tables.customers_customers ?? [])
      .filter((c) => c.deleted_at === null || c.deleted_at === undefined)
      .filter((c) => c.is_active !== false && c.is_active !== 0)
      .filter(
        (c) =>
          needle === "" ||
          [c.name_fr, c.name_ar, c.phone, c.search_text].some((f) => typeof f === "string" && reads.foldSearch(f).includes(needle)),
      )
      .slice(0, limit)
      .map((c) => c.id);
  },
};

const tenant = "t1";
const sale = fc.record({
  ticket_prefix: fc.constantFrom("A", "B"),
  ticket_number: fc.integer({ min: 1, max: 30 }),
  grand_total_cents: fc.integer({ min: 0, max: 1_000_000 }),
});
const sessions = fc.array(fc.record({ register_id: fc.constantFrom("r1", "r2"), closed: fc.boolean(), event_seq: fc.integer({ min: 1, max: 9 }) }), {
  maxLength: 12,
});
const name = fc.stringMatching(/^[a-zA-Zéèàç ÉÀ\u0645\u0631\u0627\u062f0-9]{0,8}$/);
const customers = fc.array(
  fc.record({
    name_fr: name,
    name_ar: fc.option(name),
    phone: fc.option(fc.stringMatching(/^0[5-7][0-9]{2}$/)),
    deleted_at: fc.constantFrom(null, undefined, "2026-01-01T00:00:00.000Z"),
    is_active: fc.constantFrom(true, false, 0, 1, null),
  }),
  { maxLength: 40 },
);

// Amounts as the journal stores them; a run may hold cells that are not safe integers, or sums past the safe range.
const amounts = fc.constantFrom("plain", "unsafe cells", "past the range").chain((kind) => {
  const plain = fc.integer({ min: -1_000, max: 1_000_000 });
  if (kind === "plain") return fc.constant(plain);
  if (kind === "unsafe cells") return fc.constant(fc.oneof({ weight: 8, arbitrary: plain }, fc.constantFrom(1.5, 2 ** 60, null)));
  return fc.constant(fc.oneof(fc.integer({ min: 0, max: 1_000_000 }), fc.constant(Number.MAX_SAFE_INTEGER - 3)));
});
const zTables = amounts.chain((amount) =>
  fc.record({
    sales: fc.array(
      fc.record({
        tenant_id: fc.constantFrom("t1", "t2"),
        ticket_prefix: fc.constantFrom("A", "B"),
        ticket_number: fc.integer({ min: 1, max: 30 }),
        total_ttc_cents: amount,
        grand_total_cents: fc.integer({ min: 0, max: 1_000_000 }),
        device_time: fc.constantFrom("", "2026-03-02T09:00:00.000Z", "2026-03-01T08:00:00.000Z", "2026-03-03T07:00:00.000Z"),
        event_seq: fc.integer({ min: 1, max: 9 }),
      }),
      { maxLength: 20 },
    ),
    // children point at sales by number, some at none, some from the other tenant
    payments: fc.array(
      fc.record({
        tenant_id: fc.constantFrom("t1", "t2"),
        sale: fc.nat(22),
        method: fc.constantFrom("cash", "card_cib", "baridimob", "", null),
        amount_cents: amount,
      }),
      { maxLength: 40 },
    ),
    lines: fc.array(
      fc.record({
        tenant_id: fc.constantFrom("t1", "t2"),
        sale: fc.nat(22),
        vat_rate_bp: fc.constantFrom(0, 900, 1900, null),
        total_ht_cents: amount,
        tax_cents: amount,
      }),
      { maxLength: 40 },
    ),
    notes: fc.array(fc.record({ event_seq: fc.integer({ min: 1, max: 9 }), total_ttc_cents: amount }), { maxLength: 6 }),
    zs: fc.array(fc.record({ event_seq: fc.integer({ min: 1, max: 9 }), last: fc.integer({ min: 0, max: 20 }) }), { maxLength: 2 }),
    sessions: fc.array(
      fc.record({ event_seq: fc.integer({ min: 1, max: 9 }), device_time: fc.constantFrom("", "2026-02-28T08:00:00.000Z"), closed: fc.boolean() }),
      { maxLength: 4 },
    ),
  }),
);

function zFixture(g: typeof zTables extends fc.Arbitrary<infer T> ? T : never): Tables {
  return {
    sales_sales: g.sales.map((s, i) => ({ id: `s${i}`, cash_rounding_cents: 0, ...s })),
    sales_payments: g.payments.map(({ sale, ...p }, i) => ({ id: `p${i}`, sale_id: `s${sale}`, ...p })),
    sales_sale_lines: g.lines.map(({ sale, ...l }, i) => ({ id: `l${i}`, sale_id: `s${sale}`, ...l })),
    sales_credit_notes: g.notes.map((c, i) => ({ tenant_id: tenant, id: `n${i}`, ...c })),
    sales_z_closes: g.zs.map((z, i) => ({
      tenant_id: tenant, id: `z${i}`, z_number: i + 1, event_seq: z.event_seq, grand_total_cents: 5_000 * (i + 1),
      period_end: `2026-03-0${i + 1}T20:00:00.000Z`, breakdown: { last_ticket_number: z.last },
    })),
    sales_cash_sessions: g.sessions.map(({ closed: _, ...c }, i) => ({ tenant_id: tenant, id: `cs${i}`, register_id: "r1", ...c })),
    sales_cash_session_closes: g.sessions.flatMap((c, i) =>
      c.closed ? [{ tenant_id: tenant, id: `c${i}`, cash_session_id: `cs${i}` }] : [],
    ),
  };
}

/** An outcome as the screens use it: the report, or the code they show. */
const shown = <T>(o: { ok: true; value: T } | { ok: false; error: { code: string } }) => (o.ok ? o.value : o.error.code);

describe("reads that the database answers", () => {
  it("agree with the whole-table reads on the Z: the same report, or the same refusal, from the same rows", async () => {
    await fc.assert(
      fc.asyncProperty(zTables, fc.constantFrom("A", "B"), async (generated, prefix) => {
        const tables = zFixture(generated);
        const read = await reads.zSource(source(tables), prefix);
        const whole = await literal.zSource(tables, prefix);
        expect([read.previous, read.firstFactAt, read.openSessions]).toEqual([whole.previous, whole.firstFactAt, whole.openSessions]);
        expect(shown(computeZFromSums(read.previous, read.sales, read.creditNotesTtc))).toEqual(
          shown(computeZ(whole.previous, whole.sales, whole.creditNotesTtc)),
        );
      }),
      { numRuns: 300 },
    );
  });

  it("agree with the whole-table reads on last grand total and next ticket number", async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(sale, { maxLength: 25 }), fc.constantFrom("A", "B", "C"), async (rows, prefix) => {
        const tables = { sales_sales: rows.map((r, i) => ({ tenant_id: tenant, id: `s${i}`, ...r })) };
        expect(await reads.lastGrandTotal(source(tables), prefix)).toBe(await literal.lastGrandTotal(tables, prefix));
        expect(await reads.nextTicketNumber(source(tables), prefix)).toBe(await literal.nextTicketNumber(tables, prefix));
      }),
    );
  });

  it("agree on the open session of a register and the count of open sessions", async () => {
    await fc.assert(
      fc.asyncProperty(sessions, fc.constantFrom("r1", "r2"), async (list, registerId) => {
        const tables: Tables = {
          sales_cash_sessions: list.map((s, i) => ({
            tenant_id: tenant,
            id: `cs${i}`,
            register_id: s.register_id,
            cashier_user_id: "u1",
            device_time: `2026-03-0${(i % 9) + 1}T08:00:00.000Z`,
            event_seq: s.event_seq,
          })),
          sales_cash_session_closes: list.flatMap((s, i) => (s.closed ? [{ tenant_id: tenant, id: `c${i}`, cash_session_id: `cs${i}` }] : [])),
        };
        expect(await reads.openCashSession(source(tables), registerId)).toEqual(await literal.openCashSession(tables, registerId));
      }),
    );
  });

  it("agree on the customer search, page after page", async () => {
    await fc.assert(
      fc.asyncProperty(customers, name, fc.integer({ min: 0, max: 12 }), async (list, query, limit) => {
        const rows = list.map((c, i) => ({ tenant_id: tenant, id: `k${i}`, search_text: "", ...c }));
        // many rows, so that the search goes past its first page
        const tables = { customers_customers: Array.from({ length: 12 }, () => rows).flat() };
        const found = await reads.searchCustomers(source(tables), query, limit);
        expect(found.map((c) => c.id)).toEqual(await literal.searchCustomers(tables, query, limit));
      }),
      { numRuns: 60 },
    );
  });

  it("folds accents and case the same on both sides of a search", async () => {
    const tables = {
      customers_customers: [
        { tenant_id: tenant, id: "k1", name_fr: "Émile Zaïdi", name_ar: null, phone: null, search_text: "", deleted_at: null, is_active: 1, credit_limit_cents: null, default_due_days: 30 },
        { tenant_id: tenant, id: "k2", name_fr: "Emile", name_ar: null, phone: null, search_text: "", deleted_at: null, is_active: 0, credit_limit_cents: 5, default_due_days: null },
      ],
    };
    expect(await reads.searchCustomers(source(tables), "  emile zaidi ", 5)).toEqual([
      { id: "k1", nameFr: "Émile Zaïdi", nameAr: null, phone: null, creditLimitCents: null, defaultDueDays: 30 },
    ]);
  });
});

describe("the row reader", () => {
  it.each(["sales2", "Sales", "sales sales", 'x"y'])("refuses the table name %j before reading", async (table) => {
    await expect(source({}).rows(table)).rejects.toEqual(new PosError("PAYLOAD_INVALID", `identifiant SQL refusé : ${table}`));
  });

  it("answers an empty list for an empty `in`", async () => {
    expect(await source({ sales_sales: [{ id: "s" }] }).rows("sales_sales", { in: ["id", []] })).toEqual([]);
  });
});

describe("local reads", () => {
  it("leave out inactive and deleted products and keep the order of the others", async () => {
    const product = (id: string, extra: Row = {}) => ({
      tenant_id: tenant, id, sku: id, name_fr: `P ${id}`, name_ar: null, dimensions: null, sale_unit: "piece",
      qty_precision: 0, vat_rate_code: "normal", is_active: true, deleted_at: null, ...extra,
    });
    const tables = {
      catalog_products: [product("p1"), product("p2", { is_active: false }), product("p3", { deleted_at: "x" }), product("p4")],
      catalog_packagings: [{ tenant_id: tenant, id: "b4", product_id: "p4", name_fr: "Boîte", name_ar: null, qty_milli: 6000, deleted_at: null }],
    };
    const hit = (p: string, b: string | null = null) => ({ product_id: p, packaging_id: b, matched_barcode: null });
    const cards = await reads.productCards(source(tables), [hit("p4", "b4"), hit("p2"), hit("p3"), hit("p1")]);
    expect(cards.map((c) => [c.productId, c.packagingId, c.packQty])).toEqual([["p4", "b4", 6000], ["p1", null, null]]);
  });

  it("tell whether a user has a PIN without giving the hash", async () => {
    const user = (id: string, display_name: string, pin_hash: string | null, locale = "ar") => ({
      tenant_id: tenant, id, display_name, pin_hash, is_owner: false, locale, status: "active", deleted_at: null,
    });
    const users = await reads.users(source({ iam_users: [user("u2", "Zohra", null), user("u1", "Amine", "$argon2id$x")] }));
    expect(users).toEqual([
      { id: "u1", displayName: "Amine", isOwner: false, locale: "ar", hasPin: true },
      { id: "u2", displayName: "Zohra", isOwner: false, locale: "ar", hasPin: false },
    ]);
    // a language the till does not have is none, so that the tenant's setting chooses at sign-in
    const languages = await reads.users(source({ iam_users: [user("u1", "A", null, "fr"), user("u2", "B", null, ""), user("u3", "C", null, "en")] }));
    expect(languages.map((u) => u.locale)).toEqual(["fr", null, null]);
    expect(JSON.stringify(users)).not.toContain("argon2");
  });

  it("sum every ledger entry of a customer without snapshot nor watermark", async () => {
    const entry = (amount: number, customer = "k1") => ({ tenant_id: tenant, customer_id: customer, amount_cents: amount, event_seq: 1 });
    const tables = { customers_ledger_entries: [entry(1000), entry(-300), entry(50, "k2")] };
    expect(await reads.customerBalance(source(tables), "k1")).toBe(700);
  });

  it("give ticket number 1 and credit note number 1 to a prefix without any", async () => {
    expect(await reads.nextTicketNumber(source({}), "C1")).toBe(1);
    expect(await reads.nextCreditNoteNumber(source({ sales_credit_notes: [{ prefix: "AV", number: -4 }] }), "AV")).toBe(1);
  });
});
