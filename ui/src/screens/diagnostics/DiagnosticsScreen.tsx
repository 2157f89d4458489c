// The register's health for the shop and for support: link, journal, clock, database, version, updates and the
// technical log, with the support report saved on request.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { Button } from "../../app/elements";
import { useHardware } from "../../app/hardware";
import { useLanguage } from "../../app/language";
import { appStore } from "../../app/store";
import { notifyError } from "../../app/notices";
import { useAction } from "../../app/use-action";
import { useAppState } from "../../app/use-app";
import type { SupportReport, UpdateInfo } from "../../backend/types";
import { formatDateTime } from "../../domain/format";
import type { MessageKey, MessageParams } from "../../i18n";

const UNKNOWN = "—";
const CLOCK_TOLERANCE_S = 60;

type UpdateState = { checked: false } | { checked: true; info: UpdateInfo | null };

export type ClockReading = { kind: "rollback" } | { kind: "ok" } | { kind: "offset"; seconds: number };

/** The clock against the server's, in whole seconds with halves rounded upwards: 59.5 s is a minute off. */
export function readClock(report: Pick<SupportReport, "clock_rollback" | "server_time_offset_ms">): ClockReading {
  if (report.clock_rollback) return { kind: "rollback" };
  const ms = report.server_time_offset_ms;
  const seconds = ms === null ? 0 : Math.round(ms / 1000);
  return Math.abs(seconds) < CLOCK_TOLERANCE_S ? { kind: "ok" } : { kind: "offset", seconds };
}

type PlainKey = { [K in MessageKey]: [keyof MessageParams<K>] extends [never] ? K : never }[MessageKey];

function Row({ label, children }: { label: PlainKey; children: ComponentChildren }) {
  const { t } = useLanguage();
  return (
    <div class="diagnostics-row" data-row={label}>
      <dt>{t(label)}</dt>
      <dd>{children}</dd>
    </div>
  );
}

const Ltr = ({ children }: { children: ComponentChildren }) => <bdi dir="ltr">{children}</bdi>;

function ClockText({ report }: { report: SupportReport }) {
  const { t } = useLanguage();
  const clock = readClock(report);
  if (clock.kind === "rollback") return <span class="danger">{t("pos.status.clock_rollback")}</span>;
  if (clock.kind === "ok") return <>{t("pos.diagnostics.clock_ok")}</>;
  return <span class="warning">{t("pos.diagnostics.clock_offset", { seconds: clock.seconds })}</span>;
}

function LastSync({ at }: { at: string | null }) {
  const { t, locale } = useLanguage();
  if (at === null) return <>{t("pos.status.never_synced")}</>;
  const time = Date.parse(at);
  return <>{Number.isNaN(time) ? UNKNOWN : formatDateTime(time, locale)}</>;
}

export function DiagnosticsScreen({ onClose }: { onClose: () => void }) {
  const { backend, sync, appInfo } = useAppState();
  const hardware = useHardware().config;
  const { t } = useLanguage();
  const [report, setReport] = useState<SupportReport | null>(null);
  const [update, setUpdate] = useState<UpdateState>({ checked: false });
  const [asking, setAsking] = useState(false);

  const read = () => {
    backend?.diagnosticsReport().then(setReport, notifyError);
  };
  // On opening and at every new sync status.
  useEffect(read, [backend, sync]);

  const { busy, run } = useAction();
  const act = (action: () => Promise<void>) => (backend ? run(action) : Promise.resolve());

  const syncNow = () =>
    act(async () => {
      await backend!.syncNow();
      setReport(await backend!.diagnosticsReport());
    });
  const checkUpdate = () => act(async () => setUpdate({ checked: true, info: await backend!.checkUpdate() }));
  const install = () => act(() => backend!.installUpdate());
  const exportReport = () =>
    act(async () => {
      setAsking(false);
      const path = await backend!.exportSupportReport();
      appStore.notify("success", "pos.diagnostics.exported", { path });
    });

  const r = report;
  return (
    <section class="card diagnostics">
      <h1>{t("pos.diagnostics.title")}</h1>
      <dl class="diagnostics-rows">
        <Row label="pos.diagnostics.network">
          {sync === null ? UNKNOWN : t(sync.online ? "pos.status.online" : "pos.status.offline")}
        </Row>
        <Row label="pos.diagnostics.sync">{r ? <LastSync at={r.last_sync_at} /> : UNKNOWN}</Row>
        <Row label="pos.diagnostics.pending_ops">
          <Ltr>{r ? r.pending_ops : UNKNOWN}</Ltr>
        </Row>
        <Row label="pos.diagnostics.acked">
          <Ltr>{r ? `${r.acked_seq} / ${r.chain_head_seq}` : UNKNOWN}</Ltr>
        </Row>
        <Row label="pos.diagnostics.clock">{r ? <ClockText report={r} /> : UNKNOWN}</Row>
        <Row label="pos.diagnostics.database">
          {appInfo === null ? UNKNOWN : t(appInfo.encrypted_db ? "pos.diagnostics.encrypted" : "pos.diagnostics.not_encrypted")}
        </Row>
        <Row label="pos.menu.hardware">
          <Ltr>{hardware ? `${hardware.printer?.kind ?? "none"} · ${hardware.paperWidthMm} mm` : UNKNOWN}</Ltr>
        </Row>
        <Row label="pos.diagnostics.version">
          <Ltr>{r ? `${r.app_version} · ${r.os}` : UNKNOWN}</Ltr>
        </Row>
        <Row label="pos.diagnostics.update">
          {!update.checked ? (
            <Button disabled={busy} onClick={checkUpdate}>
              {t("pos.diagnostics.check_update")}
            </Button>
          ) : update.info === null ? (
            t("pos.diagnostics.update_none")
          ) : (
            <span class="update-offer">
              {t("pos.diagnostics.update_available", { version: update.info.version })}
              {update.info.can_install_now ? (
                <Button tone="primary" disabled={busy} onClick={install}>
                  {t("pos.diagnostics.update_install")}
                </Button>
              ) : (
                <span class="warning">{t("pos.diagnostics.update_session_open")}</span>
              )}
            </span>
          )}
        </Row>
      </dl>
      <details class="diagnostics-log">
        <summary>{t("pos.diagnostics.log")}</summary>
        <ol dir="ltr">
          {(r?.log ?? []).map((e, i) => (
            <li key={i}>{`${e.at} ${e.level} ${e.component} ${e.code} ${e.detail ?? ""}`}</li>
          ))}
        </ol>
      </details>
      {asking && (
        <div class="question" role="group">
          <p>{t("pos.diagnostics.export_consent")}</p>
          <Button tone="primary" disabled={busy} onClick={exportReport}>
            {t("pos.common.yes")}
          </Button>
          <Button onClick={() => setAsking(false)}>{t("pos.common.no")}</Button>
        </div>
      )}
      <div class="actions">
        <Button disabled={busy} onClick={syncNow}>
          {t("pos.diagnostics.sync_now")}
        </Button>
        <Button disabled={busy || asking} onClick={() => setAsking(true)}>
          {t("pos.diagnostics.export_report")}
        </Button>
        <Button onClick={onClose}>{t("pos.common.close")}</Button>
      </div>
    </section>
  );
}
