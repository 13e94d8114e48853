// The office page's core: the pass (from the link's fragment, then session
// storage), calls to the office server, the desktop bridge, the words of the
// office's language, the panels' tabs, the first-run form and the tour that
// plays itself. Each panel lives in a panel-*.js file and registers here.
(function () {
  "use strict";
  const params = new URLSearchParams(location.hash.slice(1));
  let pass = params.get("page") || sessionStorage.getItem("officePass") || "";
  if (params.has("page")) {
    sessionStorage.setItem("officePass", pass);
    history.replaceState(null, "", location.pathname + location.search);
  }
  const $ = (id) => document.getElementById(id);
  const panels = {};
  const Demo = {
    $,
    language: "en",
    state: null,
    inShell: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.merbit),
  };
  window.Demo = Demo;

  Demo.t = function (key, ...args) {
    const words = window.DemoWords[Demo.language] || window.DemoWords.en;
    const text = words[key] ?? window.DemoWords.en[key] ?? key;
    return text.replace(/\{(\d)\}/g, (_, i) => String(args[Number(i)] ?? ""));
  };

  Demo.api = async function (method, path, body) {
    const headers = { "x-office-page": pass };
    if (body !== undefined) headers["content-type"] = "application/json";
    const res = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const data = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(data.error || "HTTP " + res.status);
    return data;
  };

  // A streamed answer: one JSON value a line, each handed to `each`.
  Demo.stream = async function (path, each) {
    const res = await fetch(path, { method: "POST", headers: { "x-office-page": pass, "content-type": "application/json" }, body: "{}" });
    if (!res.ok) throw new Error((await res.json().catch(() => ({}))).error || "HTTP " + res.status);
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let buffer = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (value) buffer += decoder.decode(value, { stream: true });
      let cut;
      while ((cut = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, cut);
        buffer = buffer.slice(cut + 1);
        if (line.trim()) each(JSON.parse(line));
      }
      if (done) return;
    }
  };

  // Merbit's bridge, when the page runs inside its window; null elsewhere.
  Demo.bridge = function (message) {
    return Demo.inShell ? window.webkit.messageHandlers.merbit.postMessage(message) : Promise.resolve(null);
  };

  // What a control did, for the office's tour log (never a key).
  Demo.report = function (panel, control, outcome) {
    return Demo.api("POST", "/api/tour/report", { panel, control, outcome }).catch(() => {});
  };

  Demo.show = function (el, text, ok) {
    el.textContent = text;
    el.classList.toggle("bad", ok === false);
  };

  Demo.when = function (iso) {
    return new Date(iso).toLocaleString(Demo.language === "tr" ? "tr-TR" : "en-GB", { dateStyle: "medium", timeStyle: "medium" });
  };

  Demo.panel = function (name, panel) {
    panels[name] = panel;
  };

  function words() {
    document.documentElement.lang = Demo.language;
    for (const el of document.querySelectorAll("[data-w]")) el.textContent = Demo.t(el.dataset.w);
    for (const el of document.querySelectorAll("[data-w-placeholder]")) el.placeholder = Demo.t(el.dataset.wPlaceholder);
  }

  function showPanel(name) {
    for (const button of document.querySelectorAll("#tabs button")) button.classList.toggle("on", button.dataset.panel === name);
    for (const el of document.querySelectorAll(".panel")) el.hidden = el.id !== "panel-" + name;
    sessionStorage.setItem("officePanel", name);
    if (panels[name] && panels[name].shown) panels[name].shown();
  }
  Demo.showPanel = showPanel;

  for (const button of document.querySelectorAll("#tabs button")) button.addEventListener("click", () => showPanel(button.dataset.panel));

  async function showOffice(state) {
    Demo.state = state;
    $("setup").hidden = true;
    $("office").hidden = false;
    $("title").textContent = state.company;
    $("subtitle").textContent = Demo.t("officeOpen", state.version);
    $("bridge-state").textContent = Demo.inShell ? Demo.t("inWindow") : Demo.t("inBrowser");
    for (const panel of Object.values(panels)) if (panel.start) await panel.start(state);
    showPanel(sessionStorage.getItem("officePanel") || "files");
  }

  // Merbit calls this when a new office server has taken over from the one
  // that ended with the hand-over code. Served on the same port, the page
  // stays as it is and only takes the new pass; elsewhere it moves.
  window.__merbitOfficeReady = function (link) {
    let next;
    try {
      next = new URL(link);
    } catch {
      return false;
    }
    const newPass = new URLSearchParams(next.hash.slice(1)).get("page");
    const at = new Date().toISOString();
    sessionStorage.setItem("officeHandedOver", at);
    if (next.origin === location.origin && newPass) {
      pass = newPass;
      sessionStorage.setItem("officePass", pass);
      Demo.report("recovery", "hand-over", { hook: "called", stayed: true });
      document.dispatchEvent(new CustomEvent("demo-handed-over", { detail: at }));
      start().catch(() => {});
    } else {
      setTimeout(() => location.replace(link), 0);
    }
    return true;
  };

  // After a restart Merbit opens the new server's link. On the same port it
  // differs from this page only in its fragment, so the page is not loaded
  // again: it takes the new pass from the fragment here.
  window.addEventListener("hashchange", () => {
    const next = new URLSearchParams(location.hash.slice(1)).get("page");
    if (!next) return;
    pass = next;
    sessionStorage.setItem("officePass", pass);
    history.replaceState(null, "", location.pathname + location.search);
    Demo.report("office", "new-link", { restarted: true });
    start().catch(() => {});
  });

  // The tour that plays itself: steps from the office ("demo-autopilot.json"
  // in the office home), each run once per window, as a person would: fill
  // the fields, then press the control.
  async function autopilot() {
    let steps = [];
    try {
      steps = (await Demo.api("GET", "/api/tour/autopilot")).steps;
    } catch {
      return;
    }
    const done = JSON.parse(sessionStorage.getItem("tourDone") || "[]");
    for (const step of steps) {
      if (typeof step.id !== "string" || done.includes(step.id)) continue;
      if (step.after && !done.includes(step.after)) continue;
      done.push(step.id);
      sessionStorage.setItem("tourDone", JSON.stringify(done));
      if (step.panel) showPanel(step.panel);
      for (const [id, value] of Object.entries(step.fill || {})) {
        const el = $(id);
        if (!el) continue;
        if (el.type === "checkbox") {
          if (el.checked !== value) el.click();
        } else {
          el.value = value;
        }
      }
      const target = step.click ? $(step.click) : null;
      if (target) target.click();
      // "read": what a person would see on the page now.
      Demo.report("tour", step.id, step.read ? { text: document.body.innerText } : { ran: !!target || !step.click });
      return; // one step a turn, so each sees what the one before did
    }
  }

  async function start() {
    const state = await Demo.api("GET", "/api/setup");
    Demo.language = state.language || ((navigator.language || "en").toLowerCase().startsWith("tr") ? "tr" : "en");
    words();
    if (state.mode === "live") return showOffice(state);
    $("setup").hidden = false;
    $("subtitle").textContent = Demo.t("welcome");
  }
  Demo.restart = start;

  $("setup-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const form = new FormData(event.target);
    $("setup-error").textContent = "";
    try {
      const state = await Demo.api("POST", "/api/setup", { company: form.get("company"), language: form.get("language") });
      Demo.language = state.language;
      words();
      await showOffice(state);
    } catch (error) {
      $("setup-error").textContent = error.message;
    }
  });

  // The panels' scripts come after this one; they have all run by then.
  document.addEventListener("DOMContentLoaded", () => {
    start()
      .catch((error) => {
        $("subtitle").textContent = error.message;
      })
      .finally(() => setInterval(autopilot, 700));
  });
})();
