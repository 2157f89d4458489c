// The sale screen's menu: tool screens, training, the drawer, the back-office dialogs, language, theme and lock.
import { Button, Modal } from "../../app/elements";
import { useLanguage } from "../../app/language";
import { navigate } from "../../app/routes";
import { appStore } from "../../app/store";
import { useAppState } from "../../app/use-app";
import type { TillUser } from "../../backend/types";
import { REQUIREMENTS, type Requirement } from "../../domain/permissions";
import { enterTraining, exitTraining, openDrawerWithoutSale, type BackOfficeDialogName } from "../backoffice";

/** In the menu's order; all but the Z need an open cash session. */
const DIALOGS: readonly BackOfficeDialogName[] = ["close_session", "x_report", "returns", "customer_payment", "cash_movement", "z_close"];

export function SaleMenu({
  guard,
  onDialog,
  onClose,
}: {
  guard: (requirement: Requirement, then: (user: TillUser) => void) => void;
  onDialog: (name: BackOfficeDialogName) => void;
  onClose: () => void;
}) {
  const { t } = useLanguage();
  const { locale, identity, cashSession } = useAppState();
  const training = identity?.training === true;
  // the menu gives way to the approval, if one is needed, and to what follows
  const guarded = (requirement: Requirement, action: (user: TillUser) => void) => () => {
    onClose();
    guard(requirement, action);
  };
  return (
    <Modal title={t("pos.menu.title")} onClose={onClose} wide>
      <div class="menu">
        <Button onClick={guarded(REQUIREMENTS.hardware, () => navigate("hardware"))}>{t("pos.menu.hardware")}</Button>
        <Button onClick={guarded(REQUIREMENTS.diagnostics, () => navigate("diagnostics"))}>{t("pos.menu.diagnostics")}</Button>
        <Button onClick={() => (onClose(), navigate("prerequisites"))}>{t("pos.menu.prerequisites")}</Button>
        <Button
          tone={training ? "danger" : "neutral"}
          onClick={guarded(REQUIREMENTS.training, (approver) => void (training ? exitTraining(approver) : enterTraining(approver)))}
        >
          {t(training ? "pos.menu.training_exit" : "pos.menu.training_enter")}
        </Button>
        <Button onClick={guarded(REQUIREMENTS.drawerOpen, () => void openDrawerWithoutSale())}>{t("pos.menu.drawer")}</Button>
        {DIALOGS.map((name) => (
          <Button key={name} disabled={name !== "z_close" && !cashSession} onClick={() => onDialog(name)}>
            {t(`pos.menu.${name}`)}
          </Button>
        ))}
        <Button onClick={() => appStore.setLocale(locale === "ar" ? "fr" : "ar")}>{t("pos.menu.language")}</Button>
        <Button onClick={() => appStore.toggleTheme()}>{t("pos.menu.theme")}</Button>
        <Button onClick={() => (onClose(), appStore.signOut())}>{t("pos.login.lock")}</Button>
        <Button onClick={onClose}>{t("pos.common.close")}</Button>
      </div>
    </Modal>
  );
}
