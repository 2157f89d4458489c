import { describe, expect, test } from "vitest";
import { findSettingDefinition, resolveSetting, SETTINGS_REGISTRY, SettingsView, type SettingRow, type SettingScope } from "./settings";

const scope: SettingScope = { storeId: "S1", registerId: "R1", userId: null };
const now = Date.parse("2025-06-10T12:00:00Z");
const yesterday = "2025-06-09T12:00:00Z";
const tomorrow = "2025-06-11T12:00:00Z";
let order = 0;
const row = (key: string, level: SettingRow["level"], scopeId: string | null, value: unknown, over: Partial<SettingRow> = {}): SettingRow => ({
  key,
  level,
  scopeId,
  value,
  isReset: false,
  effectiveFrom: null,
  order: ++order,
  ...over,
});

describe("registry", () => {
  test("80 distinct keys, themes and labels", () => {
    expect(SETTINGS_REGISTRY).toHaveLength(80);
    expect(new Set(SETTINGS_REGISTRY.map((d) => d.key)).size).toBe(80);
    for (const d of SETTINGS_REGISTRY) {
      expect(d.labelKey).toBe(`settings.${d.key}`);
      expect(d.schema.safeParse(d.default).success, d.key).toBe(true);
    }
    expect(findSettingDefinition("tax.vat_rates")?.theme).toBe("tax_documents");
    expect(findSettingDefinition("documents.numbering")).toMatchObject({ theme: "tax_documents", regulatory: true, effectiveDated: true });
    expect(findSettingDefinition("ui.locale")?.theme).toBe("preferences");
    expect(findSettingDefinition("pos.max_parked_carts")).not.toHaveProperty("regulatory");
    expect(findSettingDefinition("nope")).toBeUndefined();
  });
});

describe("resolution", () => {
  const parked = findSettingDefinition("pos.max_parked_carts")!;

  test("no row: the platform default", () => {
    expect(resolveSetting(parked, [], scope, now)).toEqual({ value: 4, sourceLevel: "platform", effectiveFrom: null });
    expect(new SettingsView([], scope).get("pos.max_parked_carts", now)).toBe(4);
  });

  test("the register row wins over the tenant row; a register reset lets the tenant row apply", () => {
    const tenant = row("pos.max_parked_carts", "tenant", null, 6);
    const register = row("pos.max_parked_carts", "register", "R1", 8);
    expect(resolveSetting(parked, [tenant, register], scope, now)).toMatchObject({ value: 8, sourceLevel: "register" });
    const reset = row("pos.max_parked_carts", "register", "R1", null, { isReset: true });
    expect(resolveSetting(parked, [tenant, register, reset], scope, now)).toMatchObject({ value: 6, sourceLevel: "tenant" });
  });

  test("rows of other scopes and of levels the setting does not allow never apply", () => {
    const d = findSettingDefinition("company.tax_regime")!;
    expect(resolveSetting(d, [row(d.key, "store", "S1", "real")], scope, now).sourceLevel).toBe("platform");
    expect(resolveSetting(parked, [row(parked.key, "register", "R2", 9)], scope, now).sourceLevel).toBe("platform");
  });

  test("effective-dated rows take effect at their instant", () => {
    const d = findSettingDefinition("tax.vat_rates")!;
    const old = row(d.key, "tenant", null, { normal: 1700, reduced: 700, exempt: 0 }, { effectiveFrom: yesterday });
    const next = row(d.key, "tenant", null, { normal: 2000, reduced: 900, exempt: 0 }, { effectiveFrom: tomorrow, order: 0 });
    expect(resolveSetting(d, [old, next], scope, now)).toEqual({ value: old.value, sourceLevel: "tenant", effectiveFrom: yesterday });
    expect(resolveSetting(d, [old, next], scope, Date.parse("2025-06-12T12:00:00Z")).value).toEqual(next.value);
    expect(resolveSetting(d, [next], scope, now).sourceLevel).toBe("platform");
  });

  test("a setting that is not effective-dated: the higher order wins whatever the dates", () => {
    const a = row(parked.key, "tenant", null, 6, { effectiveFrom: tomorrow, order: 10 });
    const b = row(parked.key, "tenant", null, 7, { effectiveFrom: yesterday, order: 5 });
    expect(resolveSetting(parked, [a, b], scope, now)).toEqual({ value: 6, sourceLevel: "tenant", effectiveFrom: null });
  });

  test("a row with an unreadable date is ignored", () => {
    const d = findSettingDefinition("tax.vat_computation")!;
    expect(resolveSetting(d, [row(d.key, "tenant", null, "per_line", { effectiveFrom: "demain" })], scope, now).sourceLevel).toBe("platform");
  });

  test("a value that breaks its schema gives the default", () => {
    const view = new SettingsView([row("pos.max_parked_carts", "tenant", null, 50)], scope);
    expect(view.get("pos.max_parked_carts", now)).toBe(4);
  });

  test("the user level counts only once a user is signed in", () => {
    const rows = [row("ui.locale", "tenant", null, "fr"), row("ui.locale", "user", "U1", "ar")];
    const view = new SettingsView(rows, scope);
    expect(view.get("ui.locale", now)).toBe("fr");
    expect(view.withUser("U1").get("ui.locale", now)).toBe("ar");
    expect(view.withUser("U2").get("ui.locale", now)).toBe("fr");
  });

  test("a store's day end applies to that store only", () => {
    const rows = [row("store.business_day_end", "tenant", null, "03:00"), row("store.business_day_end", "store", "S1", "05:30")];
    expect(new SettingsView(rows, scope).get("store.business_day_end", now)).toBe("05:30");
    expect(new SettingsView(rows, { ...scope, storeId: "S2" }).get("store.business_day_end", now)).toBe("03:00");
  });

  test("an unknown key is a programming error", () => {
    expect(() => new SettingsView([], scope).get("pos.nope", now)).toThrow("paramètre inconnu : pos.nope");
  });

  test("defaults are never shared with callers", () => {
    const view = new SettingsView([], scope);
    (view.get("pos.quick_notes_cents", now) as number[]).push(1);
    expect(view.get("pos.quick_notes_cents", now)).toEqual([50000, 100000, 200000]);
  });
});

describe("cart context", () => {
  test("defaults, then the tenant's rows", () => {
    const view = new SettingsView([], scope);
    expect(view.cartContext(now)).toEqual({
      taxRegime: "ifu",
      priceMode: "ttc",
      vatComputation: "per_document",
      vatRates: { normal: 1900, reduced: 900, exempt: 0 },
      stampDuty: { enabled: false, applies_to: ["invoice_cash"], rate_bp: 0, min_cents: 0, max_cents: null, threshold_cents: null },
      documentKind: "ticket",
      cashRounding: "5",
    });
    const real = new SettingsView(
      [row("company.tax_regime", "tenant", null, "real", { effectiveFrom: yesterday }), row("pos.cash_rounding", "register", "R1", "none")],
      scope,
    );
    expect(real.cartContext(now)).toMatchObject({ taxRegime: "real", cashRounding: "none" });
  });
});
