// Facts recorded through the page's back end for whoever the application store has signed in.
import { ids } from "../backend/clock";
import { recordFactByUser, recordFactByUserOrNobody, type RecordedFact } from "../backend/journal";
import type { TillUser } from "../backend/types";
import { buildDrawerOpening, buildTrainingAudit, type Fact } from "../domain/facts";
import { appStore } from "./store";

/** A fact of the signed-in user: without one, or without a back end, it is refused ("REGISTER_NOT_ENROLLED"). */
export function recordFactBySignedInUser(builder: () => Fact | Promise<Fact>, completesCartId?: string): Promise<RecordedFact> {
  const { backend, user } = appStore.state;
  return recordFactByUser(backend, user?.id ?? null, builder, completesCartId);
}

/** The drawer opened without a sale; the drawer command follows only once this is recorded. */
export async function recordDrawerOpening(): Promise<void> {
  const { backend, user, cashSession } = appStore.state;
  if (!backend) return;
  const openingId = ids.next();
  await recordFactByUserOrNobody(backend, user?.id ?? null, () =>
    buildDrawerOpening({ openingId, cashSessionId: cashSession?.id ?? null }),
  );
}

/** Entering or leaving training, in whichever journal is open at the call: the callers see to it that it is the live one. */
export async function recordTrainingAudit(action: "training.entered" | "training.exited", approver: TillUser): Promise<void> {
  const { backend, identity, user } = appStore.state;
  if (!backend || !identity) return;
  const auditId = ids.next();
  await recordFactByUserOrNobody(backend, user?.id ?? approver.id, () =>
    buildTrainingAudit({ auditId, action, registerId: identity.register_id, approverUserId: approver.id }),
  );
}
