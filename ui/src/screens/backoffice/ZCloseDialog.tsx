// The Z close: the day's figures since the last Z, recorded once every cash session is closed.
import { useState } from "preact/hooks";
import { Button, Modal } from "../../app/elements";
import { recordFactBySignedInUser } from "../../app/facts";
import { useLanguage } from "../../app/language";
import { appStore } from "../../app/store";
import { useAppState } from "../../app/use-app";
import { ids, now } from "../../backend/clock";
import { PosError } from "../../backend/errors";
import type { ZSource } from "../../backend/types";
import { buildZClose, unwrapOutcome } from "../../domain/facts";
import { businessDate } from "../../domain/time";
import { computeZFromSums } from "../../domain/z";
import { zCloseSlip } from "../../receipts";
import { DialogFooter, useOpeningRead, useRecording } from "./parts";
import { printDialogSlip } from "./print";

export function ZCloseDialog({ onClose }: { onClose: () => void }) {
  const { t, tError } = useLanguage();
  const { backend, identity } = useAppState();
  const [zCloseId] = useState(() => ids.next());
  const { recording, error, setError, attempt } = useRecording();
  const prefix = identity?.ticket_prefix ?? null;
  const source = useOpeningRead(backend && prefix !== null ? () => backend.zSource(prefix) : null, prefix, (e) => setError(tError(e)));

  const run = () =>
    attempt(async () => {
      const { settings, actor } = appStore.state;
      if (!backend || !identity || !settings || !actor) throw new PosError("REGISTER_NOT_ENROLLED");
      let used: ZSource | null = null;
      const { fact } = await recordFactBySignedInUser(async () => {
        const at = now();
        const dayEnd = settings.get("store.business_day_end", at) as string;
        used = await backend.zSource(identity.ticket_prefix);
        return buildZClose({ zCloseId, source: used, businessDate: businessDate(at, dayEnd), now: new Date(at).toISOString() });
      });
      const read = used as ZSource | null;
      if (!read) throw new PosError("PAYLOAD_INVALID");
      const report = unwrapOutcome(computeZFromSums(read.previous, read.sales, read.creditNotesTtc));
      const p = fact.payload;
      appStore.notify("success", "pos.z.done", { number: report.zNumber });
      printDialogSlip(
        zCloseSlip({
          report,
          businessDate: String(p.business_date),
          periodStart: String(p.period_start),
          periodEnd: String(p.period_end),
          actor,
          storeId: identity.store_id,
        }),
      );
      onClose();
    });

  const open = source !== null && source.openSessions > 0;
  return (
    <Modal title={t("pos.z.title")} onClose={() => !recording && onClose()}>
      <p>{t("pos.z.intro")}</p>
      {source ? (
        <p data-figure="sales">{t("pos.z.sales_count", { count: source.sales.count })}</p>
      ) : (
        // a long period takes a while to read; cancelling stays possible meanwhile
        error === null && <p aria-busy="true">{t("pos.common.loading")}</p>
      )}
      {open && (
        <p class="warning" role="alert">
          {t("pos.errors.Z_OPEN_SESSIONS")}
        </p>
      )}
      <DialogFooter message={error} onCancel={onClose} cancelDisabled={recording}>
        <Button tone="danger" disabled={recording || source === null || open} onClick={run}>
          {t("pos.z.run")}
        </Button>
      </DialogFooter>
    </Modal>
  );
}
