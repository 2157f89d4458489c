import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ENROLMENT_CODE, sandbox, startFakeServer, startHarness, type FakeServer, type Harness } from "../../tests/harness";
import { commitSale } from "../app/sale";
import { appStore } from "../app/store";
import { emptyCart, type Cart } from "../domain/cart";
import { buildDrawerOpening, buildSessionOpening } from "../domain/facts";
import { ids } from "./clock";
import { createDesktopBackend, queryRows, selectStatement, totalsStatement } from "./desktop";
import { PosError } from "./errors";
import { getBackend } from "./index";
import { appendEvent, recordFactByUser } from "./journal";
import * as reads from "./reads";
import { SCHEMA } from "./schema";
import { memorySource } from "./memory-rows";
import type { Backend, RecordDraft, Row } from "./types";

describe("the statements of the row reader", () => {
  it.each([
    [{}, {}, 'SELECT * FROM "sales_sales"', []],
    [{ eq: { ticket_prefix: "C1", customer_id: null } }, {}, 'SELECT * FROM "sales_sales" WHERE "ticket_prefix" = ? AND "customer_id" IS NULL', ["C1"]],
    [{ gt: { event_seq: 4 }, in: ["id", ["a", "b"]] }, {}, 'SELECT * FROM "sales_sales" WHERE "event_seq" > ? AND "id" IN (?, ?)', [4, "a", "b"]],
    [
      { isNot: { is_active: 0 } },
      { columns: ["id"], orderBy: [["ticket_number", "desc"], ["rowid", "asc"]], limit: 1, offset: 2 },
      'SELECT "id" FROM "sales_sales" WHERE "is_active" IS NOT ? ORDER BY "ticket_number" DESC, "rowid" ASC LIMIT ? OFFSET ?',
      [0, 1, 2],
    ],
  ] as const)("%j %j", (filter, options, sql, params) => {
    expect(selectStatement("sales_sales", filter as never, options as never)).toEqual({ sql, params });
  });

  it("sums in groups, over the rows of the sales another filter keeps, with the cells that refuse a sum counted", () => {
    const within = {
      table: "sales_sales",
      match: [["tenant_id", "tenant_id"], ["id", "sale_id"]] as Array<[string, string]>,
      filter: { eq: { ticket_prefix: "C1" }, gt: { ticket_number: 7 } },
    };
    const odd = (c: string) =>
      `count(CASE WHEN typeof("${c}") NOT IN ('integer', 'null') OR "${c}" NOT BETWEEN -9007199254740991 AND 9007199254740991` +
      ` THEN 1 END) AS "odd_${c}"`;
    const payments = totalsStatement("sales_payments", { eq: { register_id: "r" }, within }, { by: "method", sum: ["amount_cents"] });
    expect(payments).toEqual({
      sql:
        `SELECT "method" AS "group_key", count(*) AS "row_count", sum("amount_cents") AS "sum_amount_cents", ${odd("amount_cents")}` +
        ` FROM "sales_payments" WHERE "register_id" = ? AND ("tenant_id", "sale_id") IN (SELECT "tenant_id", "id" FROM "sales_sales"` +
        ` WHERE "ticket_prefix" = ? AND "ticket_number" > ?) GROUP BY "method"`,
      params: ["r", "C1", 7],
    });
    expect(totalsStatement("sales_sales", {}, { sum: [] }).sql).toBe('SELECT count(*) AS "row_count" FROM "sales_sales"');
    const refused = { within: { ...within, filter: { eq: { "1=1 OR id": 1 } } } };
    expect(() => totalsStatement("sales_payments", refused, { sum: [] })).toThrow(
      new PosError("PAYLOAD_INVALID", "identifiant SQL refusé : 1=1 OR id"),
    );
  });

  it("sends nothing for an empty `in` or a refused name", () => {
    expect(selectStatement("sales_sales", { in: ["id", []] })).toBeNull();
    expect(() => selectStatement("sales_sales", { eq: { "id = 1 OR 1": 1 } })).toThrow(
      new PosError("PAYLOAD_INVALID", "identifiant SQL refusé : id = 1 OR 1"),
    );
  });
});

describe("the desktop back end on the real till", () => {
  const box = sandbox();
  let server: FakeServer;
  let harness: Harness;
  let backend: Backend;
  const user = { id: ids.next(), displayName: "Nadia", isOwner: false, locale: "fr" as const, hasPin: true };

  beforeAll(async () => {
    server = await startFakeServer(box.dir);
    harness = startHarness(box.env, box.env.LOCALAPPDATA!, server);
    harness.install();
    backend = createDesktopBackend();
  });
  afterAll(async () => {
    await harness.stop();
    server.stop();
    globalThis.webkit = undefined;
    box.remove();
  });

  it("enrols, then boots the store into login", async () => {
    expect(await backend.identity()).toBeNull();
    const identity = await backend.enroll(ENROLMENT_CODE, "Caisse test");
    expect(identity.register_name).toBe("Caisse test");
    await appStore.boot();
    expect(appStore.state.phase).toBe("login");
    expect(appStore.state.backend?.kind).toBe("desktop");
    expect(await getBackend()).toBe(appStore.state.backend); // made once, the same for every caller
  });

  it("opens a session and records two sales with consecutive tickets and grand totals", async () => {
    await appStore.signIn(user);
    const cashSessionId = ids.next();
    const { recorded: opened } = await recordFactByUser(backend, user.id, () =>
      buildSessionOpening({ cashSessionId, cashierUserId: user.id, openingFloat: 10_000 }),
    );
    appStore.setCashSession({ id: cashSessionId, cashierUserId: user.id, openedAt: opened.device_time });
    expect(await backend.openCashSession(appStore.state.identity!.register_id)).toEqual(appStore.state.cashSession);

    const first = await commitSale({ id: ids.next(), meta: {} }, paidCart(12_000, 12_000));
    const second = await commitSale({ id: ids.next(), meta: {} }, paidCart(3_000, 5_000));
    const prefix = appStore.state.identity!.ticket_prefix;
    expect([first.ticket, second.ticket, second.change]).toEqual([`${prefix}1`, `${prefix}2`, 2_000]);
    expect([first.payload.grand_total_cents, second.payload.grand_total_cents]).toEqual([12_000, 15_000]);
    expect(await backend.lastGrandTotal(prefix)).toBe(15_000);
    expect(await backend.nextTicketNumber(prefix)).toBe(3);
  });

  it("rebuilds after another write moved the head, with the ticket number read at the last attempt", async () => {
    const prefix = appStore.state.identity!.ticket_prefix;
    let attempt = 0;
    const tickets: number[] = [];
    const eventId = ids.next();
    const recorded = await appendEvent(backend, async () => {
      attempt += 1;
      tickets.push(await backend.nextTicketNumber(prefix));
      // another write wins the race twice
      if (attempt < 3) await commitSale({ id: ids.next(), meta: {} }, paidCart(1_000, 1_000));
      return saleDraft(tickets.at(-1)!, eventId);
    });
    expect(recorded.replayed).toBe(false);
    expect(tickets).toEqual([3, 4, 5]);
    const [row] = await queryRows.rows("sales_sales", { eq: { event_id: recorded.event_id } });
    expect(row?.ticket_number).toBe(5);
  });

  it("gives up after three moved heads and passes any other failure on at once", async () => {
    const eventId = ids.next();
    const moving = appendEvent(backend, async () => {
      await commitSale({ id: ids.next(), meta: {} }, paidCart(1_000, 1_000));
      return saleDraft(99, eventId);
    });
    await expect(moving).rejects.toMatchObject({ code: "CHAIN_HEAD_MOVED" });
    let builds = 0;
    const refused = appendEvent(backend, () => {
      builds += 1;
      return { ...saleDraft(100, ids.next()), type: "Not A Type" };
    });
    await expect(refused).rejects.toBeInstanceOf(PosError);
    expect(builds).toBe(1);
  });

  it("rebuilds a fact at each attempt with the same event id and entity ids", async () => {
    const drafts: RecordDraft[] = [];
    const watched: Backend = { ...backend, recordEvent: (draft) => (drafts.push(draft), backend.recordEvent(draft)) };
    let calls = 0;
    const openingId = ids.next();
    const session = appStore.state.cashSession!.id;
    const { fact, recorded } = await recordFactByUser(watched, user.id, async () => {
      calls++;
      // another write wins the race twice
      if (calls < 3) await recordFactByUser(backend, user.id, () => buildDrawerOpening({ openingId: ids.next(), cashSessionId: null }));
      return buildDrawerOpening({ openingId, cashSessionId: session });
    });
    expect(calls).toBe(3);
    expect(new Set(drafts.map((d) => d.event_id)).size).toBe(1);
    expect(drafts.every((d) => d.user_id === user.id && d.payload.opening_id === openingId)).toBe(true);
    expect(recorded.event_id).toBe(drafts[0]!.event_id);
    expect(fact.type).toBe("treasury.drawer.opened");
    await expect(recordFactByUser(null, user.id, () => fact)).rejects.toMatchObject({ code: "REGISTER_NOT_ENROLLED" });
    await expect(recordFactByUser(watched, null, () => fact)).rejects.toMatchObject({ code: "REGISTER_NOT_ENROLLED" });
  });

  it("answers the local reads in SQL as the same reads answer on the rows read back", async () => {
    const tables: Record<string, Row[]> = {};
    for (const table of ["sales_sales", "sales_payments", "sales_sale_lines", "sales_cash_sessions", "sales_cash_session_closes", "sales_z_closes", "sales_credit_notes", "catalog_products"])
      tables[table] = await queryRows.rows(table);
    const memory = memorySource(() => tables);
    const { ticket_prefix: prefix, register_id: registerId } = appStore.state.identity!;
    const session = appStore.state.cashSession!.id;
    for (const read of [
      (s: typeof memory) => reads.lastGrandTotal(s, prefix),
      (s: typeof memory) => reads.nextTicketNumber(s, prefix),
      (s: typeof memory) => reads.openCashSession(s, registerId),
      (s: typeof memory) => reads.zSource(s, prefix),
      (s: typeof memory) => reads.sessionSnapshot(s, session),
      (s: typeof memory) => reads.findSale(s, prefix, 2),
    ])
      expect(await read(queryRows)).toEqual(await read(memory));
    const z = await backend.zSource(prefix);
    expect([z.sales.count, z.openSessions, z.previous]).toEqual([8, 1, null]);
  });

  it("answers every read of the one table of local reads as the simulation's row source answers it on the same rows", async () => {
    const tables: Record<string, Row[]> = {};
    for (const table of Object.keys(SCHEMA)) tables[table] = await queryRows.select(table);
    const memory = reads.localReads(memorySource(() => tables), () => backend.identity());
    const { ticket_prefix: prefix, register_id: registerId } = appStore.state.identity!;
    const args: { [K in keyof reads.LocalReads]: Parameters<reads.LocalReads[K]> } = {
      productCards: [[{ product_id: ids.next(), packaging_id: null, matched_barcode: null }]],
      salePrices: [ids.next()],
      defaultPriceListId: [],
      settingRows: [],
      users: [],
      actor: [user.id],
      store: [],
      openCashSession: [registerId],
      nextTicketNumber: [prefix],
      lastGrandTotal: [prefix],
      nextCreditNoteNumber: [prefix],
      sessionSnapshot: [appStore.state.cashSession!.id],
      zSource: [prefix],
      findSale: [prefix, 2],
      searchCustomers: ["", 10],
      customerBalance: [ids.next()],
    };
    for (const name of Object.keys(args) as Array<keyof reads.LocalReads>) {
      const read = (from: reads.LocalReads) => (from[name] as (...a: unknown[]) => Promise<unknown>)(...args[name]);
      expect(await read(backend), name).toEqual(await read(memory));
    }
  });
});

function paidCart(price: number, cash: number): Cart {
  return {
    ...emptyCart(ids.next()),
    lines: [
      {
        id: ids.next(),
        productId: ids.next(),
        packagingId: null,
        unit: "piece",
        qtyPrecision: 0,
        qty: 1000,
        unitPrice: price,
        vat: { kind: "fixed", rate_bp: 1900 },
        priceOrigin: "manual",
        discount: null,
      },
    ],
    payments: [{ id: ids.next(), method: "cash", amount: cash }],
  };
}

function saleDraft(ticketNumber: number, eventId: string) {
  const saleId = ids.next();
  const { identity, cashSession } = appStore.state;
  return {
    event_id: eventId,
    type: "sales.sale.recorded",
    schema_version: 1,
    user_id: null,
    payload: { sale_id: saleId },
    projections: [
      {
        table: "sales_sales",
        row: {
          id: saleId, cash_session_id: cashSession!.id, ticket_number: ticketNumber, ticket_prefix: identity!.ticket_prefix,
          tax_regime: "real", subtotal_ht_cents: 0, discount_cents: 0, tax_total_cents: 0, stamp_duty_cents: 0,
          total_ttc_cents: 0, cash_rounding_cents: 0, grand_total_cents: 0, line_count: 0,
        },
      },
    ],
  };
}
