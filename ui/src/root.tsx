// The page: the route, the store's phase and the content that goes with them, under the store's language.
import { useEffect } from "preact/hooks";
import { ErrorBoundary } from "./app/elements";
import { LanguageProvider, useLanguage } from "./app/language";
import { Notices } from "./app/notices";
import { useRoute, type Route } from "./app/routes";
import { appStore } from "./app/store";
import { useAppState } from "./app/use-app";
import { CustomerDisplayView } from "./screens/customer-display/CustomerDisplayView";
import { PreSaleLayout } from "./screens/presale/PreSaleLayout";
import { SaleScreen } from "./screens/sale/SaleScreen";
import { ToolLayout } from "./screens/tools/ToolLayout";

let booted = false;

export function FailureScreen({ detail }: { detail: string }) {
  const { t } = useLanguage();
  return (
    <main class="centred failure" role="alert">
      <p class="failure-title">{t("pos.errors.LOCAL_DB_ERROR")}</p>
      <pre class="failure-detail" dir="ltr">
        {detail}
      </pre>
    </main>
  );
}

function Loading() {
  const { t } = useLanguage();
  return <main class="centred">{t("pos.common.loading")}</main>;
}

function MainContent({ route }: { route: Route }) {
  const { phase, bootError } = useAppState();
  switch (phase) {
    case "booting":
      return <Loading />;
    case "failed":
      return <FailureScreen detail={bootError ?? "UI"} />;
    case "enroll":
    case "login":
    case "open_session":
      return <PreSaleLayout phase={phase} />;
    case "ready":
      return route === "hardware" || route === "diagnostics" || route === "prerequisites" ? (
        <ToolLayout route={route} />
      ) : (
        <SaleScreen />
      );
  }
}

export function Root() {
  const route = useRoute();
  const { locale, theme } = useAppState();

  useEffect(() => {
    if (route !== "customer-display" && !booted) {
      booted = true;
      void appStore.boot();
    }
  }, [route]);

  useEffect(() => {
    const html = document.documentElement;
    html.lang = locale;
    html.dir = locale === "ar" ? "rtl" : "ltr";
    html.dataset.theme = theme;
  }, [locale, theme]);

  if (route === "customer-display")
    return (
      <LanguageProvider locale="fr">
        <CustomerDisplayView />
      </LanguageProvider>
    );
  return (
    <LanguageProvider locale={locale}>
      <ErrorBoundary fallback={() => <FailureScreen detail="UI" />}>
        <MainContent route={route} />
        <Notices />
      </ErrorBoundary>
    </LanguageProvider>
  );
}
