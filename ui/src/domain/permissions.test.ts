import { describe, expect, test } from "vitest";
import {
  approvalRecordFor,
  can,
  canApprove,
  decideApproval,
  effectiveLimit,
  meetsRequirement,
  REQUIREMENTS,
  type Actor,
  type SensitiveRequest,
} from "./permissions";

const actor = (over: Partial<Actor> = {}): Actor => ({
  userId: "cashier",
  isAccountOwner: false,
  grants: [],
  roleLimits: [],
  limitOverrides: {},
  ...over,
});

const cashier = actor({
  grants: [{ permissions: { cash_movement: ["create"], discount: ["create"] }, stores: "all" }],
  roleLimits: [{ cash_out_max_cents: 50_000 }],
});
const manager = actor({
  userId: "manager",
  grants: [{ permissions: { cash_movement: ["create"], approval: ["approve"] }, stores: ["S1"] }],
  roleLimits: [{ cash_out_max_cents: 100_000 }],
});
const cashOut = (amount: number, storeId = "S1"): SensitiveRequest => ({ kind: "cash_out", storeId, amount });

describe("can", () => {
  test.each([
    ["all stores", { permissions: { register: ["update"] }, stores: "all" as const }, "update", "register", "S9", true],
    ["listed store", { permissions: { register: ["update"] }, stores: ["S1"] }, "update", "register", "S1", true],
    ["other store", { permissions: { register: ["update"] }, stores: ["S1"] }, "update", "register", "S2", false],
    ["no store asked: any rule counts", { permissions: { register: ["update"] }, stores: ["S1"] }, "update", "register", null, true],
    ["other action", { permissions: { register: ["view"] }, stores: "all" as const }, "update", "register", "S1", false],
    ["manage means every action", { permissions: { register: ["manage"] }, stores: "all" as const }, "delete", "register", "S1", true],
    ["all means every subject", { permissions: { all: ["view"] }, stores: "all" as const }, "view", "cash_theoretical", null, true],
    ["manage all", { permissions: { all: ["manage"] }, stores: "all" as const }, "approve", "approval", "S3", true],
    ["empty action list", { permissions: { register: [] }, stores: "all" as const }, "update", "register", null, false],
  ])("%s", (_name, grant, action, subject, store, expected) => {
    expect(can(actor({ grants: [grant] }), action, subject, store)).toBe(expected);
  });

  test("the account owner passes every requirement, nobody else without the right", () => {
    const owner = actor({ isAccountOwner: true });
    for (const r of Object.values(REQUIREMENTS)) {
      expect(meetsRequirement(owner, r, "S1")).toBe(true);
      expect(meetsRequirement(actor(), r, "S1")).toBe(false);
    }
    expect(meetsRequirement(actor({ grants: [{ permissions: { drawer_open: ["create"] }, stores: "all" }] }), REQUIREMENTS.drawerOpen, "S1")).toBe(true);
  });
});

describe("effectiveLimit", () => {
  test.each([
    ["most generous role", [{ cash_out_max_cents: 10_000 }, { cash_out_max_cents: 50_000 }], {}, 50_000],
    ["a role without limit", [{ cash_out_max_cents: 10_000 }, { cash_out_max_cents: 50_000 }, { cash_out_max_cents: null }], {}, null],
    ["the override wins", [{ cash_out_max_cents: null }], { cash_out_max_cents: 5_000 }, 5_000],
    ["a null override is unlimited", [{ cash_out_max_cents: 100 }], { cash_out_max_cents: null }, null],
    ["no role with the key", [{ refund_max_cents: 100 }], {}, 0],
  ])("%s", (_name, roleLimits, limitOverrides, expected) => {
    expect(effectiveLimit(actor({ roleLimits, limitOverrides }), "cash_out_max_cents")).toBe(expected);
  });
});

describe("decideApproval and records", () => {
  test("within the limit: allowed, the fact carries no approval", () => {
    expect(decideApproval(cashier, cashOut(20_000))).toEqual({ kind: "allowed" });
    expect(decideApproval(cashier, cashOut(50_000))).toEqual({ kind: "allowed" });
  });

  test("above the limit: the record carries the key, the limit and the amount", () => {
    const decision = decideApproval(cashier, cashOut(60_000));
    expect(decision).toEqual({ kind: "approval_required", reason: "LIMIT_EXCEEDED", limit: "cash_out_max_cents", limitValue: 50_000, requested: 60_000 });
    expect(approvalRecordFor(cashOut(60_000), decision, "manager")).toEqual({
      approver_user_id: "manager",
      method: "pin",
      limit_key: "cash_out_max_cents",
      limit_value: 50_000,
      requested_value: 60_000,
    });
  });

  test("missing right: PERMISSION_MISSING, recorded as permission:kind, 0 and the amount", () => {
    const request = cashOut(-7_000);
    const decision = decideApproval(actor(), request);
    expect(decision).toEqual({ kind: "approval_required", reason: "PERMISSION_MISSING", subject: "cash_movement", action: "create" });
    expect(approvalRecordFor(request, decision, "manager")).toMatchObject({ limit_key: "permission:cash_out", limit_value: 0, requested_value: 7_000 });
  });

  test("the account owner is still checked against limits", () => {
    const owner = actor({ isAccountOwner: true, grants: cashier.grants, roleLimits: [{ cash_out_max_cents: 100 }] });
    expect(decideApproval(owner, cashOut(200)).kind).toBe("approval_required");
    expect(decideApproval(actor({ isAccountOwner: true }), cashOut(1))).toMatchObject({ reason: "PERMISSION_MISSING" });
  });

  test("discounts and price overrides measure basis points", () => {
    const a = actor({ grants: [{ permissions: { discount: ["create"], price_override: ["update"] }, stores: "all" }], roleLimits: [{ discount_max_bp: 1000 }] });
    expect(decideApproval(a, { kind: "discount", storeId: null, bp: 1000 })).toEqual({ kind: "allowed" });
    expect(decideApproval(a, { kind: "discount", storeId: null, bp: 1001 })).toMatchObject({ limit: "discount_max_bp", requested: 1001 });
    expect(decideApproval(a, { kind: "price_override", storeId: null, decreaseBp: 1 })).toMatchObject({ limit: "price_override_max_bp", limitValue: 0 });
  });
});

describe("canApprove", () => {
  test.each([
    ["a manager of the store with a covering limit", manager, "cashier", cashOut(60_000), true],
    ["nobody approves his own request", manager, "manager", cashOut(60_000), false],
    ["an approver whose own limit is too low", manager, "cashier", cashOut(150_000), false],
    ["an approver only for another store", manager, "cashier", cashOut(60_000, "S2"), false],
    ["a colleague without the approving right", actor({ userId: "other", grants: cashier.grants, roleLimits: [{ cash_out_max_cents: null }] }), "cashier", cashOut(60_000), false],
    ["manage all for every store", actor({ userId: "boss", grants: [{ permissions: { all: ["manage"] }, stores: "all" }], roleLimits: [{ cash_out_max_cents: null }] }), "cashier", cashOut(10 ** 12), true],
  ])("%s", (_name, approver, requester, request, expected) => {
    expect(canApprove(approver, requester, request)).toBe(expected);
  });

  test("cash variances are approved with the cash_session right", () => {
    const lead = actor({ userId: "lead", grants: [{ permissions: { cash_session: ["create", "approve"] }, stores: "all" }], roleLimits: [{ cash_variance_tolerance_cents: 1_000 }] });
    expect(canApprove(lead, "cashier", { kind: "cash_variance", storeId: "S1", amount: -900 })).toBe(true);
    expect(canApprove(lead, "cashier", { kind: "cash_variance", storeId: "S1", amount: -1_100 })).toBe(false);
  });
});
