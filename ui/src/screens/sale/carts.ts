// The carts on the till, each in a slot A to J and each saved as a parked cart at every change, so that a restart,
// a crash or a change of cashier loses nothing.
import { useEffect, useState } from "preact/hooks";
import type { LineMeta, ParkedCart } from "../../app/sale";
import { ids, nowIso } from "../../backend/clock";
import type { Backend, PendingCart } from "../../backend/types";
import { cartSchema, emptyCart } from "../../domain/cart";

export const SLOTS = "ABCDEFGHIJ";
/** Start-up and the last cart's sale may use every slot; the cashier's own new carts obey the setting. */
export const ALL_SLOTS = SLOTS.length;

export interface CartsState {
  entries: ParkedCart[];
  activeId: string | null;
}

const bySlot = (a: ParkedCart, b: ParkedCart) => a.slot.localeCompare(b.slot);

/** The entry a stored cart holds, or null when its data is not a cart. */
function entryOf(stored: PendingCart): Omit<ParkedCart, "slot"> | null {
  const data = stored.data;
  if (typeof data !== "object" || data === null || Array.isArray(data) || !("cart" in data)) return null;
  const cart = cartSchema.safeParse(data.cart);
  if (!cart.success) return null;
  const meta = data.meta;
  const isMeta = typeof meta === "object" && meta !== null && !Array.isArray(meta);
  return { id: stored.cart_id, cart: cart.data, meta: isMeta ? (meta as unknown as Record<string, LineMeta>) : {} };
}

export function createCartsStore() {
  let state: CartsState = { entries: [], activeId: null };
  let backend: Backend | null = null;
  let cashierId: string | null = null;
  const chains = new Map<string, Promise<void>>();
  const listeners = new Set<() => void>();

  const set = (next: CartsState) => {
    state = next;
    for (const l of [...listeners]) l();
  };

  /** Saves of one cart reach the back end in order; a failed one is dropped and the next carries the cart again. */
  const save = (entry: ParkedCart) => {
    if (!backend) return;
    const target = backend;
    const parked: PendingCart = {
      cart_id: entry.id,
      slot: entry.slot,
      cashier_user_id: cashierId,
      data: { cart: entry.cart, meta: entry.meta } as unknown as PendingCart["data"],
      updated_at: nowIso(),
    };
    const next = (chains.get(entry.id) ?? Promise.resolve()).then(
      () => target.saveCart(parked).catch(() => {}),
    );
    chains.set(entry.id, next);
    void next.then(() => {
      if (chains.get(entry.id) === next) chains.delete(entry.id);
    });
  };

  const store = {
    get state(): CartsState {
      return state;
    },
    get active(): ParkedCart | null {
      return state.entries.find((e) => e.id === state.activeId) ?? null;
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    init(nextBackend: Backend, cashierUserId: string, parked: readonly PendingCart[]): void {
      backend = nextBackend;
      cashierId = cashierUserId;
      const kept: Array<ParkedCart & { updatedAt: string }> = [];
      const oldestFirst = [...parked].sort((a, b) => (a.updated_at < b.updated_at ? -1 : a.updated_at > b.updated_at ? 1 : 0));
      for (const stored of oldestFirst) {
        const entry = entryOf(stored);
        if (!entry) continue;
        const taken = new Set(kept.map((k) => k.slot));
        const slot = SLOTS.includes(stored.slot) && stored.slot.length === 1 && !taken.has(stored.slot) ? stored.slot : [...SLOTS].find((s) => !taken.has(s));
        if (slot === undefined) continue;
        kept.push({ ...entry, slot, updatedAt: stored.updated_at });
      }
      const newest = [...kept].reverse();
      const active = newest.find((k) => k.cart.lines.length > 0) ?? newest[0] ?? null;
      set({ entries: kept.map(({ updatedAt: _, ...entry }) => entry).sort(bySlot), activeId: active?.id ?? null });
      if (kept.length === 0) store.newCart(ALL_SLOTS);
    },

    newCart(limit: number): ParkedCart | null {
      const slot = [...SLOTS].find((s) => !state.entries.some((e) => e.slot === s));
      if (slot === undefined || state.entries.length >= limit) return null;
      const id = ids.next();
      const entry: ParkedCart = { id, slot, cart: emptyCart(id), meta: {} };
      set({ entries: [...state.entries, entry].sort(bySlot), activeId: id });
      save(entry);
      return entry;
    },

    select(id: string): void {
      if (state.entries.some((e) => e.id === id)) set({ ...state, activeId: id });
    },

    selectNext(): void {
      if (state.entries.length < 2) return;
      const at = state.entries.findIndex((e) => e.id === state.activeId);
      set({ ...state, activeId: state.entries[(at + 1) % state.entries.length]!.id });
    },

    update(id: string, change: (entry: ParkedCart) => ParkedCart): void {
      const current = state.entries.find((e) => e.id === id);
      if (!current) return;
      const next = change(current);
      set({ ...state, entries: state.entries.map((e) => (e.id === id ? next : e)) });
      save(next);
    },

    /** Until the carts of the journal now in use are read, none shows: training's and the live ones never mix. */
    clear(): void {
      set({ entries: [], activeId: null });
    },

    /** The back end deletes a sold cart itself; here it only leaves the screen. */
    forget(id: string): void {
      const entries = state.entries.filter((e) => e.id !== id);
      set({ entries, activeId: entries[0]?.id ?? null });
      if (entries.length === 0) store.newCart(ALL_SLOTS);
    },
  };
  return store;
}

export type CartsStore = ReturnType<typeof createCartsStore>;

/** The main window's carts. */
export const cartsStore = createCartsStore();

export function useCarts(): CartsState {
  const [current, setCurrent] = useState(cartsStore.state);
  useEffect(() => {
    setCurrent(cartsStore.state);
    return cartsStore.subscribe(() => setCurrent(cartsStore.state));
  }, []);
  return current;
}
