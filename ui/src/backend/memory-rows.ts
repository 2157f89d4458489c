// The row reader on in-memory tables: the filters, orders, limits and sums of the till's SQL reads, played on
// rows as the simulation keeps them.
import { checkRowRequest, checkTotalsRequest } from "./reads";
import type { Row, RowFilter, RowGroup, RowOptions, RowSource, TotalsOptions } from "./types";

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

export function readRows(tables: Record<string, Row[]>, table: string, filter: RowFilter = {}, options: RowOptions = {}): Row[] {
  checkRowRequest(table, filter, options);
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
  checkTotalsRequest(table, filter, options);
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
