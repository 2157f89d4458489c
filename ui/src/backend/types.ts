// What every screen may ask of the till's back end, whichever implementation answers.
import type * as Wire from "../shared/shell/bindings";
import type { CashFact } from "../domain/cash";
import type { EventDraft } from "../domain/facts";
import type { Actor } from "../domain/permissions";
import type { PriceRow } from "../domain/price";
import type { SettingRow } from "../domain/settings";
import type { PreviousZ, ZSalesSums } from "../domain/z";

export type {
  AppInfo,
  ChainHead,
  Check,
  Discovery,
  Identity,
  JsonValue,
  PendingCart,
  PinCheck,
  PrinterTarget,
  ProductHit,
  RasterJob,
  Recorded,
  SupportReport,
  SyncStatus,
  UpdateInfo,
} from "../shared/shell/bindings";

/** The draft as `record_event` takes it: the fact builders' draft and the head it was built on. */
export type RecordDraft = EventDraft & { expected_head_seq: number };

export interface ProductCard {
  productId: string;
  packagingId: string | null;
  sku: string;
  nameFr: string;
  nameAr: string | null;
  dimensions: string | null;
  unit: string;
  qtyPrecision: number;
  vatCode: string;
  packQty: number | null;
  packNameFr: string | null;
  packNameAr: string | null;
}

export interface TillUser {
  id: string;
  displayName: string;
  isOwner: boolean;
  /** null: the user has none of the till's languages, and the tenant's setting chooses. */
  locale: "fr" | "ar" | null;
  hasPin: boolean;
}

export interface StoreTexts {
  nameFr: string;
  nameAr: string | null;
  address: string | null;
  phone: string | null;
}

export interface OpenSession {
  id: string;
  cashierUserId: string;
  openedAt: string;
}

export interface SessionSnapshot {
  cashSessionId: string;
  cashierUserId: string;
  openedAt: string;
  openingFloat: number;
  facts: CashFact[];
  salesCount: number;
  itemsCount: number;
}

export interface ZSource {
  previous: (PreviousZ & { eventSeq: number }) | null;
  sales: ZSalesSums;
  creditNotesTtc: number | null;
  firstFactAt: string | null;
  openSessions: number;
}

export interface FoundSaleLine {
  lineId: string;
  productId: string;
  packagingId: string | null;
  nameFr: string;
  nameAr: string | null;
  qty: number;
  unitPrice: number;
  discount: number;
  rateBp: number;
  ht: number;
  tax: number;
  ttc: number;
  returnedQty: number;
}

export interface FoundSale {
  saleId: string;
  ticket: string;
  customerId: string | null;
  soldAt: string;
  paymentMethods: string[];
  lines: FoundSaleLine[];
}

export interface CustomerHit {
  id: string;
  nameFr: string;
  nameAr: string | null;
  phone: string | null;
  creditLimitCents: number | null;
  defaultDueDays: number | null;
}

export type Unsubscribe = () => void;

export interface Backend {
  readonly kind: "desktop" | "simulated";
  appInfo(): Promise<Wire.AppInfo>;
  identity(): Promise<Wire.Identity | null>;
  enroll(code: string, registerName: string): Promise<Wire.Identity>;
  chainHead(): Promise<Wire.ChainHead>;
  recordEvent(draft: RecordDraft): Promise<Wire.Recorded>;
  findBarcode(code: string): Promise<Wire.ProductHit | null>;
  searchProducts(text: string, limit: number): Promise<Wire.ProductHit[]>;
  productCards(hits: readonly Wire.ProductHit[]): Promise<ProductCard[]>;
  salePrices(productId: string): Promise<PriceRow[]>;
  defaultPriceListId(): Promise<string | null>;
  settingRows(): Promise<SettingRow[]>;
  users(): Promise<TillUser[]>;
  actor(userId: string): Promise<Actor>;
  store(): Promise<StoreTexts | null>;
  openCashSession(registerId: string): Promise<OpenSession | null>;
  nextTicketNumber(ticketPrefix: string): Promise<number>;
  lastGrandTotal(ticketPrefix: string): Promise<number>;
  nextCreditNoteNumber(prefix: string): Promise<number>;
  sessionSnapshot(cashSessionId: string): Promise<SessionSnapshot | null>;
  zSource(ticketPrefix: string): Promise<ZSource>;
  findSale(ticketPrefix: string, ticketNumber: number): Promise<FoundSale | null>;
  searchCustomers(query: string, limit: number): Promise<CustomerHit[]>;
  customerBalance(customerId: string): Promise<number>;
  uiState(key: string): Promise<Wire.JsonValue | null>;
  setUiState(key: string, value: Wire.JsonValue): Promise<void>;
  listCarts(): Promise<Wire.PendingCart[]>;
  saveCart(cart: Wire.PendingCart): Promise<void>;
  discardCart(cartId: string): Promise<void>;
  checkPin(userId: string, pin: string, maxAttempts: number): Promise<Wire.PinCheck>;
  syncStatus(): Promise<Wire.SyncStatus>;
  syncNow(): Promise<void>;
  reportPresence(currentUserId: string | null, openCashSessionId: string | null, hardware: Record<string, Wire.JsonValue>): Promise<void>;
  onSyncStatus(listener: (status: Wire.SyncStatus) => void): Unsubscribe;
  trainingEnter(): Promise<Wire.Identity>;
  trainingExit(): Promise<void>;
  printRaster(target: Wire.PrinterTarget, job: Wire.RasterJob): Promise<void>;
  openDrawer(target: Wire.PrinterTarget, pin5: boolean): Promise<void>;
  discoverPrinters(scanNetwork: boolean): Promise<Wire.Discovery>;
  monitors(): Promise<string[]>;
  customerDisplayOpen(screenIndex: number): Promise<void>;
  customerDisplayUpdate(payload: Wire.JsonValue): Promise<void>;
  onCustomerDisplay(listener: (payload: Wire.JsonValue) => void): Unsubscribe;
  prerequisiteChecks(): Promise<Wire.Check[]>;
  diagnosticsReport(): Promise<Wire.SupportReport>;
  exportSupportReport(): Promise<string>;
  checkUpdate(): Promise<Wire.UpdateInfo | null>;
  installUpdate(): Promise<void>;
}

/** A stored row as the row reader gives it: every column of the answer, JSON columns still as their text. */
export type Row = Record<string, unknown>;

/**
 * Conditions of the row reader, joined by AND: `eq` (null means IS NULL), `gt`, `in`, `isNot` (keeps nulls, as
 * SQL's IS NOT does), `notExists`: no row of `table` whose columns equal this row's (pairs of their column, ours),
 * and `within`: the columns equal those of a row of `table` that `filter` keeps (nulls never equal, as in SQL).
 */
export interface RowFilter {
  eq?: Record<string, unknown>;
  gt?: Record<string, unknown>;
  in?: [string, readonly unknown[]];
  isNot?: Record<string, unknown>;
  notExists?: { table: string; match: ReadonlyArray<[string, string]> };
  within?: { table: string; match: ReadonlyArray<[string, string]>; filter: RowFilter };
}

/** "rowid" names the table's own order; `isSet` adds a 0/1 column telling whether a column holds a value. */
export interface RowOptions {
  columns?: readonly string[];
  isSet?: [column: string, as: string];
  orderBy?: ReadonlyArray<[string, "asc" | "desc"]>;
  limit?: number;
  offset?: number;
}

/** Sums over the rows a filter keeps, in groups of equal `by` values (all the rows in one group without it). */
export interface TotalsOptions {
  by?: string;
  sum: readonly string[];
}

/**
 * One group of `totals`: its `by` value as stored, its number of rows and, per summed column, the exact sum of its
 * cells (nulls count nothing), or null when a cell holds anything but a safe integer.
 */
export interface RowGroup {
  key: unknown;
  rows: number;
  sums: Record<string, number | null>;
}

/**
 * What the local reads run on: the desktop's statements or the simulated tables. `rows` gives columns as stored,
 * `select` in their value mode (booleans as such, JSON decoded); `totals` sums where the rows are kept, so that
 * the answer stays small however many rows there are; `state` is a decoded key/value entry or null.
 */
export interface RowSource {
  rows(table: string, filter?: RowFilter, options?: RowOptions): Promise<Row[]>;
  totals(table: string, filter: RowFilter, options: TotalsOptions): Promise<RowGroup[]>;
  select(table: string, filter?: RowFilter, options?: RowOptions): Promise<Row[]>;
  state(key: string): Promise<unknown>;
}
