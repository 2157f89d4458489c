// What every screen of the main window shares, and the till's walk from start to the sale: boot, reload, the
// signed-in user, the open cash session, language, theme, sync status and notices.
import { getBackend } from "../backend";
import type { Backend, Identity, AppInfo, OpenSession, StoreTexts, SyncStatus, TillUser } from "../backend/types";
import type { Locale } from "../domain/format";
import type { Actor } from "../domain/permissions";
import { SettingsView } from "../domain/settings";
import { now } from "../backend/clock";

export type Phase = "booting" | "failed" | "enroll" | "login" | "open_session" | "ready";
export type Theme = "light" | "dark";
export type Tone = "success" | "error" | "info";

export interface Notice {
  id: number;
  tone: Tone;
  key: string;
  params?: Record<string, unknown>;
}

export interface AppState {
  phase: Phase;
  backend: Backend | null;
  appInfo: AppInfo | null;
  identity: Identity | null;
  store: StoreTexts | null;
  settings: SettingsView | null;
  defaultPriceListId: string | null;
  users: TillUser[];
  user: TillUser | null;
  actor: Actor | null;
  cashSession: OpenSession | null;
  locale: Locale;
  theme: Theme;
  sync: SyncStatus | null;
  notices: Notice[];
  /** Where the notices go: the notice places of the modal dialogs shown, in the order shown, the last on top. */
  noticePlaces: HTMLElement[];
  bootError: string | null;
}

const initial = (): AppState => ({
  phase: "booting",
  backend: null,
  appInfo: null,
  identity: null,
  store: null,
  settings: null,
  defaultPriceListId: null,
  users: [],
  user: null,
  actor: null,
  cashSession: null,
  locale: "fr",
  theme: "light",
  sync: null,
  notices: [],
  noticePlaces: [],
  bootError: null,
});

const NOTICES_KEPT = 3;
const NOTICE_MS: Record<Tone, number> = { success: 4000, info: 4000, error: 8000 };
const NO_HARDWARE = {};

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createAppStore() {
  let state = initial();
  let nextNoticeId = 1;
  const listeners = new Set<() => void>();

  const set = (patch: Partial<AppState>) => {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  };
  const sessionPhase = (session: OpenSession | null): Phase => (session ? "ready" : "open_session");
  const report = (user: TillUser | null) => {
    state.backend?.reportPresence(user?.id ?? null, state.cashSession?.id ?? null, NO_HARDWARE).catch(() => {});
  };

  const store = {
    get state(): AppState {
      return state;
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    async boot(): Promise<void> {
      try {
        const backend = await getBackend();
        set({ backend });
        backend.onSyncStatus((sync) => set({ sync }));
        const [locale, theme] = await Promise.all([
          backend.uiState("ui:locale").catch(() => null),
          backend.uiState("ui:theme").catch(() => null),
        ]);
        set({ locale: locale === "ar" ? "ar" : "fr", theme: theme === "dark" ? "dark" : "light" });
        await store.reload();
        backend.syncStatus().then((sync) => set({ sync }), () => {});
      } catch (e) {
        set({ phase: "failed", bootError: message(e) });
      }
    },

    async reload(): Promise<void> {
      const backend = state.backend;
      if (!backend) return;
      const [appInfo, identity] = await Promise.all([backend.appInfo(), backend.identity()]);
      if (!identity) {
        set({ appInfo, identity: null, phase: "enroll" });
        return;
      }
      const [rows, users, defaultPriceListId, storeTexts] = await Promise.all([
        backend.settingRows(),
        backend.users(),
        backend.defaultPriceListId(),
        backend.store(),
      ]);
      const settings = new SettingsView(rows, {
        storeId: identity.store_id,
        registerId: identity.register_id,
        userId: state.user?.id ?? null,
      });
      const cashSession = await backend.openCashSession(identity.register_id);
      set({
        appInfo,
        identity,
        settings,
        users,
        defaultPriceListId,
        store: storeTexts,
        cashSession,
        phase: state.user ? sessionPhase(cashSession) : "login",
      });
    },

    async signIn(user: TillUser): Promise<void> {
      const backend = state.backend;
      if (!backend) return;
      const actor = await backend.actor(user.id);
      const settings = state.settings?.withUser(user.id) ?? null;
      const fromSetting = settings?.get("ui.locale", now());
      const locale: Locale = user.locale ?? (fromSetting === "ar" || fromSetting === "fr" ? fromSetting : state.locale);
      set({ user, actor, settings, locale });
      const cashSession = state.identity ? await backend.openCashSession(state.identity.register_id) : null;
      set({ cashSession, phase: sessionPhase(cashSession) });
      report(user);
    },

    signOut(): void {
      set({ user: null, actor: null, phase: "login" });
      report(null);
    },

    setCashSession(cashSession: OpenSession | null): void {
      set({ cashSession, phase: sessionPhase(cashSession) });
    },

    setLocale(locale: Locale): void {
      set({ locale });
      state.backend?.setUiState("ui:locale", locale).catch(() => {});
    },

    toggleTheme(): void {
      const theme: Theme = state.theme === "dark" ? "light" : "dark";
      set({ theme });
      state.backend?.setUiState("ui:theme", theme).catch(() => {});
    },

    notify(tone: Tone, key: string, params?: Record<string, unknown>): void {
      const notice: Notice = params === undefined ? { id: nextNoticeId++, tone, key } : { id: nextNoticeId++, tone, key, params };
      set({ notices: [...state.notices.slice(-NOTICES_KEPT), notice] });
      setTimeout(() => store.dismiss(notice.id), NOTICE_MS[tone]);
    },

    dismiss(id: number): void {
      if (state.notices.some((n) => n.id === id)) set({ notices: state.notices.filter((n) => n.id !== id) });
    },

    showNoticePlace(place: HTMLElement): void {
      set({ noticePlaces: [...state.noticePlaces, place] });
    },

    dropNoticePlace(place: HTMLElement): void {
      set({ noticePlaces: state.noticePlaces.filter((p) => p !== place) });
    },
  };
  return store;
}

export type AppStore = ReturnType<typeof createAppStore>;

/** The main window's store. */
export const appStore = createAppStore();
