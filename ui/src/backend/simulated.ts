// A back end for an ordinary browser: the demonstration shop kept in local storage, the journal's rules played in
// memory and read through the memory row reader, so the whole interface runs without the desktop shell.
import { version } from "../../package.json";
import { now, nowIso } from "./clock";
import { PosError } from "./errors";
import { IDENTITY, REGISTER, USERS, ZERO_HASH, demoTables } from "./demo-data";
import { memorySource, readRows } from "./memory-rows";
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
  RowSource,
  SyncStatus,
} from "./types";

const STORAGE_KEY = "quillabrook-sim-v1";
const LOCK_MS = 30_000;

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
