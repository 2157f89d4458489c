// The register's devices as the front end knows them: the configuration kept under "pos:hardware" (else derived
// from the register's settings) and the duplicate of the last printed document.
import { useEffect, useState } from "preact/hooks";
import { now } from "../backend/clock";
import type { Backend, JsonValue, PrinterTarget } from "../backend/types";
import type { SettingsView } from "../domain/settings";
import type { ReceiptDocument } from "../receipts/document";
import type { ReceiptContext } from "../receipts/print";
import type { ScanSuffix } from "../scanner/decoder";
import { appStore } from "./store";

export const HARDWARE_KEY = "pos:hardware";

export interface HardwareConfig {
  printer: PrinterTarget | null;
  paperWidthMm: 58 | 80;
  drawer: "via_printer" | "none";
  /** false: pin 2; true: pin 5. */
  drawerPin5: boolean;
  customerDisplay: { enabled: boolean; screenIndex: number };
  scannerSuffix: ScanSuffix;
}

interface PrinterSetting {
  connection: "usb" | "network" | "windows_spooler" | "serial";
  target: string;
  width_mm: 58 | 80;
}

/** The port of raw printing on a network receipt printer. */
export const RAW_PRINT_PORT = 9100;
export const SIMULATED_PRINTER: PrinterTarget = { kind: "simulated", path: "tickets" };

/**
 * "host", "host:" or "host:port"; a port that is not 1-65535 leaves no printer, so the cashier is told it is missing
 * rather than the till trying a target that can never answer.
 */
function networkPrinter(target: string): PrinterTarget | null {
  const colon = target.lastIndexOf(":");
  // "[::1]" holds colons of its own and no port
  if (colon < 0 || target.endsWith("]")) return { kind: "tcp", host: target, port: RAW_PRINT_PORT };
  const host = target.slice(0, colon);
  const port = target.slice(colon + 1);
  if (port === "") return { kind: "tcp", host, port: RAW_PRINT_PORT };
  const number = /^\d{1,5}$/.test(port) ? Number(port) : 0;
  return number >= 1 && number <= 65_535 ? { kind: "tcp", host, port: number } : null;
}

function printerFrom(setting: PrinterSetting | null): PrinterTarget | null {
  if (!setting) return null;
  switch (setting.connection) {
    case "network":
      return networkPrinter(setting.target);
    case "serial":
      return { kind: "com", port: setting.target };
    default:
      return { kind: "spooler", name: setting.target };
  }
}

/** The configuration the register's settings describe, for a till whose wizard has not been run. */
export function configFromSettings(settings: SettingsView, simulated: boolean, at: number): HardwareConfig {
  const printerSetting = settings.get("hardware.receipt_printer", at) as PrinterSetting | null;
  const display = settings.get("hardware.customer_display", at) as { enabled: boolean; screen_index: number };
  return {
    printer: simulated ? SIMULATED_PRINTER : printerFrom(printerSetting),
    paperWidthMm: printerSetting?.width_mm ?? (settings.get("ticket.paper_width_mm", at) as 58 | 80),
    drawer: settings.get("hardware.cash_drawer", at) === "none" ? "none" : "via_printer",
    drawerPin5: false,
    customerDisplay: { enabled: display.enabled, screenIndex: display.screen_index },
    scannerSuffix: settings.get("hardware.scanner_suffix", at) as ScanSuffix,
  };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** The hardware object of the presence report. */
export function hardwareSummary(config: HardwareConfig): Record<string, JsonValue> {
  return {
    printer: config.printer?.kind ?? "none",
    paper_width_mm: config.paperWidthMm,
    drawer: config.drawer,
    customer_display: config.customerDisplay.enabled,
    scanner_suffix: config.scannerSuffix,
  };
}

export function saveHardwareConfig(backend: Backend, config: HardwareConfig): Promise<void> {
  return backend.setUiState(HARDWARE_KEY, config as unknown as JsonValue);
}

function createHardwareStore() {
  let config: HardwareConfig | null = null;
  let lastDocument: ReceiptDocument | null = null;
  const listeners = new Set<() => void>();
  const changed = () => {
    for (const l of [...listeners]) l();
  };
  return {
    get config(): HardwareConfig | null {
      return config;
    },
    get lastDocument(): ReceiptDocument | null {
      return lastDocument;
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    /** Loading the configuration: the stored one when it is an object, else the settings' one; it then stands in the store. */
    async load(backend: Backend, settings: SettingsView): Promise<HardwareConfig> {
      const stored = await backend.uiState(HARDWARE_KEY).catch(() => null);
      const loaded = isObject(stored) ? (stored as unknown as HardwareConfig) : configFromSettings(settings, backend.kind === "simulated", now());
      config = loaded;
      changed();
      return loaded;
    },
    set(next: HardwareConfig): void {
      config = next;
      changed();
    },
    remember(doc: ReceiptDocument): void {
      lastDocument = doc;
      changed();
    },
  };
}

export const hardwareStore = createHardwareStore();

/** The hardware store's configuration and last document, re-rendering on every change. */
export function useHardware(): { config: HardwareConfig | null; lastDocument: ReceiptDocument | null } {
  const read = () => ({ config: hardwareStore.config, lastDocument: hardwareStore.lastDocument });
  const [state, setState] = useState(read);
  useEffect(() => {
    setState(read());
    return hardwareStore.subscribe(() => setState(read()));
  }, []);
  return state;
}

/** What the print steps read of the page: the application store's state and the register's devices. */
export function receiptContext(): ReceiptContext {
  const { backend, identity, settings, user, store } = appStore.state;
  return {
    backend,
    identity,
    settings,
    user,
    store,
    hardware: hardwareStore.config,
    remember: (doc) => hardwareStore.remember(doc),
    notify: (tone, key, params) => appStore.notify(tone, key, params),
  };
}
