import { z } from "zod";
import type { CartContext } from "./cart";
import { PAYMENT_METHODS } from "./cart";
import { guarded } from "./outcome";
import { parseTimestamp } from "./time";

export type SettingLevel = "tenant" | "store" | "register" | "user";
export type EditableBy = "owner" | "manager" | "self" | "platform";

export interface SettingDefinition {
  key: string;
  theme: string;
  schema: z.ZodType;
  default: unknown;
  levels: readonly SettingLevel[];
  editableBy: EditableBy;
  sensitive: boolean;
  effectiveDated: boolean;
  syncToRegister: boolean;
  regulatory?: true;
  labelKey: string;
}

export interface SettingRow {
  key: string;
  level: SettingLevel;
  scopeId: string | null;
  value: unknown;
  isReset: boolean;
  effectiveFrom: string | null;
  order: number;
}

export interface SettingScope {
  storeId: string | null;
  registerId: string | null;
  userId: string | null;
}

export interface ResolvedSetting {
  value: unknown;
  sourceLevel: SettingLevel | "platform";
  effectiveFrom: string | null;
}

// ---------------------------------------------------------------- value schemas

const int = z.number().int().min(-Number.MAX_SAFE_INTEGER).max(Number.MAX_SAFE_INTEGER);
const intRange = (min: number, max: number = Number.MAX_SAFE_INTEGER) => int.min(min).max(max);
const nonNegative = intRange(0);
const hhmm = z.string().regex(/^([01]\d|2[0-3]):[0-5]\d$/);
const oneOf = <T extends string>(...values: [T, ...T[]]) => z.enum(values);
const someOf = <T extends string>(values: readonly [T, ...T[]]) => z.array(z.enum(values));
const prefix = z.string().max(8);
const textLines = z.array(z.string().max(48)).max(6);

const LEGAL_MENTIONS = [
  "legal_name", "address", "legal_form", "capital", "rc", "nif", "nis", "ai", "rib", "payment_method", "amount_in_words",
] as const;
const REASON_KINDS = ["discount", "line_void", "credit_note", "cash_movement", "drawer_open", "price_override"] as const;
const ALERTS = ["fraud", "stock_out", "credit_overdue", "sync_stale", "register_incident", "margin_below_min"] as const;

const stampDuty = z.object({
  enabled: z.boolean(),
  applies_to: someOf(["invoice_cash", "ticket_cash", "delivery_note_cash"] as const),
  rate_bp: intRange(0, 100000),
  min_cents: nonNegative,
  max_cents: nonNegative.nullable(),
  threshold_cents: nonNegative.nullable(),
});

// ---------------------------------------------------------------- the registry

const THEMES: Record<string, string> = { tax: "tax_documents", documents: "tax_documents", ui: "preferences" };

function def(
  key: string,
  schema: z.ZodType,
  defaultValue: unknown,
  levels: SettingLevel[],
  editableBy: EditableBy,
  flags = "",
): SettingDefinition {
  const word = key.split(".")[0] ?? key;
  const definition: SettingDefinition = {
    key,
    theme: THEMES[word] ?? word,
    schema,
    default: defaultValue,
    levels,
    editableBy,
    sensitive: flags.includes("S"),
    effectiveDated: flags.includes("E"),
    syncToRegister: flags.includes("R"),
    labelKey: `settings.${key}`,
  };
  if (flags.includes("G")) definition.regulatory = true;
  return definition;
}

const T: SettingLevel[] = ["tenant"];
const TS: SettingLevel[] = ["tenant", "store"];
const TSR: SettingLevel[] = ["tenant", "store", "register"];
const S: SettingLevel[] = ["store"];
const SR: SettingLevel[] = ["store", "register"];
const R: SettingLevel[] = ["register"];
const TU: SettingLevel[] = ["tenant", "user"];
const U: SettingLevel[] = ["user"];

export const SETTINGS_REGISTRY: readonly SettingDefinition[] = [
  def("company.legal_name", z.string().min(1).nullable(), null, T, "owner", "R T"),
  def("company.legal_form", z.string().nullable(), null, T, "owner", "R T"),
  def("company.capital_cents", nonNegative.nullable(), null, T, "owner", "R T"),
  def(
    "company.fiscal_ids",
    z.object({ rc: z.string().nullable(), nif: z.string().nullable(), nis: z.string().nullable(), ai: z.string().nullable(), rib: z.string().nullable() }),
    { rc: null, nif: null, nis: null, ai: null, rib: null },
    T, "owner", "R T",
  ),
  def("company.logo_key", z.string().nullable(), null, T, "owner", "R"),
  def("company.tax_regime", oneOf("ifu", "real"), "ifu", T, "owner", "S E R G T"),
  def("company.fiscal_year_start", z.string().regex(/^(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])$/), "01-01", T, "owner", "S E R"),
  def("store.address", z.string().nullable(), null, S, "manager", "R T"),
  def("store.phone", z.string().nullable(), null, S, "manager", "R T"),
  def("store.opening_hours", z.array(z.object({ weekday: intRange(0, 6), open: hhmm, close: hhmm })), [], S, "manager", "R"),
  def("store.business_day_end", hhmm, "03:00", TS, "owner", "S E R T"),
  def(
    "tax.vat_rates",
    z.object({ normal: intRange(0, 100000), reduced: intRange(0, 100000), exempt: intRange(0, 100000) }),
    { normal: 1900, reduced: 900, exempt: 0 },
    T, "owner", "S E R G T",
  ),
  def("tax.vat_computation", oneOf("per_line", "per_document"), "per_document", T, "owner", "S E R G T"),
  def(
    "tax.stamp_duty",
    stampDuty,
    { enabled: false, applies_to: ["invoice_cash"], rate_bp: 0, min_cents: 0, max_cents: null, threshold_cents: null },
    T, "owner", "S E R G T",
  ),
  def(
    "documents.numbering",
    z.object({
      invoice_prefix: prefix,
      delivery_note_prefix: prefix,
      quote_prefix: prefix,
      credit_note_prefix: prefix,
      transfer_note_prefix: prefix,
      reset_yearly: z.boolean(),
      summary_invoice_prefix: prefix.optional(),
      purchase_order_prefix: prefix.optional(),
    }),
    {
      invoice_prefix: "F",
      delivery_note_prefix: "BL",
      quote_prefix: "D",
      credit_note_prefix: "AV",
      transfer_note_prefix: "BT",
      reset_yearly: true,
      summary_invoice_prefix: "FR",
      purchase_order_prefix: "BC",
    },
    TS, "owner", "S E R G",
  ),
  def("documents.legal_mentions", someOf(LEGAL_MENTIONS), [...LEGAL_MENTIONS], T, "owner", "S E R G T"),
  def("ticket.language", oneOf("fr", "ar", "bilingual"), "bilingual", TSR, "manager", "R T"),
  def("ticket.paper_width_mm", z.union([z.literal(58), z.literal(80)]), 80, TSR, "manager", "R T"),
  def("ticket.header_lines", textLines, [], TS, "manager", "R T"),
  def("ticket.footer_lines", textLines, [], TS, "manager", "R T"),
  def("ticket.auto_print", z.boolean(), true, SR, "manager", "R T"),
  def("ticket.qr_code", z.boolean(), false, TS, "manager", "R T"),
  def("pos.cash_rounding", oneOf("none", "5", "10"), "5", TSR, "manager", "R T"),
  def("pos.quick_notes_cents", z.array(nonNegative).max(6), [50000, 100000, 200000], TS, "manager", "R T"),
  def("pos.default_opening_float_cents", nonNegative, 0, SR, "manager", "R T"),
  def("pos.blind_close", z.boolean(), true, TS, "owner", "S E R T"),
  def("pos.max_parked_carts", intRange(1, 10), 4, TSR, "manager", "R T"),
  def("pos.favorites_enabled", z.boolean(), true, SR, "manager", "R"),
  def("pos.suggestions_enabled", z.boolean(), false, TS, "manager", "R"),
  def("pos.auto_lock_minutes", intRange(0, 120), 5, TSR, "manager", "R"),
  def("pos.payment_methods", someOf(PAYMENT_METHODS).min(1), [...PAYMENT_METHODS], TS, "manager", "R T"),
  def("pos.block_negative_stock_sale", z.boolean(), false, S, "owner", "R"),
  def("pricing.entry_mode", oneOf("ttc", "ht"), "ttc", T, "owner", "R T"),
  def("pricing.default_rounding_rule", oneOf("none", "up_1", "up_5", "up_10", "psychological"), "up_5", TS, "manager"),
  def("pricing.default_coefficient_bp", intRange(10000, 100000), 13000, TS, "manager"),
  def("pricing.allow_price_override_at_pos", z.boolean(), false, TS, "owner", "R"),
  def("security.discount_without_pin_max_bp", intRange(0, 100000), 0, TS, "owner", "R"),
  def("security.mandatory_reasons", someOf(REASON_KINDS), ["credit_note", "cash_movement", "price_override"], TS, "owner", "R"),
  def("security.delegation_minutes", intRange(1, 240), 15, TS, "owner", "R"),
  def("security.pin_max_attempts", intRange(3, 10), 5, T, "owner", "R T"),
  def("security.remote_approval_timeout_seconds", intRange(30, 600), 120, TS, "owner", "R"),
  def("credit.enabled", z.boolean(), true, T, "owner", "R"),
  def("credit.default_limit_cents", nonNegative, 0, T, "owner", "R T"),
  def("credit.offline_tolerance_cents", nonNegative, 500000, T, "owner", "R"),
  def("credit.default_due_days", intRange(0, 365), 30, T, "owner", "R"),
  def(
    "credit.reminders",
    z.object({
      enabled: z.boolean(),
      days_after_due: z.array(nonNegative).max(5),
      channel: oneOf("whatsapp", "sms"),
      template_key: z.string(),
    }),
    { enabled: false, days_after_due: [7, 30], channel: "whatsapp", template_key: "credit.reminder.default" },
    T, "owner",
  ),
  def("stock.locations_enabled", z.boolean(), false, TS, "manager", "R"),
  def("stock.blind_receipt", z.boolean(), false, TS, "manager"),
  def("stock.charges_allocation", oneOf("value", "weight"), "value", TS, "manager"),
  def("stock.receipt_variance_tolerance_bp", intRange(0, 100000), 0, S, "manager"),
  def("stock.transfer_alert_hours", intRange(1, 720), 48, TS, "manager"),
  def("stock.exit_approval_threshold_cents", nonNegative, 200000, TS, "owner"),
  def("stock.exit_daily_cumulative_threshold_cents", nonNegative, 1000000, TS, "owner"),
  def("stock.reorder_safety_days", intRange(0, 90), 7, TS, "manager"),
  def("stock.dormant_days", intRange(30, 730), 180, T, "manager"),
  def("inventory.blind_count", z.boolean(), true, S, "manager", "R"),
  def("inventory.daily_list_size", intRange(5, 100), 20, TS, "manager", "R"),
  def("inventory.abc_frequency_days", z.object({ a: intRange(1), b: intRange(1), c: intRange(1) }), { a: 30, b: 90, c: 365 }, S, "manager"),
  def("inventory.weighing_mode", oneOf("manual", "scale"), "manual", SR, "manager", "R"),
  def("inventory.not_counted_days", intRange(7, 730), 180, S, "manager"),
  def(
    "inventory.recount_threshold",
    z.object({ qty_bp: intRange(0, 100000), value_cents: nonNegative }),
    { qty_bp: 1000, value_cents: 500000 },
    S, "manager",
  ),
  def("purchasing.mode", oneOf("simple", "complete"), "simple", TS, "owner"),
  def("purchasing.separate_entry_validation", z.boolean(), false, TS, "owner"),
  def("purchasing.price_change_alert_bp", intRange(0, 100000), 1000, TS, "manager"),
  def("purchasing.match_price_tolerance_bp", intRange(0, 100000), 50, T, "manager"),
  def("purchasing.min_margin_bp", intRange(0, 100000), 1000, TS, "owner"),
  def("purchasing.default_payment_terms_days", intRange(0, 365), 0, T, "manager"),
  def("barcodes.internal_prefix", z.string().regex(/^2\d$/), "21", T, "owner", "R"),
  def("barcodes.label_format", oneOf("a4_24", "a4_40", "a4_65", "thermal_40x30", "thermal_58x40"), "a4_40", TS, "manager"),
  def("barcodes.label_language", oneOf("fr", "ar", "bilingual"), "bilingual", TS, "manager"),
  def("barcodes.auto_reprint_on_price_change", z.boolean(), true, TS, "manager"),
  def(
    "notifications.evening_report",
    z.object({ enabled: z.boolean(), time: hhmm, channel: oneOf("whatsapp", "email") }),
    { enabled: true, time: "20:30", channel: "whatsapp" },
    TU, "owner",
  ),
  def("notifications.alerts", someOf(ALERTS), [...ALERTS], TU, "self"),
  def(
    "hardware.receipt_printer",
    z.object({ connection: oneOf("usb", "network", "windows_spooler", "serial"), target: z.string(), width_mm: z.union([z.literal(58), z.literal(80)]) }).nullable(),
    null, R, "manager", "R T",
  ),
  def(
    "hardware.label_printer",
    z.object({ connection: oneOf("usb", "network", "windows_spooler"), target: z.string() }).nullable(),
    null, R, "manager", "R",
  ),
  def("hardware.cash_drawer", oneOf("none", "via_printer", "serial"), "via_printer", R, "manager", "R T"),
  def("hardware.customer_display", z.object({ enabled: z.boolean(), screen_index: nonNegative }), { enabled: false, screen_index: 1 }, R, "manager", "R T"),
  def("hardware.scanner_suffix", oneOf("enter", "tab", "none"), "enter", R, "manager", "R T"),
  def("ui.locale", oneOf("fr", "ar"), "fr", TU, "self", "R T"),
  def("ui.theme", oneOf("light", "dark", "system"), "system", U, "self", "R"),
];

const BY_KEY = new Map(SETTINGS_REGISTRY.map((d) => [d.key, d]));

export function findSettingDefinition(key: string): SettingDefinition | undefined {
  return BY_KEY.get(key);
}

// ---------------------------------------------------------------- resolution

const LEVEL_ORDER: readonly SettingLevel[] = ["user", "register", "store", "tenant"];

function scopeIdOf(level: SettingLevel, scope: SettingScope): string | null | undefined {
  switch (level) {
    case "user":
      return scope.userId ?? undefined;
    case "register":
      return scope.registerId ?? undefined;
    case "store":
      return scope.storeId ?? undefined;
    case "tenant":
      return null;
  }
}

/** The value in force for a scope at an instant: the nearest level first, the latest row within a level. */
export function resolveSetting(
  definition: SettingDefinition,
  rows: readonly SettingRow[],
  scope: SettingScope,
  instant: number,
): ResolvedSetting {
  for (const level of LEVEL_ORDER) {
    if (!definition.levels.includes(level)) continue;
    const scopeId = scopeIdOf(level, scope);
    if (scopeId === undefined) continue;
    let kept: { row: SettingRow; at: number } | null = null;
    for (const row of rows) {
      if (row.key !== definition.key || row.level !== level || row.scopeId !== scopeId) continue;
      let at = 0;
      if (definition.effectiveDated && row.effectiveFrom !== null) {
        const parsed = guarded(() => parseTimestamp(row.effectiveFrom ?? ""));
        if (!parsed.ok) continue; // a row with an unreadable date never applies
        at = parsed.value;
      }
      if (at > instant) continue;
      if (kept === null || at > kept.at || (at === kept.at && row.order > kept.row.order)) kept = { row, at };
    }
    if (kept && !kept.row.isReset)
      return {
        value: kept.row.value,
        sourceLevel: level,
        effectiveFrom: definition.effectiveDated ? kept.row.effectiveFrom : null,
      };
  }
  return { value: structuredClone(definition.default), sourceLevel: "platform", effectiveFrom: null };
}

/** The front end's read-only access to the settings of one scope. */
export class SettingsView {
  constructor(
    readonly rows: readonly SettingRow[],
    readonly scope: SettingScope,
  ) {}

  get(key: string, instant: number): unknown {
    const definition = findSettingDefinition(key);
    if (!definition) throw new Error(`paramètre inconnu : ${key}`);
    const resolved = resolveSetting(definition, this.rows, this.scope, instant);
    const parsed = definition.schema.safeParse(resolved.value);
    return parsed.success ? parsed.data : structuredClone(definition.default);
  }

  withUser(userId: string | null): SettingsView {
    return new SettingsView(this.rows, { ...this.scope, userId });
  }

  cartContext(instant: number): CartContext {
    return {
      taxRegime: this.get("company.tax_regime", instant) as CartContext["taxRegime"],
      priceMode: this.get("pricing.entry_mode", instant) as CartContext["priceMode"],
      vatComputation: this.get("tax.vat_computation", instant) as CartContext["vatComputation"],
      vatRates: this.get("tax.vat_rates", instant) as CartContext["vatRates"],
      stampDuty: this.get("tax.stamp_duty", instant) as CartContext["stampDuty"],
      documentKind: "ticket",
      cashRounding: this.get("pos.cash_rounding", instant) as CartContext["cashRounding"],
    };
  }
}
