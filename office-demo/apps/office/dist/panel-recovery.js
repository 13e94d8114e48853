// Recovery on purpose: the office ends itself each way Merbit tells apart,
// goes live keeping the previous version, and saves the setup log.
(function () {
  "use strict";
  const { $, t } = Demo;

  async function stop(kind, extra) {
    try {
      const reply = await Demo.api("POST", "/api/recovery/stop", Object.assign({ kind }, extra));
      Demo.show($("recovery-state"), t("stopping", reply.code), true);
      Demo.report("recovery", kind, reply);
    } catch (error) {
      Demo.show($("recovery-state"), error.message, false);
    }
  }

  $("stop-failure").addEventListener("click", () => stop("failure"));
  $("stop-past-budget").addEventListener("click", () => stop("past-budget"));
  $("stop-hand-over").addEventListener("click", () => stop("hand-over"));
  $("stop-update-failed").addEventListener("click", () => stop("update-failed", { reason: $("update-reason").value }));

  async function versions() {
    const state = await Demo.api("GET", "/api/recovery");
    $("go-live").disabled = !state.packaged;
    const marker = state.swapMarker && state.swapMarker.phase ? state.swapMarker.phase : "-";
    $("go-live-state").textContent = !state.packaged ? t("goLiveSource") : state.previous ? t("previousThere", state.previous, marker) : t("noPrevious");
    return state;
  }

  $("go-live").addEventListener("click", async () => {
    Demo.show($("go-live-state"), t("goLiveBusy"), true);
    try {
      const reply = await Demo.api("POST", "/api/recovery/go-live", {});
      Demo.show($("go-live-state"), t("previousThere", reply.previous, "live"), true);
      Demo.show($("recovery-state"), t("stopping", reply.code), true);
      Demo.report("recovery", "go-live", reply);
    } catch (error) {
      Demo.show($("go-live-state"), error.message, false);
      Demo.report("recovery", "go-live", { error: error.message });
    }
  });

  $("save-setup-log").addEventListener("click", async () => {
    const reply = await Demo.bridge({ type: "saveSetupLog" });
    const ok = !!(reply && reply.saved);
    Demo.show($("setup-log-state"), ok ? t("setupLogSaved", reply.file) : t("setupLogNotSaved"), ok);
    Demo.report("recovery", "setup-log", reply);
  });

  function handedOver(at) {
    if (!at) return;
    const banner = $("handed-over");
    banner.textContent = t("handedOver", Demo.when(at));
    banner.hidden = false;
  }
  document.addEventListener("demo-handed-over", (event) => handedOver(event.detail));

  Demo.panel("recovery", {
    start: () => {
      handedOver(sessionStorage.getItem("officeHandedOver"));
      return versions().catch(() => {});
    },
    shown: () => versions().catch(() => {}),
  });
})();
