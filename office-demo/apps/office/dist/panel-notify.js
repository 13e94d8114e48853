// Notifications: the desktop's permission, the switch Merbit keeps for this
// office, one notification sent, and its click heard as "merbit-notify-click".
(function () {
  "use strict";
  const { $, t } = Demo;
  let sent = 0;

  async function permission(ask) {
    const reply = await Demo.bridge({ type: "notifyPermission", ask });
    const state = reply && reply.state ? reply.state : "none";
    $("notify-permission").textContent = t("notifyPermission", t("perm_" + state));
    return state;
  }

  async function readSwitch() {
    const reply = await Demo.bridge({ type: "notifySwitch" });
    $("notify-switch").checked = !!(reply && reply.on);
  }

  $("notify-ask").addEventListener("click", async () => {
    const state = await permission(true);
    Demo.report("notify", "ask", { state });
  });

  $("notify-switch").addEventListener("change", async (event) => {
    const reply = await Demo.bridge({ type: "notifySwitch", on: event.target.checked });
    event.target.checked = !!(reply && reply.on);
    Demo.report("notify", "switch", reply);
  });

  $("notify-send").addEventListener("click", async () => {
    if (!$("notify-switch").checked) {
      Demo.show($("notify-state"), t("notifyOff"), false);
      return Demo.report("notify", "send", { sent: false, switch: false });
    }
    const tag = `demo-${Date.now()}-${++sent}`;
    const reply = await Demo.bridge({ type: "notify", title: t("notifyTitleText"), body: t("notifyBodyText"), tag });
    const ok = !!(reply && reply.ok);
    Demo.show($("notify-state"), ok ? t("notifySent", tag) : t("notifyNotSent"), ok);
    Demo.report("notify", "send", { sent: ok, tag });
  });

  window.addEventListener("merbit-notify-click", (event) => {
    Demo.showPanel("notify");
    Demo.show($("notify-clicked"), t("notifyClicked", String(event.detail)), true);
    Demo.report("notify", "clicked", { tag: event.detail });
  });

  Demo.panel("notify", {
    start: () => (Demo.inShell ? Promise.all([permission(false), readSwitch()]).catch(() => {}) : null),
  });
})();
