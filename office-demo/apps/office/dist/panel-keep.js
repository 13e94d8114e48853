// Keep running: the page's switch goes to Merbit (status item and login
// item) and then to the office; changes made in the status item's menu or
// the quit question reach the office from Merbit and show here too.
(function () {
  "use strict";
  const { $, t } = Demo;
  let timer = null;

  function draw(report) {
    $("keep-running").checked = report.on;
    $("keep-status-item").textContent = report.on ? t("statusShown") : t("statusNone");
    $("keep-login-item").textContent = !report.on ? t("loginOff") : report.loginItem === "failed" ? t("loginFailed") : t("loginOk");
    $("keep-last").textContent = report.at
      ? t("lastChange", report.on ? "✓" : "✗", t("where_" + (report.where || "page")), Demo.when(report.at))
      : t("never");
  }

  async function refresh() {
    draw(await Demo.api("GET", "/api/keep-running"));
  }

  $("keep-running").addEventListener("change", async (event) => {
    const on = event.target.checked;
    const reply = await Demo.bridge({ type: "keepRunning", on });
    const loginItem = on && reply && reply.loginItem ? reply.loginItem : null;
    await Demo.api("POST", "/api/merbit/keep-running", { on, where: "page", loginItem });
    await refresh();
    Demo.report("keep", "switch", { on, loginItem });
  });

  Demo.panel("keep", {
    start: refresh,
    shown: () => {
      clearInterval(timer);
      // The status item's menu changes the setting behind the page's back.
      timer = setInterval(() => (document.getElementById("panel-keep").hidden ? clearInterval(timer) : refresh().catch(() => {})), 2000);
    },
  });
})();
