import { createMongoAbility, subject as withType, type MongoAbility, type RawRuleOf } from "@casl/ability";
import type { ApprovalRecord } from "./events";

export type { ApprovalRecord };

export interface Grant {
  permissions: Record<string, string[]>;
  stores: "all" | string[];
}

/** One user's rights and limits, as read from the replicated user, role and limit tables. */
export interface Actor {
  userId: string;
  isAccountOwner: boolean;
  grants: Grant[];
  roleLimits: Array<Record<string, number | null>>;
  limitOverrides: Record<string, number | null>;
}

export const LIMIT_KEYS = [
  "discount_max_bp",
  "price_override_max_bp",
  "refund_max_cents",
  "credit_grant_max_cents",
  "cash_out_max_cents",
  "cash_variance_tolerance_cents",
  "stock_exit_value_max_cents",
] as const;
export type LimitKey = (typeof LIMIT_KEYS)[number];

export type SensitiveKind = "discount" | "price_override" | "refund" | "credit_grant" | "cash_out" | "cash_variance" | "stock_exit";

export type SensitiveRequest =
  | { kind: "discount"; storeId: string | null; bp: number }
  | { kind: "price_override"; storeId: string | null; decreaseBp: number }
  | { kind: Exclude<SensitiveKind, "discount" | "price_override">; storeId: string | null; amount: number };

export interface ApprovalRule {
  subject: string;
  action: string;
  limitKey: LimitKey;
  approverSubject: string;
  approverAction: string;
  reasonKey: string;
}

export const APPROVAL_RULES: Readonly<Record<SensitiveKind, ApprovalRule>> = {
  discount: rule("discount", "create", "discount_max_bp", "approval", "pos.approval.reason_discount"),
  price_override: rule("price_override", "update", "price_override_max_bp", "approval", "pos.approval.reason_discount"),
  refund: rule("credit_note", "create", "refund_max_cents", "approval", "pos.approval.reason_refund"),
  credit_grant: rule("customer_credit", "create", "credit_grant_max_cents", "approval", "pos.approval.reason_credit_grant"),
  cash_out: rule("cash_movement", "create", "cash_out_max_cents", "approval", "pos.approval.reason_cash_out"),
  cash_variance: rule("cash_session", "create", "cash_variance_tolerance_cents", "cash_session", "pos.approval.reason_cash_variance"),
  stock_exit: rule("stock_exit", "create", "stock_exit_value_max_cents", "stock_exit", "pos.approval.reason_cash_out"),
};

function rule(subject: string, action: string, limitKey: LimitKey, approverSubject: string, reasonKey: string): ApprovalRule {
  return { subject, action, limitKey, approverSubject, approverAction: "approve", reasonKey };
}

export interface Requirement {
  action: string;
  subject: string;
  reasonKey: string | null;
}

export const REQUIREMENTS = {
  training: { action: "update", subject: "register", reasonKey: "pos.approval.reason_training" },
  hardware: { action: "update", subject: "register", reasonKey: "pos.approval.reason_hardware" },
  diagnostics: { action: "update", subject: "register", reasonKey: "pos.approval.reason_diagnostics" },
  drawerOpen: { action: "create", subject: "drawer_open", reasonKey: "pos.menu.drawer" },
  zTotals: { action: "view", subject: "cash_theoretical", reasonKey: null },
} as const satisfies Record<string, Requirement>;

export type Decision =
  | { kind: "allowed" }
  | { kind: "approval_required"; reason: "PERMISSION_MISSING"; subject: string; action: string }
  | { kind: "approval_required"; reason: "LIMIT_EXCEEDED"; limit: LimitKey; limitValue: number; requested: number };

// ---------------------------------------------------------------- rights

type Ability = MongoAbility<[string, string | { storeId: string }]>;
const abilities = new WeakMap<Actor, Ability>();

function abilityOf(actor: Actor): Ability {
  let ability = abilities.get(actor);
  if (!ability) {
    const rules: RawRuleOf<Ability>[] = [];
    for (const grant of actor.grants)
      for (const [subject, actions] of Object.entries(grant.permissions)) {
        if (actions.length === 0) continue;
        rules.push(grant.stores === "all" ? { action: actions, subject } : { action: actions, subject, conditions: { storeId: { $in: grant.stores } } });
      }
    ability = createMongoAbility<Ability>(rules);
    abilities.set(actor, ability);
  }
  return ability;
}

/**
 * Whether the actor holds `action` on `subject` ("manage" and "all" stand for every action and subject).
 * With a store, a store-limited rule counts only for its stores; without one, any rule counts.
 */
export function can(actor: Actor, action: string, subject: string, storeId: string | null): boolean {
  const ability = abilityOf(actor);
  return storeId === null ? ability.can(action, subject) : ability.can(action, withType(subject, { storeId }));
}

export function meetsRequirement(actor: Actor, requirement: Requirement, storeId: string | null): boolean {
  return actor.isAccountOwner || can(actor, requirement.action, requirement.subject, storeId);
}

// ---------------------------------------------------------------- limits and approvals

/** The user's own override, else the most generous of his roles (null: unlimited); no role with the key gives 0. */
export function effectiveLimit(actor: Actor, key: string): number | null {
  if (Object.prototype.hasOwnProperty.call(actor.limitOverrides, key)) return actor.limitOverrides[key] ?? null;
  let limit = 0;
  for (const limits of actor.roleLimits) {
    if (!Object.prototype.hasOwnProperty.call(limits, key)) continue;
    const value = limits[key];
    if (value === null || value === undefined) return null;
    limit = Math.max(limit, value);
  }
  return limit;
}

export function requestedValue(request: SensitiveRequest): number {
  switch (request.kind) {
    case "discount":
      return request.bp;
    case "price_override":
      return request.decreaseBp;
    default:
      return Math.abs(request.amount);
  }
}

export function decideApproval(actor: Actor, request: SensitiveRequest): Decision {
  const r = APPROVAL_RULES[request.kind];
  if (!can(actor, r.action, r.subject, request.storeId))
    return { kind: "approval_required", reason: "PERMISSION_MISSING", subject: r.subject, action: r.action };
  const limit = effectiveLimit(actor, r.limitKey);
  const requested = requestedValue(request);
  if (limit === null || requested <= limit) return { kind: "allowed" };
  return { kind: "approval_required", reason: "LIMIT_EXCEEDED", limit: r.limitKey, limitValue: limit, requested };
}

/** Nobody approves his own request; the approver needs the approving right and a limit that covers the value. */
export function canApprove(approver: Actor, requesterUserId: string, request: SensitiveRequest): boolean {
  if (approver.userId === requesterUserId) return false;
  const r = APPROVAL_RULES[request.kind];
  if (!can(approver, r.approverAction, r.approverSubject, request.storeId)) return false;
  return decideApproval(approver, request).kind === "allowed";
}

/** The record a fact carries once `approverUserId` approved what the requester's decision refused. */
export function approvalRecordFor(request: SensitiveRequest, decision: Decision, approverUserId: string): ApprovalRecord {
  if (decision.kind === "approval_required" && decision.reason === "LIMIT_EXCEEDED")
    return {
      approver_user_id: approverUserId,
      method: "pin",
      limit_key: decision.limit,
      limit_value: decision.limitValue,
      requested_value: decision.requested,
    };
  return {
    approver_user_id: approverUserId,
    method: "pin",
    limit_key: `permission:${request.kind}`,
    limit_value: 0,
    requested_value: requestedValue(request),
  };
}
