// Training mode in and out; both audit facts go to the live journal, the entry before the switch, the exit after it.
// The carts on screen belong to the journal left, so they go at the switch, before the screen shows the other mode.
import { recordTrainingAudit } from "../../app/facts";
import { notifyError } from "../../app/notices";
import { appStore } from "../../app/store";
import type { TillUser } from "../../backend/types";
import { cartsStore } from "../sale/carts";

/** `approver`: the signed-in user when he holds the training right, else the manager who approved. */
export async function enterTraining(approver: TillUser): Promise<void> {
  const { backend, identity } = appStore.state;
  if (!backend || !identity || identity.training === true) return;
  try {
    await recordTrainingAudit("training.entered", approver);
    await backend.trainingEnter();
    cartsStore.clear();
    await appStore.reload();
  } catch (e) {
    notifyError(e);
  }
}

export async function exitTraining(approver: TillUser): Promise<void> {
  const { backend, identity } = appStore.state;
  if (!backend || identity?.training !== true) return;
  try {
    await backend.trainingExit();
    cartsStore.clear();
    await appStore.reload();
    await recordTrainingAudit("training.exited", approver);
  } catch (e) {
    notifyError(e);
  }
}
