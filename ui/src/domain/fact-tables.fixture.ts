/**
 * Fact tables of the local database and their columns, in declaration order, read from the till's own migration
 * files and schema lists, so the front end's tests follow the database as it is built.
 */
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const CORE_SRC = resolve(dirname(fileURLToPath(import.meta.url)), "../../../core/src");

function migrationColumns(): Map<string, string[]> {
  const tables = new Map<string, string[]>();
  const folder = join(CORE_SRC, "migrations");
  for (const file of readdirSync(folder).filter((f) => f.endsWith(".sql")).sort()) {
    const sql = readFileSync(join(folder, file), "utf8");
    for (const [, table, body] of sql.matchAll(/CREATE TABLE (?:IF NOT EXISTS )?"([^"]+)" \(([\s\S]*?)\n\);/g)) {
      const columns = [...body!.matchAll(/^\s*"([^"]+)"/gm)].map((m) => m[1]!);
      tables.set(table!, columns);
    }
    for (const [, table, column] of sql.matchAll(/ALTER TABLE "([^"]+)" ADD(?: COLUMN)? "([^"]+)"/g)) {
      tables.get(table!)?.push(column!);
    }
  }
  return tables;
}

/** The names of a `std::array<std::string_view, N> NAME = {...}` list of the schema header. */
function schemaList(name: string): string[] {
  const header = readFileSync(join(CORE_SRC, "schema.h"), "utf8");
  const list = new RegExp(`${name} = \\{([^}]*)\\}`).exec(header);
  if (!list) throw new Error(`${name} missing from schema.h`);
  return [...list[1]!.matchAll(/"([^"]+)"/g)].map((m) => m[1]!);
}

/** The tables an event may write rows into, in the journal's order. */
export const PROJECTION_TABLES: readonly string[] = schemaList("PROJECTION_TABLES");

/** The columns the journal fills itself. */
export const CORE_FILLED_COLUMNS: readonly string[] = schemaList("CORE_FILLED_COLUMNS");

const COLUMNS = migrationColumns();
export const FACT_TABLE_COLUMNS: Record<string, readonly string[]> = Object.fromEntries(
  PROJECTION_TABLES.map((table) => [table, COLUMNS.get(table) ?? []]),
);
