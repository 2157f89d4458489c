import { describe, expect, it } from "vitest";
import { harnessForSuite } from "../../tests/harness";
import { createDesktopBackend } from "../backend/desktop";
import { settingsWith } from "../receipts/settings.fixture";
import { configFromSettings, HARDWARE_KEY, hardwareStore, hardwareSummary, saveHardwareConfig } from "./hardware";

const at = Date.parse("2026-03-01T10:00:00Z");

describe("the hardware configuration from the register's settings", () => {
  it("reads the receipt printer setting as a target", () => {
    const printer = (connection: string, target: string) =>
      configFromSettings(settingsWith({ "hardware.receipt_printer": { connection, target, width_mm: 58 } }), false, at).printer;
    expect(printer("network", "192.168.1.50")).toEqual({ kind: "tcp", host: "192.168.1.50", port: 9100 });
    expect(printer("network", "192.168.1.50:9101")).toEqual({ kind: "tcp", host: "192.168.1.50", port: 9101 });
    expect(printer("network", "192.168.1.50:")).toEqual({ kind: "tcp", host: "192.168.1.50", port: 9100 });
    expect(printer("network", "[::1]")).toEqual({ kind: "tcp", host: "[::1]", port: 9100 });
    expect(printer("network", "[::1]:9101")).toEqual({ kind: "tcp", host: "[::1]", port: 9101 });
    expect(printer("network", "192.168.1.50:65535")).toEqual({ kind: "tcp", host: "192.168.1.50", port: 65_535 });
    // a port that can never connect leaves the register without a printer
    for (const target of ["printer:abc", "192.168.1.50:0", "192.168.1.50:65536", "192.168.1.50:-1", "192.168.1.50:91.5", "192.168.1.50:1e3"])
      expect(printer("network", target)).toBeNull();
    expect(printer("serial", "COM3")).toEqual({ kind: "com", port: "COM3" });
    expect(printer("windows_spooler", "EPSON TM-T20")).toEqual({ kind: "spooler", name: "EPSON TM-T20" });
    expect(printer("usb", "XP-80C")).toEqual({ kind: "spooler", name: "XP-80C" });
  });

  it("fills the rest from the settings and their defaults", () => {
    const defaults = configFromSettings(settingsWith({}), false, at);
    expect(defaults).toEqual({
      printer: null,
      paperWidthMm: 80,
      drawer: "via_printer",
      drawerPin5: false,
      customerDisplay: { enabled: false, screenIndex: 1 },
      scannerSuffix: "enter",
    });
    const set = configFromSettings(
      settingsWith({
        "hardware.receipt_printer": { connection: "network", target: "10.0.0.9", width_mm: 58 },
        "ticket.paper_width_mm": 80,
        "hardware.cash_drawer": "serial",
        "hardware.customer_display": { enabled: true, screen_index: 2 },
        "hardware.scanner_suffix": "tab",
      }),
      false,
      at,
    );
    expect(set).toMatchObject({ paperWidthMm: 58, drawer: "via_printer", customerDisplay: { enabled: true, screenIndex: 2 }, scannerSuffix: "tab" });
    expect(configFromSettings(settingsWith({ "hardware.cash_drawer": "none", "ticket.paper_width_mm": 58 }), false, at)).toMatchObject({
      drawer: "none",
      paperWidthMm: 58,
    });
    // the simulation prints to its own file whatever the settings say
    expect(configFromSettings(settingsWith({}), true, at).printer).toEqual({ kind: "simulated", path: "tickets" });
    expect(hardwareSummary(set)).toEqual({ printer: "tcp", paper_width_mm: 58, drawer: "via_printer", customer_display: true, scanner_suffix: "tab" });
  });
});

describe("loading the configuration on the real till", () => {
  harnessForSuite();
  const backend = createDesktopBackend();

  it("takes a stored object as it stands and falls back to the settings for anything else", async () => {
    const settings = settingsWith({ "hardware.scanner_suffix": "none" });
    expect(await hardwareStore.load(backend, settings)).toMatchObject({ printer: null, scannerSuffix: "none" });
    await backend.setUiState(HARDWARE_KEY, ["not", "an", "object"]);
    expect((await hardwareStore.load(backend, settings)).scannerSuffix).toBe("none");
    const saved = { ...configFromSettings(settings, false, at), printer: { kind: "tcp" as const, host: "10.0.0.9", port: 9100 }, drawerPin5: true };
    await saveHardwareConfig(backend, saved);
    expect(await hardwareStore.load(backend, settings)).toEqual(saved);
    expect(hardwareStore.config).toEqual(saved);
  });
});
