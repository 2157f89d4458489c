// The back end inside the desktop shell: the till's commands through the generated bindings, and the reads that
// the front end builds itself as read-only SQL.
import { listen } from "../ipc";
import { commands, type EventDraft as WireDraft, type JsonValue, type QueryResult } from "../shared/shell/bindings";
import { unwrap } from "./errors";
import * as reads from "./reads";
import { columnMode, SCHEMA, type ColumnSpec, type TableName } from "./schema";
import type { Backend, Row, RowFilter, RowOptions, RowSource, TotalsOptions } from "./types";

const quote = (name: string) => `"${reads.checkIdentifier(name)}"`;

export interface Statement {
  sql: string;
  params: unknown[];
}

/** The conditions of a filter on `table`, joined by AND, their values pushed to `params` in the text's order. */
function conditions(table: string, filter: RowFilter, params: unknown[]): string[] {
  const where: string[] = [];
  for (const [column, value] of Object.entries(filter.eq ?? {})) {
    if (value === null || value === undefined) where.push(`${quote(column)} IS NULL`);
    else where.push(`${quote(column)} = ?`), params.push(value);
  }
  for (const [column, value] of Object.entries(filter.gt ?? {})) where.push(`${quote(column)} > ?`), params.push(value);
  if (filter.in) {
    const [column, values] = filter.in;
    where.push(`${quote(column)} IN (${values.map(() => "?").join(", ")})`);
    params.push(...values);
  }
  for (const [column, value] of Object.entries(filter.isNot ?? {}))
    where.push(`${quote(column)} IS NOT ?`), params.push(value);
  if (filter.notExists) {
    const { table: other, match } = filter.notExists;
    const on = match.map(([theirs, ours]) => `o.${quote(theirs)} = ${quote(table)}.${quote(ours)}`).join(" AND ");
    where.push(`NOT EXISTS (SELECT 1 FROM ${quote(other)} AS o WHERE ${on})`);
  }
  if (filter.within) {
    // as a list the database walks, each of its rows found through the index of our columns
    const { table: other, match, filter: theirs } = filter.within;
    const tuple = (columns: string[]) => (columns.length === 1 ? columns[0]! : `(${columns.join(", ")})`);
    const inner = conditions(other, theirs, params);
    where.push(
      `${tuple(match.map(([, ours]) => quote(ours)))} IN (SELECT ${match.map(([t]) => quote(t)).join(", ")} FROM ${quote(other)}` +
        `${inner.length ? ` WHERE ${inner.join(" AND ")}` : ""})`,
    );
  }
  return where;
}

function fromWhere(table: string, filter: RowFilter, params: unknown[]): string {
  const where = conditions(table, filter, params);
  return ` FROM ${quote(table)}${where.length ? ` WHERE ${where.join(" AND ")}` : ""}`;
}

/** One SELECT; conditions are bound, identifiers checked and quoted. Null when an empty `in` makes it pointless. */
export function selectStatement(table: string, filter: RowFilter = {}, options: RowOptions = {}): Statement | null {
  reads.checkRowRequest(table, filter, options);
  if (filter.in && filter.in[1].length === 0) return null;
  const params: unknown[] = [];
  const columns = options.columns?.length ? options.columns.map(quote) : ["*"];
  if (options.isSet) columns.push(`(${quote(options.isSet[0])} IS NOT NULL) AS ${quote(options.isSet[1])}`);
  let sql = `SELECT ${columns.join(", ")}${fromWhere(table, filter, params)}`;
  if (options.orderBy?.length) sql += ` ORDER BY ${options.orderBy.map(([c, d]) => `${quote(c)} ${d.toUpperCase()}`).join(", ")}`;
  if (options.limit !== undefined) sql += " LIMIT ?", params.push(options.limit);
  if (options.offset !== undefined) sql += `${options.limit === undefined ? " LIMIT -1" : ""} OFFSET ?`, params.push(options.offset);
  return { sql, params };
}

const SAFE = Number.MAX_SAFE_INTEGER;

/** One grouped SELECT: per summed column its sum and the count of its cells that are neither null nor safe integers. */
export function totalsStatement(table: string, filter: RowFilter, options: TotalsOptions): Statement {
  reads.checkTotalsRequest(table, filter, options);
  const params: unknown[] = [];
  const columns = [...(options.by ? [`${quote(options.by)} AS "group_key"`] : []), `count(*) AS "row_count"`];
  for (const c of options.sum) {
    const q = quote(c);
    columns.push(
      `sum(${q}) AS "sum_${c}"`,
      `count(CASE WHEN typeof(${q}) NOT IN ('integer', 'null') OR ${q} NOT BETWEEN -${SAFE} AND ${SAFE} THEN 1 END) AS "odd_${c}"`,
    );
  }
  const groups = options.by ? ` GROUP BY ${quote(options.by)}` : "";
  return { sql: `SELECT ${columns.join(", ")}${fromWhere(table, filter, params)}${groups}`, params };
}

async function run(statement: Statement): Promise<QueryResult> {
  return unwrap(commands.query(statement.sql, statement.params as JsonValue[]));
}

function toRows(result: QueryResult, decode?: (column: string, value: unknown) => unknown): Row[] {
  return result.rows.map((cells) => {
    const row: Row = {};
    result.columns.forEach((column, i) => {
      const value = cells[i] ?? null;
      row[column] = decode ? decode(column, value) : value;
    });
    return row;
  });
}

function decoder(table: TableName) {
  const columns = SCHEMA[table] as Record<string, ColumnSpec>;
  return (column: string, value: unknown): unknown => {
    const spec = columns[column];
    if (!spec || value === null) return value;
    switch (columnMode(spec)) {
      case "boolean":
        return value === 1 || value === true;
      case "json":
        if (typeof value !== "string") return value;
        try {
          return JSON.parse(value);
        } catch {
          return null;
        }
      default:
        return value;
    }
  };
}

/** The row reader gives columns as stored; the query builder decodes them by the mirror's value modes. */
export const queryRows: RowSource = {
  async rows(table, filter, options) {
    const statement = selectStatement(table, filter, options);
    return statement ? toRows(await run(statement)) : [];
  },
  async select(table, filter, options) {
    const statement = selectStatement(table, filter, options);
    if (!statement) return [];
    return toRows(await run(statement), table in SCHEMA ? decoder(table as TableName) : undefined);
  },
  async totals(table, filter, options) {
    return toRows(await run(totalsStatement(table, filter, options))).map((r) => ({
      key: r.group_key ?? null,
      rows: Number(r.row_count),
      sums: Object.fromEntries(options.sum.map((c) => [c, Number(r[`odd_${c}`]) > 0 ? null : Number(r[`sum_${c}`] ?? 0)])),
    }));
  },
  state: (key) => reads.uiState(queryRows, key),
};

const identity = () => unwrap(commands.getIdentity());

export function createDesktopBackend(): Backend {
  return {
    kind: "desktop",
    appInfo: () => unwrap(commands.appInfo()),
    identity,
    enroll: (code, registerName) => unwrap(commands.enrollRegister(code, registerName)),
    chainHead: () => unwrap(commands.chainHead()),
    recordEvent: (draft) => unwrap(commands.recordEvent(draft as unknown as WireDraft)),
    findBarcode: (code) => unwrap(commands.findBarcode(code)),
    searchProducts: (text, limit) => unwrap(commands.searchProducts(text, limit)),

    ...reads.localReads(queryRows, identity),

    uiState: (key) => reads.uiState(queryRows, key),
    setUiState: async (key, value) => void (await unwrap(commands.setUiState(key, value))),
    listCarts: () => unwrap(commands.listCarts()),
    saveCart: async (cart) => void (await unwrap(commands.saveCart(cart))),
    discardCart: async (cartId) => void (await unwrap(commands.discardCart(cartId))),
    checkPin: (userId, pin, maxAttempts) => unwrap(commands.checkPin(userId, pin, maxAttempts)),
    syncStatus: () => unwrap(commands.syncStatus()),
    syncNow: () => commands.syncNow(),
    reportPresence: (userId, sessionId, hardware) => commands.reportPresence(userId, sessionId, hardware),
    onSyncStatus(listener) {
      return listen("sync-status", () => {
        unwrap(commands.syncStatus()).then(listener, () => {});
      });
    },
    trainingEnter: () => unwrap(commands.trainingEnter()),
    trainingExit: async () => void (await unwrap(commands.trainingExit())),
    printRaster: async (target, job) => void (await unwrap(commands.printRaster(target, job))),
    openDrawer: async (target, pin5) => void (await unwrap(commands.openDrawer(target, pin5))),
    discoverPrinters: (scanNetwork) => unwrap(commands.discoverPrinters(scanNetwork)),
    monitors: () => commands.monitors(),
    customerDisplayOpen: async (index) => void (await unwrap(commands.customerDisplayOpen(index))),
    customerDisplayUpdate: async (payload) => void (await unwrap(commands.customerDisplayUpdate(payload))),
    onCustomerDisplay: (listener) => listen<JsonValue>("customer-display", listener),
    prerequisiteChecks: () => unwrap(commands.prerequisiteChecks()),
    diagnosticsReport: () => unwrap(commands.diagnosticsReport()),
    exportSupportReport: () => unwrap(commands.exportSupportReport()),
    checkUpdate: () => unwrap(commands.checkUpdate()),
    installUpdate: async () => void (await unwrap(commands.installUpdate())),
  };
}
